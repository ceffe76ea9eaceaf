/*
 * The page flags word and the page-type word of a page descriptor: flag
 * bits 0-24, the zone in bits 52-53 and the node in bits 54-63; page types
 * are set by clearing their bit in a word whose top nibble is 0xf.
 */
#ifndef _VATOK_PAGE_FLAGS_H
#define _VATOK_PAGE_FLAGS_H

#include <vatok/bitops.h>
#include <vatok/mm_types.h>

enum pageflags {
	PG_locked,
	PG_referenced,
	PG_uptodate,
	PG_dirty,
	PG_lru,
	PG_active,
	PG_workingset,
	PG_waiters,
	PG_error,
	PG_slab,
	PG_owner_priv_1,
	PG_arch_1,
	PG_reserved,
	PG_private,
	PG_private_2,
	PG_writeback,
	PG_head,
	PG_mappedtodisk,
	PG_reclaim,
	PG_swapbacked,
	PG_unevictable,
	PG_mlocked,
	PG_uncached,
	PG_hwpoison,
	PG_arch_2,
	__NR_PAGEFLAGS,
};

#define ZONES_PGSHIFT 52
#define ZONES_MASK 3UL
#define NODES_PGSHIFT 54
#define NODES_MASK 0x3ffUL

/* Flags a page must not carry when it is freed. */
#define PAGE_FLAGS_CHECK_AT_FREE                                                                        \
	(1UL << PG_lru | 1UL << PG_locked | 1UL << PG_private | 1UL << PG_private_2 | 1UL << PG_writeback | \
	 1UL << PG_reserved | 1UL << PG_slab | 1UL << PG_active | 1UL << PG_unevictable | 1UL << PG_mlocked)
/* Flags a page must not carry when it is handed out. */
#define PAGE_FLAGS_CHECK_AT_PREP (((1UL << __NR_PAGEFLAGS) - 1) & ~(1UL << PG_hwpoison))

static inline bool PageFlag(const struct page *page, enum pageflags bit)
{
	return (page->flags >> bit) & 1;
}
static inline bool PageHead(const struct page *page) { return PageFlag(page, PG_head); }
static inline bool PageReserved(const struct page *page) { return PageFlag(page, PG_reserved); }
static inline bool PageHWPoison(const struct page *page) { return PageFlag(page, PG_hwpoison); }
static inline bool PageTail(const struct page *page) { return page->compound_head & 1; }
static inline void __SetPageReserved(struct page *page) { page->flags |= 1UL << PG_reserved; }
static inline void __ClearPageReserved(struct page *page) { page->flags &= ~(1UL << PG_reserved); }
static inline void __SetPageHead(struct page *page) { page->flags |= 1UL << PG_head; }
static inline void __ClearPageHead(struct page *page) { page->flags &= ~(1UL << PG_head); }

static inline struct page *compound_head(const struct page *page)
{
	unsigned long head = page->compound_head;

	return (struct page *)(head & 1 ? head - 1 : (unsigned long)page);
}

static inline unsigned int compound_order(const struct page *page)
{
	return PageHead(page) ? page[1].compound_order : 0;
}

static inline int page_zonenum(const struct page *page)
{
	return (int)((page->flags >> ZONES_PGSHIFT) & ZONES_MASK);
}

static inline int page_to_nid(const struct page *page)
{
	return (int)((page->flags >> NODES_PGSHIFT) & NODES_MASK);
}

static inline void set_page_links(struct page *page, int zone, int nid)
{
	page->flags &= ~((ZONES_MASK << ZONES_PGSHIFT) | (NODES_MASK << NODES_PGSHIFT));
	page->flags |= ((unsigned long)zone & ZONES_MASK) << ZONES_PGSHIFT;
	page->flags |= ((unsigned long)nid & NODES_MASK) << NODES_PGSHIFT;
}

/* Page types: a type is present when its bit is clear under a 0xf nibble. */
#define PAGE_TYPE_BASE 0xf0000000u
#define PG_buddy 0x00000080u
#define PG_offline 0x00000100u
#define PG_table 0x00000200u

static inline bool page_has_type(const struct page *page, unsigned int type)
{
	return (page->page_type & (PAGE_TYPE_BASE | type)) == PAGE_TYPE_BASE;
}
static inline bool PageBuddy(const struct page *page) { return page_has_type(page, PG_buddy); }
static inline void __SetPageBuddy(struct page *page) { page->page_type &= ~PG_buddy; }
static inline void __ClearPageBuddy(struct page *page) { page->page_type |= PG_buddy; }
static inline bool PageTable(const struct page *page) { return page_has_type(page, PG_table); }
static inline void __SetPageTable(struct page *page) { page->page_type &= ~PG_table; }
static inline void __ClearPageTable(struct page *page) { page->page_type |= PG_table; }

/* The value stored in a tail page's mapping. */
#define TAIL_MAPPING 0xdead000000000400UL

enum compound_dtor_id {
	NULL_COMPOUND_DTOR,
	COMPOUND_PAGE_DTOR,
	HUGETLB_PAGE_DTOR,
	TRANSHUGE_PAGE_DTOR,
	NR_COMPOUND_DTORS,
};

#endif /* _VATOK_PAGE_FLAGS_H */
