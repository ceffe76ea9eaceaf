/* Allocation flags taken by every allocator. */
#ifndef _VATOK_GFP_H
#define _VATOK_GFP_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#define GFP_DMA			0x1u
#define __GFP_HIGHMEM		0x2u
#define GFP_DMA32		0x4u
#define __GFP_MOVABLE		0x8u
#define __GFP_RECLAIMABLE	0x10u
#define __GFP_HIGH		0x20u
#define __GFP_IO		0x40u
#define __GFP_FS		0x80u
#define __GFP_ZERO		0x100u
#define __GFP_ATOMIC		0x200u
#define __GFP_DIRECT_RECLAIM	0x400u
#define __GFP_KSWAPD_RECLAIM	0x800u
#define __GFP_WRITE		0x1000u
#define __GFP_NOWARN		0x2000u
#define __GFP_RETRY_MAYFAIL	0x4000u
#define __GFP_NOFAIL		0x8000u
#define __GFP_NORETRY		0x10000u
#define __GFP_MEMALLOC		0x20000u
#define __GFP_COMP		0x40000u
#define __GFP_NOMEMALLOC	0x80000u
#define __GFP_HARDWALL		0x100000u
#define __GFP_THISNODE		0x200000u
#define __GFP_ACCOUNT		0x400000u
#define __GFP_ZEROTAGS		0x800000u

#define __GFP_DMA GFP_DMA
#define __GFP_DMA32 GFP_DMA32
#define __GFP_RECLAIM (__GFP_DIRECT_RECLAIM | __GFP_KSWAPD_RECLAIM)

#define GFP_ATOMIC (__GFP_HIGH | __GFP_ATOMIC | __GFP_KSWAPD_RECLAIM)
#define GFP_KERNEL (__GFP_RECLAIM | __GFP_IO | __GFP_FS)
#define GFP_KERNEL_ACCOUNT (GFP_KERNEL | __GFP_ACCOUNT)
#define GFP_NOWAIT (__GFP_KSWAPD_RECLAIM)
#define GFP_NOIO (__GFP_RECLAIM)
#define GFP_NOFS (__GFP_RECLAIM | __GFP_IO)
#define GFP_USER (__GFP_RECLAIM | __GFP_IO | __GFP_FS | __GFP_HARDWALL)
#define GFP_HIGHUSER (GFP_USER | __GFP_HIGHMEM)
#define GFP_HIGHUSER_MOVABLE (GFP_HIGHUSER | __GFP_MOVABLE)
/* The bits that choose a memory zone. */
#define GFP_ZONEMASK (__GFP_DMA | __GFP_HIGHMEM | __GFP_DMA32 | __GFP_MOVABLE)

static_assert(GFP_KERNEL == 0xcc0, "GFP_KERNEL");
static_assert(GFP_ATOMIC == 0xa20, "GFP_ATOMIC");
static_assert(GFP_NOFS == 0xc40, "GFP_NOFS");

static inline bool gfpflags_allow_blocking(gfp_t gfp)
{
	return !!(gfp & __GFP_DIRECT_RECLAIM);
}

/*
 * 2^order contiguous pages from the page allocator: their kernel address,
 * or 0; zero-filled with __GFP_ZERO. free_pages ignores an address of 0.
 */
unsigned long __get_free_pages(gfp_t gfp_mask, unsigned int order);
void free_pages(unsigned long addr, unsigned int order);

/* The highest zone a request may use: two bits per zone/mobility combination. */
#define GFP_ZONE_TABLE 0x250015u

static inline int gfp_zone(gfp_t flags)
{
	return (int)((GFP_ZONE_TABLE >> (2 * (flags & 0xf))) & 3);
}

/* Zone list of a node: the single-node list with __GFP_THISNODE. */
static inline int gfp_zonelist(gfp_t flags)
{
	return (int)((flags >> 21) & 1);
}

extern int page_group_by_mobility_disabled;

static inline int gfp_migratetype(gfp_t flags)
{
	if (page_group_by_mobility_disabled)
		return 0;
	return (int)((flags >> 3) & 3);
}

extern gfp_t gfp_allowed_mask;

struct page;
struct nodemask;
struct list_head;

struct page *__alloc_pages(gfp_t gfp, unsigned int order, int preferred_nid, const struct nodemask *nodemask);
struct page *alloc_pages(gfp_t gfp, unsigned int order);
void __free_pages(struct page *page, unsigned int order);
unsigned long get_zeroed_page(gfp_t gfp_mask);
void *alloc_pages_exact(size_t size, gfp_t gfp_mask);
void free_pages_exact(void *virt, size_t size);
void split_page(struct page *page, unsigned int order);
unsigned long __alloc_pages_bulk(gfp_t gfp, int preferred_nid, const struct nodemask *nodemask, int nr_pages,
				 struct list_head *page_list, struct page **page_array);

/* The allocation-failure warning with the caller's reason; nothing with __GFP_NOWARN. */
void warn_alloc(gfp_t gfp_mask, const struct nodemask *nodemask, const char *fmt, ...) __printf(3, 4);

#define alloc_page(gfp) alloc_pages(gfp, 0)
#define __free_page(page) __free_pages((page), 0)
#define free_page(addr) free_pages((addr), 0)
#define __get_free_page(gfp) __get_free_pages((gfp), 0)

#endif /* _VATOK_GFP_H */
