/*
 * Conversions between kernel addresses in the direct map, page frame
 * numbers and page descriptors. The descriptor of frame pfn lies at
 * vmemmap_base + 64 * pfn, the frame's memory at page_offset_base +
 * 4096 * pfn; both bases are set by the address-space layout. The
 * conversions are arithmetic only: no descriptor is read.
 */
#ifndef _VATOK_MM_H
#define _VATOK_MM_H

#include <asm/page_types.h>
#include <vatok/kernel.h>
#include <vatok/mm_types.h>

#define PAGE_ALIGN(addr) ALIGN(addr, PAGE_SIZE)
#define offset_in_page(p) ((unsigned long)(p) & ~PAGE_MASK)

extern unsigned long vmemmap_base;

#ifdef VATOK_HOST
/*
 * Host tests have no memory map: descriptors are addresses never
 * dereferenced (base 0), and the "direct map" is the whole host address
 * space, so any host buffer has a page and back.
 */
static inline unsigned long __mm_vmemmap_base(void) { return 0; }
static inline unsigned long __mm_direct_base(void) { return 0; }
#else
static inline unsigned long __mm_vmemmap_base(void) { return vmemmap_base; }
static inline unsigned long __mm_direct_base(void) { return page_offset_base; }
#endif

static inline struct page *pfn_to_page(unsigned long pfn)
{
	return (struct page *)(__mm_vmemmap_base() + pfn * sizeof(struct page));
}

static inline unsigned long page_to_pfn(const struct page *page)
{
	return ((unsigned long)page - __mm_vmemmap_base()) / sizeof(struct page);
}

static inline void *page_address(const struct page *page)
{
	return (void *)(__mm_direct_base() + (page_to_pfn(page) << PAGE_SHIFT));
}

static inline struct page *virt_to_page(const void *addr)
{
	return pfn_to_page(((unsigned long)addr - __mm_direct_base()) >> PAGE_SHIFT);
}

static inline struct page *nth_page(struct page *page, unsigned long n)
{
	return pfn_to_page(page_to_pfn(page) + n);
}

static inline bool virt_addr_in_direct_map(const void *addr)
{
	return (unsigned long)addr >= __mm_direct_base();
}

/* A short-lived mapping of a page; every page is in the direct map here. */
static inline void *kmap_local_page(struct page *page)
{
	return page_address(page);
}

static inline void kunmap_local(const void *addr)
{
}

#endif
