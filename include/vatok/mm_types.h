/*
 * The descriptor of one 4 KiB page frame. Every frame has one, in the
 * virtually contiguous memory map; the page allocator owns the fields.
 */
#ifndef _VATOK_MM_TYPES_H
#define _VATOK_MM_TYPES_H

#include <vatok/list.h>
#include <vatok/types.h>

struct address_space;

struct page {
	unsigned long flags;	/* page flags, zone and node */
	union {
		struct {	/* page cache, anonymous, LRU and allocator use */
			union {
				struct list_head lru;
				struct list_head buddy_list;
				struct list_head pcp_list;
			};
			struct address_space *mapping;
			unsigned long index;
			unsigned long private_;
		};
		struct {	/* tail pages of a compound page */
			unsigned long compound_head;	/* head page address, bit 0 set */
			unsigned char compound_dtor;
			unsigned char compound_order;
			atomic_t compound_mapcount;
			atomic_t compound_pincount;
			unsigned int compound_nr;
		};
		struct callback_head callback_head;
	};
	union {
		atomic_t _mapcount;
		unsigned int page_type;
	};
	atomic_t _refcount;
	unsigned long memcg_data;
};
static_assert(sizeof(struct page) == 64, "the memory map holds 64-byte descriptors");

#endif
