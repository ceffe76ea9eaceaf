/*
 * Out-of-line copies between user and kernel memory, and the check that a
 * grown user structure's unknown tail is all zero. A fault never oopses:
 * it shows up as a short count (or -EFAULT where the routine says so).
 */
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

/* Reads one word inside an open window: 0, or -EFAULT when it faulted. */
static inline int get_user_word(unsigned long *val, const void __user *addr)
{
	return copy_user_generic(val, (const void *)addr, sizeof(*val)) ? -EFAULT : 0;
}

/* Little-endian mask of the first n (< 8) bytes of a word. */
static inline unsigned long aligned_byte_mask(unsigned long n)
{
	return (1UL << (8 * n)) - 1;
}

/*
 * The destination never keeps stale data: whatever could not be copied is
 * zeroed, so a caller that ignores a short count leaks nothing.
 */
unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long res = n;

	check_object_size(to, n, false);
	if (likely(access_ok(from, n))) {
		__uaccess_begin();
		res = copy_user_generic(to, (const void *)from, n);
		__uaccess_end();
	}
	if (unlikely(res))
		memset((char *)to + (n - res), 0, res);
	return res;
}

unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!access_ok(to, n))
		return n;
	check_object_size(from, n, true);
	__uaccess_begin();
	n = copy_user_generic((void *)to, from, n);
	__uaccess_end();
	return n;
}

/*
 * Whole aligned words are read (they cannot cross a page), the bytes
 * outside [from, from + size) masked off.
 */
int check_zeroed_user(const void __user *from, size_t size)
{
	unsigned long val;
	uintptr_t align = (uintptr_t)from % sizeof(unsigned long);
	const char __user *p;

	if (unlikely(size == 0))
		return 1;

	p = (const char __user *)from - align;
	size += align;

	if (!user_access_begin(p, size))
		return -EFAULT;

	if (get_user_word(&val, p))
		goto err_fault;
	if (align)
		val &= ~aligned_byte_mask(align);

	while (size > sizeof(unsigned long)) {
		if (unlikely(val))
			goto done;
		p += sizeof(unsigned long);
		size -= sizeof(unsigned long);
		if (get_user_word(&val, p))
			goto err_fault;
	}
	if (size < sizeof(unsigned long))
		val &= aligned_byte_mask(size);

done:
	user_access_end();
	return val == 0;
err_fault:
	user_access_end();
	return -EFAULT;
}
