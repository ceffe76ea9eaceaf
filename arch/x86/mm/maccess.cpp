/*
 * Reading kernel memory that may not be mapped: each byte is read by an
 * instruction with an exception-table entry, so a fault ends the copy
 * with -EFAULT instead of an oops.
 */
#include <asm/extable_fixup_types.h>
#include <asm/special_insns.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

/* 0, or the trap number of the fault, with the byte in *val. */
static inline int read_kernel_byte(const u8 *src, u8 *val)
{
	int err = 0;
	u8 v;

	asm volatile("1:	movb (%2), %1\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_FAULT)
		     : "+a"(err), "=q"(v)
		     : "r"(src)
		     : "memory");
	*val = v;
	return err;
}

/*
 * Returns 0, or -EFAULT when a byte could not be read (dst then holds what
 * was read before it). Fault reports read memory this way while the fault
 * they report is still in CR2: a fault here leaves CR2 as it was.
 */
long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	const u8 *s = (const u8 *)src;
	u8 *d = (u8 *)dst;
	unsigned long cr2 = read_cr2();
	long ret = 0;

	/* User addresses are not kernel memory. */
	if ((unsigned long)src < TASK_SIZE_MAX)
		return -EFAULT;
	for (size_t i = 0; i < size; i++) {
		if (read_kernel_byte(s + i, d + i)) {
			ret = -EFAULT;
			break;
		}
	}
	if (read_cr2() != cr2)
		asm volatile("mov %0, %%cr2" : : "r"(cr2));
	return ret;
}
