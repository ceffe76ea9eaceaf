/*
 * Free-range search in an IOMMU's address bitmap: nr clear bits, aligned,
 * that do not cross a boundary of the device's segment size. The last bit
 * of the map is never handed out.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/iomap.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>

static bool iommu_is_span_boundary(unsigned int index, unsigned int nr, unsigned long shift,
				   unsigned long boundary_size)
{
	BUG_ON(!is_power_of_2(boundary_size));

	shift = (shift + index) & (boundary_size - 1);
	return shift + nr > boundary_size;
}

unsigned long iommu_area_alloc(unsigned long *map, unsigned long size, unsigned long start, unsigned int nr,
			       unsigned long shift, unsigned long boundary_size, unsigned long align_mask)
{
	unsigned long index;

	/* The last bit is never used. */
	size -= 1;
again:
	index = bitmap_find_next_zero_area(map, size, start, nr, align_mask);
	if (index < size) {
		if (iommu_is_span_boundary(index, nr, shift, boundary_size)) {
			start = ALIGN(shift + index, boundary_size) - shift;
			goto again;
		}
		bitmap_set(map, index, nr);
		return index;
	}
	return -1;
}
