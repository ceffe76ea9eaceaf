/*
 * Kernel copies of user memory: a buffer of the caller's size filled from
 * user space, freed again when the copy faults, so the caller gets either
 * a complete copy or an error pointer.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/slab.h>
#include <vatok/uaccess.h>

void *memdup_user(const void __user *src, size_t len)
{
	void *p = kmalloc(len, GFP_USER | __GFP_NOWARN);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

/* The same for sizes that may need virtually contiguous memory. */
void *vmemdup_user(const void __user *src, size_t len)
{
	void *p = kvmalloc(len, GFP_USER);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kvfree(p);
		return ERR_PTR(-EFAULT);
	}
	return p;
}

void *memdup_user_nul(const void __user *src, size_t len)
{
	char *p = (char *)kmalloc(len + 1, GFP_KERNEL);

	if (!p)
		return ERR_PTR(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

/*
 * A user string of at most n bytes including its terminator. The last byte
 * is forced to zero: the string may change between measuring and copying.
 */
char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);

	if (!length)
		return (char *)ERR_PTR(-EFAULT);
	if (length > n)
		return (char *)ERR_PTR(-EINVAL);

	char *p = (char *)memdup_user(s, (size_t)length);
	if (IS_ERR(p))
		return p;
	p[length - 1] = '\0';
	return p;
}
