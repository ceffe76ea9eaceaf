/*
 * Randomisation of the direct map, the vmalloc area and the virtual memory
 * map at boot, when the boot loader turned address-space randomisation on.
 * Runs once on the boot processor before the direct map is built; the
 * bases are read-only afterwards.
 */
#include <asm/cpu.h>
#include <asm/kaslr.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <uapi/asm/bootparam.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/prandom.h>
#include <vatok/vmalloc.h>

extern unsigned long vmemmap_base;

static u64 draw_from_state(void *ctx)
{
	u64 r;

	prandom_bytes_state(static_cast<struct rnd_state *>(ctx), &r, sizeof(r));
	return r;
}

void __init kernel_randomize_memory(void)
{
	unsigned long *const targets[KASLR_NR_REGIONS] = { &page_offset_base, &vmalloc_base, &vmemmap_base };
	unsigned long size_tb[KASLR_NR_REGIONS], base[KASLR_NR_REGIONS];
	struct rnd_state state;

	if (!(boot_params.hdr.loadflags & KASLR_FLAG))
		return;

	kaslr_region_sizes((u64)max_pfn << PAGE_SHIFT, size_tb);
	prandom_seed_state(&state, kaslr_get_random_long("Memory"));
	kaslr_place_regions(size_tb, draw_from_state, &state, base);
	for (int i = 0; i < KASLR_NR_REGIONS; i++)
		*targets[i] = base[i];
}
