/*
 * Bounded copy of a NUL-terminated user string, a word at a time. A word
 * read may fault although the string ends before the unmapped page; the
 * copy then goes on bytewise from the same place, so only a fault before
 * the terminator is an error.
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/uaccess.h>
#include <vatok/word_at_a_time.h>

static long do_strncpy_from_user(char *dst, const char __user *src, unsigned long count, unsigned long max)
{
	const char *s = (const char *)src;
	unsigned long res = 0;

	while (max >= sizeof(unsigned long)) {
		unsigned long c, data;

		if (copy_user_generic(&c, s + res, sizeof(c)))
			break;
		if (has_zero(c, &data)) {
			data = prep_zero_mask(c, data);
			data = create_zero_mask(data);
			/* Bytes after the string are cleared: callers may use dst as a key. */
			store_unaligned_word(dst + res, c & zero_bytemask(data));
			return res + find_zero(data);
		}
		store_unaligned_word(dst + res, c);
		res += sizeof(unsigned long);
		max -= sizeof(unsigned long);
	}

	while (max) {
		char c;

		if (copy_user_generic(&c, s + res, 1))
			return -EFAULT;
		dst[res] = c;
		if (!c)
			return res;
		res++;
		max--;
	}

	/* The caller's count ran out: an unterminated copy of count bytes. */
	if (res >= count)
		return res;
	/* The end of user space came first. */
	return -EFAULT;
}

/*
 * Returns the string's length when its NUL was copied, count when count
 * bytes held no NUL (dst is then not terminated), 0 for count <= 0, or
 * -EFAULT. May sleep on a page fault.
 */
long strncpy_from_user(char *dst, const char __user *src, long count)
{
	unsigned long max_addr = TASK_SIZE_MAX, src_addr = (unsigned long)src;
	unsigned long max;
	long retval;

	if (count <= 0)
		return 0;
	if (src_addr >= max_addr)
		return -EFAULT;

	max = max_addr - src_addr;
	if (max > (unsigned long)count)
		max = count;

	check_object_size(dst, count, false);
	if (!user_access_begin(src, max))
		return -EFAULT;
	retval = do_strncpy_from_user(dst, src, count, max);
	user_access_end();
	return retval;
}
