/*
 * Checks before a kernel virtual address is trusted: whether it maps a
 * RAM page through the kernel image or the direct map, so its page
 * descriptor may be used.
 */
#include <asm/page_types.h>
#include <asm/processor.h>
#include <vatok/mm.h>

bool __virt_addr_valid(unsigned long x)
{
	unsigned long phys;

	if (x >= __START_KERNEL_map) {
		unsigned long off = x - __START_KERNEL_map;

		/* The image mapping covers at most 1 GiB. */
		if (off >= (1UL << 30))
			return false;
		phys = off + phys_base;
	} else {
		if (x < page_offset_base)
			return false;
		phys = x - page_offset_base;
		/* It must fit the processor's physical address width (the format's, until that is known). */
		if (phys >> (boot_cpu_data.x86_phys_bits ? boot_cpu_data.x86_phys_bits : MAX_PHYSMEM_BITS))
			return false;
	}
	return pfn_valid(phys >> PAGE_SHIFT);
}
