/*
 * Slot layout and slab order of an object cache: where the free pointer,
 * the debug metadata and the red zones go in a slot, how large a slot is,
 * which page order a slab gets and how many objects it holds, and the
 * per-cache tuning values derived from that. Also the size-class table of
 * kmalloc. Everything here is arithmetic, computed when a cache is
 * opened; nothing runs on the allocation or free paths.
 */
#include <vatok/printk.h>
#include <asm/page_types.h>
#include <vatok/bitops.h>
#include <vatok/cmdline.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/reciprocal_div.h>

#include "slab.h"

unsigned int slub_min_order;
unsigned int slub_max_order = 3;
unsigned int slub_min_objects;

/* The order of the smallest block of pages that holds size bytes. */
static unsigned int bytes_order(unsigned long size)
{
	return size <= PAGE_SIZE ? 0 : (unsigned int)order_base_2((size + PAGE_SIZE - 1) >> PAGE_SHIFT);
}

unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover)
{
	unsigned int order;

	if ((PAGE_SIZE << slub_min_order) / size > MAX_OBJS_PER_PAGE)
		return bytes_order((unsigned long)size * MAX_OBJS_PER_PAGE) - 1;

	for (order = max(slub_min_order, bytes_order((unsigned long)min_objects * size)); order <= max_order;
	     order++) {
		unsigned long slab_size = PAGE_SIZE << order;
		unsigned long rem = slab_size % size;

		if (rem <= slab_size / fract_leftover)
			break;
	}
	return order;
}

int calculate_order_for(unsigned int size, unsigned int nr_cpus)
{
	unsigned int min_objects = slub_min_objects;
	unsigned int max_objects;
	unsigned int order;

	if (!min_objects)
		min_objects = 4 * ((unsigned int)fls((int)nr_cpus) + 1);
	max_objects = (unsigned int)((PAGE_SIZE << slub_max_order) / size);
	min_objects = min(min_objects, max_objects);

	/*
	 * Prefer slabs that hold the object target with at most 1/16 waste,
	 * relaxing to 1/8 and 1/4 before lowering the target.
	 */
	while (min_objects > 1) {
		for (unsigned int fraction = 16; fraction >= 4; fraction /= 2) {
			order = calc_slab_order(size, min_objects, slub_max_order, fraction);
			if (order <= slub_max_order)
				return (int)order;
		}
		min_objects--;
	}

	order = calc_slab_order(size, 1, slub_max_order, 1);
	if (order <= slub_max_order)
		return (int)order;

	order = calc_slab_order(size, 1, SLUB_MAX_LAST_ORDER + 1, 1);
	if (order <= SLUB_MAX_LAST_ORDER)
		return (int)order;
	return -ENOSYS;
}

int calculate_sizes_for(struct kmem_cache *s, unsigned int nr_cpus)
{
	slab_flags_t flags = s->flags;
	unsigned int size = ALIGN(s->object_size, sizeof(void *));
	int order;

	/*
	 * No layout for an empty object, for one larger than the largest slab
	 * (its size would wrap as metadata is added) or for an alignment that
	 * rounded to 0.
	 */
	if (!s->object_size || s->object_size > (PAGE_SIZE << SLUB_MAX_LAST_ORDER) || !s->align ||
	    s->align > (PAGE_SIZE << SLUB_MAX_LAST_ORDER))
		return 0;

	/* Poisoning object bytes is possible only where nothing else lives in them. */
	if ((flags & SLAB_POISON) && !(flags & SLAB_DESTROY_BY_RCU) && !s->ctor)
		s->flags |= SLAB_OBJECT_POISON;
	else
		s->flags &= ~SLAB_OBJECT_POISON;

	/* Room for a right red zone when the rounding left none. */
	if ((flags & SLAB_RED_ZONE) && size == s->object_size)
		size += sizeof(void *);

	s->inuse = size;

	if ((flags & (SLAB_DESTROY_BY_RCU | SLAB_POISON)) || ((flags & SLAB_RED_ZONE) && s->object_size < sizeof(void *)) ||
	    s->ctor) {
		/*
		 * The object's bytes must survive while it is free (RCU readers,
		 * the poison pattern, what a constructor set up): the free
		 * pointer goes after the object.
		 */
		s->offset = size;
		size += sizeof(void *);
	} else {
		/* In the middle of the object, away from overruns of its neighbours. */
		s->offset = ALIGN_DOWN(s->object_size / 2, sizeof(void *));
	}

	if (flags & SLAB_STORE_USER) {
		size += 2 * 32;
		if (flags & SLAB_KMALLOC_CLASS)
			size += sizeof(unsigned int);
	}

	s->red_left_pad = 0;
	if (flags & SLAB_RED_ZONE) {
		size += sizeof(void *);
		s->red_left_pad = ALIGN(sizeof(void *), s->align);
		size += s->red_left_pad;
	}

	size = ALIGN(size, s->align);
	s->size = size;
	s->reciprocal_size = reciprocal_value(size);
	order = calculate_order_for(size, nr_cpus);
	if (order < 0)
		return 0;

	s->allocflags = 0;
	if (order)
		s->allocflags |= __GFP_COMP;
	if (s->flags & SLAB_CACHE_DMA)
		s->allocflags |= GFP_DMA;
	if (s->flags & SLAB_CACHE_DMA32)
		s->allocflags |= GFP_DMA32;
	if (s->flags & SLAB_RECLAIM_ACCOUNT)
		s->allocflags |= __GFP_RECLAIMABLE;

	s->oo = oo_make((unsigned int)order, size);
	s->min = oo_make(bytes_order(size), size);
	return !!oo_objects(s->oo);
}

void set_min_partial(struct kmem_cache *s, unsigned long min)
{
	s->min_partial = clamp(min, 5UL, 10UL);
}

void set_cpu_partial(struct kmem_cache *s)
{
	unsigned int nr_objects;

	if (!kmem_cache_has_cpu_partial(s))
		nr_objects = 0;
	else if (s->size >= PAGE_SIZE)
		nr_objects = 6;
	else if (s->size >= 1024)
		nr_objects = 24;
	else if (s->size >= 256)
		nr_objects = 52;
	else
		nr_objects = 120;

	s->cpu_partial = nr_objects;
	/* The slabs on the chain are assumed half full. */
	s->cpu_partial_slabs = DIV_ROUND_UP(nr_objects * 2, oo_objects(s->oo));
}

unsigned int calculate_alignment_for(slab_flags_t flags, unsigned int align, unsigned int size,
				     unsigned int cache_line)
{
	if (flags & SLAB_HWCACHE_ALIGN) {
		unsigned int ralign = cache_line;

		while (size <= ralign / 2)
			ralign /= 2;
		align = max(align, ralign);
	}
	align = max(align, (unsigned int)sizeof(unsigned long long));
	return ALIGN(align, sizeof(void *));
}

/* (size - 1) / 8 to a class index for sizes 1..192. */
const u8 kmalloc_size_index[24] = {
	3, 4, 5, 5, 6, 6, 6, 6, /* 8, 16, 32, 32, 64 x4 */
	1, 1, 1, 1,		/* 96 */
	7, 7, 7, 7,		/* 128 */
	2, 2, 2, 2, 2, 2, 2, 2, /* 192 */
};

/* The class index of a request of 1..8192 bytes. */
unsigned int kmalloc_index_of(size_t size)
{
	if (size <= 192)
		return kmalloc_size_index[(size - 1) / 8];
	return (unsigned int)fls((int)(size - 1));
}

/* Orders beyond the largest slab would make every cache fail: such values are refused. */
static int __init setup_slub_min_order(char *str)
{
	int v;

	if (!get_option(&str, &v))
		return 1;
	if (v < 0 || v > SLUB_MAX_LAST_ORDER) {
		pr_warn("slub_min_order=%d ignored: the order must lie in 0..%d\n", v, SLUB_MAX_LAST_ORDER);
		return 1;
	}
	slub_min_order = (unsigned int)v;
	return 1;
}
__setup("slub_min_order=", setup_slub_min_order);

static int __init setup_slub_max_order(char *str)
{
	int v;

	if (get_option(&str, &v) && v >= 0)
		slub_max_order = min((unsigned int)v, (unsigned int)SLUB_MAX_LAST_ORDER);
	return 1;
}
__setup("slub_max_order=", setup_slub_max_order);

static int __init setup_slub_min_objects(char *str)
{
	int v;

	if (get_option(&str, &v) && v >= 0)
		slub_min_objects = (unsigned int)v;
	return 1;
}
__setup("slub_min_objects=", setup_slub_min_objects);
