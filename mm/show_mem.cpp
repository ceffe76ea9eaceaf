/*
 * How much memory there is: the count of pages given to the page
 * allocator, kept in step with the zones' managed counts, the estimate of
 * memory available without reclaim, and the boot summary line.
 */
#include <asm/sections.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/printk.h>

#include "internal.h"

unsigned long totalcma_pages;

/*
 * Pages that could be allocated without swapping. There is no page cache
 * or reclaimable slab yet, so their shares (each less up to the low
 * watermarks) are 0 and only free pages above the reserves count.
 */
long si_mem_available(void)
{
	long available = (long)global_zone_page_state(NR_FREE_PAGES) - (long)totalreserve_pages;

	return available < 0 ? 0 : available;
}

static unsigned long kib(unsigned long bytes)
{
	return bytes >> 10;
}

void mem_init_print_info(void)
{
	unsigned long physpages = 0;
	struct pglist_data *pgdat;

	for_each_online_pgdat(pgdat)
		physpages += pgdat->node_present_pages;

	unsigned long codesize = (unsigned long)(_etext - _stext);
	unsigned long datasize = (unsigned long)(_edata - _sdata);
	unsigned long rosize = (unsigned long)(__end_rodata - __start_rodata);
	unsigned long bss_size = (unsigned long)(__bss_stop - __bss_start);
	unsigned long init_data_size = (unsigned long)(__init_end - __init_begin);

	/*
	 * Read-only data lies inside the data or code range in some layouts.
	 * Compare addresses, not the section arrays: the compiler may fold a
	 * comparison of two distinct arrays to a constant.
	 */
	unsigned long text = (unsigned long)_stext, etext = (unsigned long)_etext;
	unsigned long data = (unsigned long)_sdata, edata = (unsigned long)_edata;
	unsigned long ro = (unsigned long)__start_rodata, ero = (unsigned long)__end_rodata;
	unsigned long init = (unsigned long)__init_begin, einit = (unsigned long)__init_end;

	if (ro >= data && ero <= edata && datasize > rosize)
		datasize -= rosize;
	else if (ro >= text && ero <= etext && codesize > rosize)
		codesize -= rosize;
	if (init >= data && einit <= edata && datasize > init_data_size)
		datasize -= init_data_size;

	unsigned long totalram = (unsigned long)atomic_long_read(&_totalram_pages);

	pr_info("Memory: %luK/%luK available (%luK kernel code, %luK rwdata, %luK rodata, %luK init, %luK bss, "
		"%luK reserved, %luK cma-reserved)\n",
		global_zone_page_state(NR_FREE_PAGES) << (PAGE_SHIFT - 10), physpages << (PAGE_SHIFT - 10),
		kib(codesize), kib(datasize), kib(rosize), kib(init_data_size), kib(bss_size),
		(physpages - totalram - totalcma_pages) << (PAGE_SHIFT - 10), totalcma_pages << (PAGE_SHIFT - 10));
}
