/*
 * Device memory page maps: the reservation at the start of a device's
 * range from which the range's own memory map is allocated (altmap).
 */
#ifndef _VATOK_MEMREMAP_H
#define _VATOK_MEMREMAP_H

struct vmem_altmap {
	unsigned long base_pfn;	/* first frame of the device range */
	unsigned long end_pfn;
	unsigned long reserve;	/* frames kept back at the start for the driver */
	unsigned long free;	/* frames available for the memory map */
	unsigned long align;	/* frames skipped for alignment */
	unsigned long alloc;	/* frames handed out for the memory map so far */
};

/* Frames from base_pfn before the first frame whose page record is usable. */
static inline unsigned long vmem_altmap_offset(const struct vmem_altmap *altmap)
{
	return altmap ? altmap->reserve + altmap->free : 0;
}

static inline void vmem_altmap_free(struct vmem_altmap *altmap, unsigned long nr_pfns)
{
	altmap->alloc -= nr_pfns;
}

#endif /* _VATOK_MEMREMAP_H */
