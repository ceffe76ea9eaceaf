/*
 * Access to user memory. A user address is typed `__user` (clang's noderef:
 * dereferencing one directly is diagnosed), so only the copy primitives can
 * touch it; they return what they could not copy, and ignoring that is a
 * bug. User memory ends at TASK_SIZE_MAX; faults inside an open access
 * window are turned into short counts by the exception-table fix-up.
 */
#ifndef _VATOK_UACCESS_H
#define _VATOK_UACCESS_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

/* One page below 2^47: the last user page is never mapped. */
#define TASK_SIZE_MAX 0x00007ffffffff000UL

static inline bool __access_ok(const void __user *ptr, unsigned long size)
{
	unsigned long addr = (unsigned long)ptr;

	return addr < TASK_SIZE_MAX && size <= TASK_SIZE_MAX - addr;
}
#define access_ok(addr, size) __access_ok((const void __user *)(addr), (size))

/* Reads kernel memory that may be unmapped: 0, or -EFAULT when a byte could not be read. */
long copy_from_kernel_nofault(void *dst, const void *src, size_t size);
/* Whether a kernel read of [unsafe_src, +size) may even be attempted. */
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size);
/* The same for user memory, in any context: a page that is not present is not faulted in. */
long copy_from_user_nofault(void *dst, const void __user *src, size_t size);

/* Architecture primitives (page tables and memory set-up). */
void __uaccess_begin(void); /* open the supervisor access window */
void __uaccess_end(void);   /* and close it */
#ifdef VATOK_HOST
/* Inside an open window, on a validated range; returns the bytes not copied. */
unsigned long copy_user_generic_unrolled(void *to, const void *from, unsigned long n);
static inline unsigned long copy_user_generic(void *to, const void *from, unsigned long n)
{
	return copy_user_generic_unrolled(to, from, n);
}
#else
/* The variant patched in at boot, and get_user/put_user. */
#include <asm/uaccess_64.h>
#endif
/* Hardened copy: stops the system when [ptr, ptr + n) is not one kernel object. */
void __check_object_size(const void *ptr, unsigned long n, bool to_user);

static inline __must_check bool user_access_begin(const void __user *ptr, unsigned long len)
{
	if (!access_ok(ptr, len))
		return false;
	__uaccess_begin();
	return true;
}

static inline void user_access_end(void)
{
	__uaccess_end();
}

static inline void check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	__check_object_size(ptr, n, to_user);
}

__must_check unsigned long _copy_from_user(void *to, const void __user *from, unsigned long n);
__must_check unsigned long _copy_to_user(void __user *to, const void *from, unsigned long n);

static inline __must_check unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return _copy_from_user(to, from, n);
}

static inline __must_check unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return _copy_to_user(to, from, n);
}

__must_check long strncpy_from_user(char *dst, const char __user *src, long count);
__must_check long strnlen_user(const char __user *str, long count);
__must_check int check_zeroed_user(const void __user *from, size_t size);

/* Bytes not cleared; [to, to + n) must lie in user memory or nothing is touched. */
__must_check unsigned long clear_user(void __user *to, unsigned long n);
__must_check unsigned long __clear_user(void __user *to, unsigned long n);
/* Whether user addresses on this CPU are the current task's (NMI context). */
bool nmi_uaccess_okay(void);
/* Any context, NMI included; bytes not copied. */
__must_check unsigned long copy_from_user_nmi(void *to, const void __user *from, unsigned long n);

/* Memory allocators: a NUL-terminated kernel copy of user memory, or an error pointer. */
void *memdup_user_nul(const void __user *src, size_t len);
/* A kernel copy of user memory (kfree it), or -ENOMEM / -EFAULT as an error pointer. */
void *memdup_user(const void __user *src, size_t len);
/* The same, possibly virtually contiguous (kvfree it). */
void *vmemdup_user(const void __user *src, size_t len);
/* A user string of at most n bytes with its terminator; -EFAULT, -EINVAL (too long) or -ENOMEM. */
char *strndup_user(const char __user *s, long n);

/*
 * Page faults taken while disabled are not resolved: the access fails
 * through its exception-table fix-up instead of sleeping. Nests.
 */
void pagefault_disable(void);
void pagefault_enable(void);

#endif /* _VATOK_UACCESS_H */
