/*
 * Where the randomised kernel regions go: sizes from the amount of RAM,
 * offsets from the slack left in the area between the default direct-map
 * base and the CPU entry area. Pure arithmetic over a stream of random
 * words, so that any number of layouts can be checked on the host.
 */
#include <asm/kaslr.h>
#include <vatok/kernel.h>

#define GB (1UL << 30)

void kaslr_region_sizes(u64 ram_end, unsigned long size_tb[KASLR_NR_REGIONS])
{
	unsigned long direct = (unsigned long)DIV_ROUND_UP(ram_end, 1ULL << TB_SHIFT) + KASLR_PHYS_PADDING_TB;

	size_tb[0] = direct < 64 ? direct : 64;
	size_tb[1] = 32;
	size_tb[2] = 1;
}

void kaslr_place_regions(const unsigned long size_tb[KASLR_NR_REGIONS], u64 (*draw)(void *ctx), void *ctx,
			 unsigned long base[KASLR_NR_REGIONS])
{
	unsigned long vaddr = KASLR_AREA_START;
	unsigned long remain = KASLR_AREA_END - KASLR_AREA_START;

	for (int i = 0; i < KASLR_NR_REGIONS; i++)
		remain -= size_tb[i] << TB_SHIFT;

	for (int i = 0; i < KASLR_NR_REGIONS; i++) {
		unsigned long share = remain / (unsigned long)(KASLR_NR_REGIONS - i);
		unsigned long offset = (unsigned long)(draw(ctx) % ((u64)share + 1)) & ~(GB - 1);
		unsigned long end;

		vaddr += offset;
		base[i] = vaddr;
		end = vaddr + (size_tb[i] << TB_SHIFT);
		/* The next region starts on the next 1 GiB boundary strictly above this one's end. */
		vaddr = (end | (GB - 1)) + 1;
		remain -= offset;
		/*
		 * That gap is slack used up too: left uncounted, the largest
		 * draws push the last region up to 2 GiB past the area's end.
		 */
		if (i < KASLR_NR_REGIONS - 1)
			remain -= vaddr - end;
	}
}
