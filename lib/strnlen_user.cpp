/*
 * Length of a user string including its NUL, scanning aligned words (which
 * never cross a page). Any result above count means "too long"; 0 means
 * the string could not be read.
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/uaccess.h>
#include <vatok/word_at_a_time.h>

static long do_strnlen_user(const char __user *src, unsigned long count, unsigned long max)
{
	const char *s = (const char *)src;
	unsigned long align, res = 0;
	unsigned long c, data;

	/* Start at the aligned word holding the first byte; the bytes before it must not end the string. */
	align = (unsigned long)s & (sizeof(unsigned long) - 1);
	s -= align;
	max += align;

	if (copy_user_generic(&c, s, sizeof(c)))
		return 0;
	c |= (1UL << (8 * align)) - 1;

	for (;;) {
		if (has_zero(c, &data)) {
			data = prep_zero_mask(c, data);
			data = create_zero_mask(data);
			return res + find_zero(data) + 1 - align;
		}
		res += sizeof(unsigned long);
		if (res >= max)
			break;
		if (copy_user_generic(&c, s + res, sizeof(c)))
			return 0;
	}
	res -= align;

	/* The caller's limit was reached: too long. */
	if (res >= count)
		return count + 1;
	/* The end of user space was reached. */
	return 0;
}

long strnlen_user(const char __user *str, long count)
{
	unsigned long max_addr = TASK_SIZE_MAX, src_addr = (unsigned long)str;
	unsigned long max;
	long retval;

	if (unlikely(count <= 0))
		return 0;
	if (src_addr >= max_addr)
		return 0;

	max = max_addr - src_addr;
	if (max > (unsigned long)count)
		max = count;
	if (!user_access_begin(str, max))
		return 0;
	retval = do_strnlen_user(str, count, max);
	user_access_end();
	return retval;
}
