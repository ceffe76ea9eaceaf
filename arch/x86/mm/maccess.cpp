/*
 * Reading kernel memory that may not be mapped: each byte is read by an
 * instruction with an exception-table entry, so a fault ends the copy
 * with -EFAULT instead of an oops.
 */
#include <asm/extable.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/smap.h>
#include <asm/special_insns.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

/*
 * Byte by byte; 0, or -EFAULT when a byte could not be read (dst then holds
 * what was read before it). Fault reports read memory this way while the
 * fault they report is still in CR2: a fault here leaves CR2 as it was.
 */
static long copy_nofault(void *dst, const void *src, size_t size)
{
	const u8 *s = (const u8 *)src;
	u8 *d = (u8 *)dst;
	unsigned long cr2 = read_cr2();
	long ret = 0;

	for (size_t i = 0; i < size; i++) {
		if (read_byte_nofault(s + i, d + i)) {
			ret = -EFAULT;
			break;
		}
	}
	if (read_cr2() != cr2)
		asm volatile("mov %0, %%cr2" : : "r"(cr2));
	return ret;
}

/* The legacy vsyscall page. */
#define VSYSCALL_ADDR 0xffffffffff600000UL

static bool is_canonical_address(unsigned long vaddr, unsigned int vaddr_bits)
{
	unsigned int shift = 64 - vaddr_bits;

	return (unsigned long)((long)(vaddr << shift) >> shift) == vaddr;
}

/*
 * User addresses are not kernel memory, the vsyscall page is emulated and
 * never readable, and a non-canonical address would fault with a general
 * protection fault, which the fixup does not cover. Before the processor's
 * address width is known everything else is allowed.
 */
bool copy_from_kernel_nofault_allowed(const void *unsafe_src, size_t size)
{
	unsigned long vaddr = (unsigned long)unsafe_src;

	if (vaddr < 0x800000000000UL)
		return false;
	if ((vaddr & PAGE_MASK) == VSYSCALL_ADDR)
		return false;
	if (!boot_cpu_data.x86_virt_bits)
		return true;
	return is_canonical_address(vaddr, boot_cpu_data.x86_virt_bits);
}

long copy_from_kernel_nofault(void *dst, const void *src, size_t size)
{
	if (!copy_from_kernel_nofault_allowed(src, size))
		return -EFAULT;
	return copy_nofault(dst, src, size);
}

/*
 * The user-space counterpart, safe in any context: a missing page is not
 * brought in, the read just fails. Only whole ranges below the top of user
 * space are read.
 */
long copy_from_user_nofault(void *dst, const void __user *src, size_t size)
{
	long ret;

	if (!access_ok(src, size))
		return -EFAULT;
	pagefault_disable();
	stac();
	ret = copy_nofault(dst, (const void *)src, size);
	clac();
	pagefault_enable();
	return ret;
}
