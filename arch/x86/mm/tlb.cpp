/* TLB state of the boot processor and the kernel-range flushes. */
#include <asm/tlbflush.h>
#include <asm/page_types.h>
#include <vatok/compiler.h>

/* Read from the register before the .bss is cleared: kept in .data. */
unsigned long cpu_tlbstate_cr4 __section(".data");

unsigned long tlb_single_page_flush_ceiling = 33;

void flush_tlb_all(void)
{
	__flush_tlb_all();
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	if (end == ~0UL || end - start > (tlb_single_page_flush_ceiling << PAGE_SHIFT)) {
		flush_tlb_all();
		return;
	}
	for (unsigned long addr = start & PAGE_MASK; addr < end; addr += PAGE_SIZE)
		flush_tlb_one_kernel(addr);
}
