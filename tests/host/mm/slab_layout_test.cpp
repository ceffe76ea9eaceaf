// Slot layout, slab order and tuning of object caches, the free-pointer
// encoding and the object index, and the kmalloc class table.
#include <gtest/gtest.h>

#include <set>

#include "../../../mm/slab.h"

namespace {

struct Layout {
	unsigned int object_size;
	unsigned int align;
	slab_flags_t flags;
	bool ctor;
	// Expected.
	unsigned int offset, inuse, size, red_left_pad;
};

void ctor_fn(void *) {}

// A cache record as the generic layer hands it to the layout.
struct kmem_cache *make_cache(unsigned int object_size, unsigned int align, slab_flags_t flags, bool ctor)
{
	static struct kmem_cache s;
	s = {};
	s.object_size = s.size = object_size;
	s.align = align;
	s.flags = flags;
	s.ctor = ctor ? ctor_fn : nullptr;
	return &s;
}

TEST(slab_layout, slot_layout)
{
	const Layout cases[] = {
		// 8 bytes, nothing else: the free pointer sits inside the object at 0.
		{ 8, 8, 0, false, 0, 8, 8, 0 },
		{ 24, 8, 0, false, 8, 24, 24, 0 },
		{ 20, 32, 0, false, 8, 24, 32, 0 },
		{ 1, 8, 0, false, 0, 8, 8, 0 },
		// A constructor, RCU or poisoning moves the free pointer behind the object.
		{ 24, 8, 0, true, 24, 24, 32, 0 },
		{ 24, 8, SLAB_DESTROY_BY_RCU, false, 24, 24, 32, 0 },
		{ 24, 8, SLAB_POISON, false, 24, 24, 32, 0 },
		// Red zones: a right red-zone word when rounding left no slack, a left pad, a pad word.
		{ 24, 8, SLAB_RED_ZONE, false, 8, 32, 48, 8 },
		{ 20, 8, SLAB_RED_ZONE, false, 8, 24, 40, 8 },
		{ 4, 8, SLAB_RED_ZONE, false, 8, 8, 32, 8 },
		{ 24, 64, SLAB_RED_ZONE, false, 8, 32, 128, 64 },
		// Tracking records, plus the requested-size word for kmalloc classes.
		{ 64, 8, SLAB_STORE_USER, false, 32, 64, 128, 0 },
		{ 64, 8, SLAB_STORE_USER | SLAB_KMALLOC_CLASS, false, 32, 64, 136, 0 },
		{ 64, 8, SLAB_STORE_USER | SLAB_RED_ZONE | SLAB_POISON | SLAB_KMALLOC_CLASS, false, 72, 72, 168, 8 },
	};
	for (const Layout &c : cases) {
		struct kmem_cache *s = make_cache(c.object_size, c.align, c.flags, c.ctor);
		SCOPED_TRACE(testing::Message() << c.object_size << "/" << c.align << " flags " << std::hex << c.flags);
		ASSERT_EQ(calculate_sizes_for(s, 8), 1);
		EXPECT_EQ(s->offset, c.offset);
		EXPECT_EQ(s->inuse, c.inuse);
		EXPECT_EQ(s->size, c.size);
		EXPECT_EQ(s->red_left_pad, c.red_left_pad);
		EXPECT_EQ(oo_objects(s->oo), (PAGE_SIZE << oo_order(s->oo)) / s->size);
	}
}

TEST(slab_layout, poison_flag_only_where_object_bytes_are_free)
{
	struct {
		slab_flags_t flags;
		bool ctor;
		bool poison;
	} cases[] = {
		{ SLAB_POISON, false, true },
		{ SLAB_POISON | SLAB_DESTROY_BY_RCU, false, false },
		{ SLAB_POISON, true, false },
		{ SLAB_OBJECT_POISON, false, false },
	};
	for (auto &c : cases) {
		struct kmem_cache *s = make_cache(64, 8, c.flags, c.ctor);
		ASSERT_EQ(calculate_sizes_for(s, 1), 1);
		EXPECT_EQ(!!(s->flags & SLAB_OBJECT_POISON), c.poison) << std::hex << c.flags;
	}
}

TEST(slab_layout, order_search)
{
	struct {
		unsigned int size, cpus;
		int order;
		unsigned int objects;
	} cases[] = {
		// Eight CPUs: a target of 20 objects.
		{ 64, 8, 0, 64 },
		{ 1024, 8, 3, 32 },
		// 5000 bytes: the target falls to what order 3 holds (6); 1/16 waste fails, 1/8 holds.
		{ 5000, 8, 3, 6 },
		{ 8, 1, 0, 512 },
		{ 4096, 1, 3, 8 },
		{ 8192, 8, 3, 4 },
		// Larger than the preferred orders: the smallest order that holds one.
		{ 65536, 8, 4, 1 },
		{ 4u << 20, 8, 10, 1 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.size << " bytes, " << c.cpus << " CPUs");
		int order = calculate_order_for(c.size, c.cpus);
		EXPECT_EQ(order, c.order);
		if (order >= 0)
			EXPECT_EQ(oo_objects(oo_make((unsigned)order, c.size)), c.objects);
	}
	// Nothing above an order-10 slab.
	EXPECT_EQ(calculate_order_for((4u << 20) + 8, 8), -ENOSYS);
	struct kmem_cache *s = make_cache((4u << 20) + 8, 8, 0, false);
	EXPECT_EQ(calculate_sizes_for(s, 8), 0);
}

TEST(slab_layout, order_search_honours_the_boot_options)
{
	unsigned int saved[3] = { slub_min_order, slub_max_order, slub_min_objects };

	slub_min_order = 2;
	EXPECT_EQ(calculate_order_for(64, 8), 2);
	slub_min_order = 0;
	slub_min_objects = 2;
	EXPECT_EQ(calculate_order_for(1024, 8), 0);
	slub_min_objects = 0;
	slub_max_order = 1;
	EXPECT_EQ(calculate_order_for(1024, 8), 1);
	// A min order whose slab would hold more than 32767 objects is cut back.
	slub_max_order = 3;
	slub_min_order = 7;
	EXPECT_EQ(calc_slab_order(8, 1, 10, 16), 5u);

	slub_min_order = saved[0];
	slub_max_order = saved[1];
	slub_min_objects = saved[2];
}

TEST(slab_layout, tuning_values)
{
	struct {
		unsigned int size;
		slab_flags_t flags;
		unsigned long min_partial;
		unsigned int cpu_partial, cpu_partial_slabs;
	} cases[] = {
		{ 64, 0, 5, 120, 4 },
		{ 256, 0, 5, 52, 4 },
		{ 1024, 0, 5, 24, 2 },
		{ 4096, 0, 6, 6, 2 },
		{ 16384, 0, 7, 6, 6 },
		{ 1u << 20, 0, 10, 6, 12 },
		// Debugged caches keep no per-CPU partial slabs.
		{ 64, SLAB_STORE_USER, 5, 0, 0 },
		{ 64, SLAB_TRACE, 5, 0, 0 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.size);
		struct kmem_cache *s = make_cache(c.size, 8, c.flags, false);
		ASSERT_EQ(calculate_sizes_for(s, 8), 1);
		set_min_partial(s, (unsigned long)ilog2(s->size) / 2);
		set_cpu_partial(s);
		EXPECT_EQ(s->min_partial, c.min_partial);
		EXPECT_EQ(s->cpu_partial, c.cpu_partial);
		EXPECT_EQ(s->cpu_partial_slabs, c.cpu_partial_slabs);
	}
}

TEST(slab_layout, alignment)
{
	struct {
		slab_flags_t flags;
		unsigned int align, size, expect;
	} cases[] = {
		{ SLAB_HWCACHE_ALIGN, 0, 20, 32 },
		{ SLAB_HWCACHE_ALIGN, 0, 100, 64 },
		{ SLAB_HWCACHE_ALIGN, 0, 8, 8 },
		{ SLAB_HWCACHE_ALIGN, 128, 20, 128 },
		{ 0, 0, 20, 8 },
		{ 0, 4, 20, 8 },
		{ 0, 12, 20, 16 },
	};
	for (auto &c : cases)
		EXPECT_EQ(calculate_alignment_for(c.flags, c.align, c.size, 64), c.expect)
			<< c.flags << " " << c.align << " " << c.size;
}

TEST(slab_layout, allocation_flags)
{
	struct {
		unsigned int size;
		slab_flags_t flags;
		gfp_t expect;
	} cases[] = {
		{ 64, 0, 0 },
		{ 1024, 0, __GFP_COMP },
		{ 64, SLAB_CACHE_DMA, GFP_DMA },
		{ 64, SLAB_CACHE_DMA32 | SLAB_RECLAIM_ACCOUNT, GFP_DMA32 | __GFP_RECLAIMABLE },
	};
	for (auto &c : cases) {
		struct kmem_cache *s = make_cache(c.size, 8, c.flags, false);
		ASSERT_EQ(calculate_sizes_for(s, 8), 1);
		EXPECT_EQ(s->allocflags, c.expect) << c.size;
	}
}

TEST(slab_layout, free_pointer_encoding)
{
	alignas(16) unsigned long slots[4] = {};
	struct kmem_cache *s = make_cache(32, 8, 0, false);
	ASSERT_EQ(calculate_sizes_for(s, 1), 1);
	s->random = 0x5a5aa5a5deadbeefUL;

	for (void *next : { (void *)&slots[2], (void *)nullptr }) {
		unsigned long addr = (unsigned long)&slots[0] + s->offset;
		unsigned long enc = freelist_ptr_encode(s->random, next, addr);
		*(unsigned long *)addr = enc;
		EXPECT_EQ(get_freepointer(s, &slots[0]), next);
		// Stored encoded, NULL included: never the plain pointer.
		EXPECT_NE(enc, (unsigned long)next);
		EXPECT_EQ(enc, (unsigned long)next ^ s->random ^ __builtin_bswap64(addr));
		// Read back at another address, the value decodes to garbage.
		EXPECT_NE(freelist_ptr_decode(s->random, enc, addr + 8), next);
	}
}

TEST(slab_layout, object_index_by_reciprocal)
{
	for (unsigned int size : { 8u, 24u, 96u, 192u, 200u, 4104u, 5000u }) {
		struct kmem_cache s = {};
		s.size = size;
		s.reciprocal_size = reciprocal_value(size);
		char *base = (char *)0x100000;
		unsigned int objects = (unsigned int)((PAGE_SIZE << 3) / size);
		for (unsigned int i = 0; i < objects; i++)
			ASSERT_EQ(__obj_to_index(&s, base + 0, base + (size_t)i * size), i) << size;
	}
}

TEST(slab_layout, kmalloc_classes)
{
	struct {
		size_t size;
		unsigned int index;
	} cases[] = {
		{ 1, 3 }, { 8, 3 }, { 9, 4 }, { 16, 4 }, { 17, 5 }, { 33, 6 }, { 64, 6 }, { 65, 1 },
		{ 96, 1 }, { 97, 7 }, { 128, 7 }, { 129, 2 }, { 192, 2 }, { 193, 8 }, { 256, 8 },
		{ 257, 9 }, { 4096, 12 }, { 4097, 13 }, { 8192, 13 },
	};
	for (auto &c : cases)
		EXPECT_EQ(kmalloc_index_of(c.size), c.index) << c.size;
	// Every size gets a class at least as large.
	for (size_t size = 1; size <= 8192; size++) {
		unsigned int i = kmalloc_index_of(size);
		size_t class_size = i == 1 ? 96 : i == 2 ? 192 : (size_t)1 << i;
		ASSERT_GE(class_size, size);
	}
}

} // namespace
