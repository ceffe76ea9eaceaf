/*
 * The per-CPU allocator in the running kernel: odd sizes and alignments
 * with a zeroed copy per CPU, the limits of a request, requests that need
 * a chunk created at run time (pages mapped for every CPU, the chunk found
 * again by its pages) and the balance work giving surplus chunks back, the
 * reserved region, and the address queries.
 */
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/percpu.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/vmalloc.h>

#include "percpu-internal.h"

static bool filled_with(const void *p, u8 v, size_t n)
{
	return !memchr_inv(p, v, n);
}

static void percpu_odd_sizes(struct ktest *test)
{
	static const struct {
		size_t size, align;
	} cases[] = { { 1, 1 }, { 3, 2 }, { 7, 4 }, { 13, 8 }, { 24, 16 }, { 100, 64 }, { 5, 1 }, { 4000, 4096 },
		      { 17, 32 } };
	void *p[ARRAY_SIZE(cases)];

	for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
		p[i] = __alloc_percpu(cases[i].size, cases[i].align);
		KTEST_ASSERT_NOT_NULL(test, p[i]);
		KTEST_EXPECT_EQ(test, (unsigned long)p[i] % cases[i].align, 0UL);
		KTEST_EXPECT_TRUE(test, filled_with(this_cpu_ptr(p[i]), 0, cases[i].size));
		memset(this_cpu_ptr(p[i]), (int)i + 1, cases[i].size);
	}
	bool intact = true;
	for (size_t i = 0; i < ARRAY_SIZE(cases); i++)
		intact &= filled_with(this_cpu_ptr(p[i]), (u8)(i + 1), cases[i].size);
	KTEST_EXPECT_TRUE(test, intact);

	/* Every other processor has its own zeroed copy, which writes here did not touch. */
	unsigned int cpu, me = raw_smp_processor_id();
	bool others_zero = true, distinct = true;
	for_each_possible_cpu(cpu) {
		if (cpu == me)
			continue;
		for (size_t i = 0; i < ARRAY_SIZE(cases); i++) {
			others_zero &= filled_with(per_cpu_ptr(p[i], cpu), 0, cases[i].size);
			distinct &= per_cpu_ptr(p[i], cpu) != per_cpu_ptr(p[i], me);
		}
	}
	KTEST_EXPECT_TRUE(test, others_zero);
	KTEST_EXPECT_TRUE(test, distinct);

	/* Freed areas are reused, zeroed again. */
	free_percpu(p[3]);
	void *again = __alloc_percpu(13, 8);
	KTEST_EXPECT_EQ(test, again, p[3]);
	KTEST_EXPECT_TRUE(test, filled_with(this_cpu_ptr(again), 0, 13));
	p[3] = again;
	for (void *q : p)
		free_percpu(q);
	free_percpu(nullptr);
	/* Alignments below the map granule are raised to it. */
	void *small = __alloc_percpu(2, 1);
	KTEST_EXPECT_EQ(test, (unsigned long)small % 4, 0UL);
	free_percpu(small);
}

static void percpu_request_limits(struct ktest *test)
{
	static const struct {
		size_t size, align;
		bool valid;
	} cases[] = {
		{ 0, 4, false },     { 32772, 4, false }, { 32768, 4096, true }, { 8, 0, true },
		{ 8, 3, true },      { 8, 6, false },     { 8, 8192, false },    { 8, 12, false },
		{ ~(size_t)0, 4, false },
	};

	for (const auto &c : cases) {
		void *p = __alloc_percpu_gfp(c.size, c.align, GFP_KERNEL | __GFP_NOWARN);

		if (c.valid) {
			KTEST_EXPECT_NOT_NULL(test, p);
			KTEST_EXPECT_EQ(test, (unsigned long)p % max(c.align, (size_t)4), 0UL);
		} else {
			KTEST_EXPECT_NULL(test, p);
		}
		free_percpu(p);
	}
}

/* Writes through every CPU's copy and reads them back through the physical pages. */
static bool copies_are_distinct_memory(void *p, size_t size)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		memset(per_cpu_ptr(p, cpu), (int)(0x10 + cpu % 200), size);
	for_each_possible_cpu(cpu) {
		u8 *copy = (u8 *)per_cpu_ptr(p, cpu);

		for (size_t off = 0; off < size; off += PAGE_SIZE / 2) {
			phys_addr_t phys = per_cpu_ptr_to_phys(copy + off);
			const u8 *alias = (const u8 *)__va((unsigned long)phys);

			if (*alias != (u8)(0x10 + cpu % 200) || copy[off] != *alias)
				return false;
		}
	}
	return true;
}

/*
 * More than the first chunk and two run-time chunks hold: new chunks come
 * and are populated for every CPU; freeing everything lets the balance
 * work destroy all free chunks but one.
 */
static void percpu_runtime_chunks_come_and_go(struct ktest *test)
{
	const size_t area = 32768;
	unsigned long before = READ_ONCE(pcpu_nr_populated);
	int nr = 2 * pcpu_unit_size / (int)area + 2;
	void **p = (void **)kcalloc((size_t)nr, sizeof(void *), GFP_KERNEL);
	bool outside_first = false, zeroed = true, distinct = true;

	KTEST_ASSERT_NOT_NULL(test, p);
	for (int i = 0; i < nr; i++) {
		p[i] = __alloc_percpu(area, PAGE_SIZE);
		if (!p[i]) {
			KTEST_FAIL(test, "area %d of %d failed", i, nr);
			nr = i;
			break;
		}
		zeroed &= filled_with(this_cpu_ptr(p[i]), 0, area);
		distinct &= copies_are_distinct_memory(p[i], area);
		unsigned long addr = (unsigned long)p[i] - (unsigned long)__per_cpu_start + (unsigned long)pcpu_base_addr;
		outside_first |= addr < (unsigned long)pcpu_first_chunk->base_addr ||
				 addr >= (unsigned long)pcpu_first_chunk->base_addr +
						 ((unsigned long)pcpu_first_chunk->nr_pages << PAGE_SHIFT);
	}
	KTEST_EXPECT_TRUE(test, outside_first);
	KTEST_EXPECT_TRUE(test, zeroed);
	KTEST_EXPECT_TRUE(test, distinct);
	KTEST_EXPECT_GT(test, READ_ONCE(pcpu_nr_populated), before);

	/* An area of a run-time chunk is freed through the chunk its pages name. */
	for (int i = 0; i < nr; i++)
		free_percpu(p[i]);
	kfree(p);
	void *again = __alloc_percpu(area, PAGE_SIZE);
	KTEST_EXPECT_NOT_NULL(test, again);
	free_percpu(again);

	/* The balance work runs on a work queue: give it time on a loaded host. */
	unsigned long limit = before + (unsigned long)pcpu_unit_pages + PCPU_EMPTY_POP_PAGES_HIGH;
	for (int tries = 0; tries < 1000 && READ_ONCE(pcpu_nr_populated) > limit; tries++)
		msleep(10);
	KTEST_EXPECT_LE(test, READ_ONCE(pcpu_nr_populated), limit);
}

/* Many small areas and frees in a shuffled order leave the allocator reusable and whole. */
static void percpu_mixed_churn(struct ktest *test)
{
	void *p[96];
	bool ok = true;
	u32 seed = 12345;

	for (size_t i = 0; i < ARRAY_SIZE(p); i++) {
		seed = seed * 1103515245u + 12345u;
		size_t size = 1 + (seed >> 8) % 3000;
		size_t align = (size_t)1 << ((seed >> 20) % 13);

		p[i] = __alloc_percpu(size, align);
		ok &= p[i] && !((unsigned long)p[i] % max(align, (size_t)4)) && filled_with(this_cpu_ptr(p[i]), 0, size);
		if (p[i])
			memset(this_cpu_ptr(p[i]), 0xee, size);
		if (i % 3 == 2) {
			free_percpu(p[i - 1]);
			p[i - 1] = nullptr;
		}
	}
	KTEST_EXPECT_TRUE(test, ok);
	for (void *q : p)
		free_percpu(q);
}

static void percpu_reserved_region(struct ktest *test)
{
	void *r = __alloc_reserved_percpu(100, 8);
	void *d = __alloc_percpu(100, 8);

	KTEST_ASSERT_NOT_NULL(test, r);
	KTEST_ASSERT_NOT_NULL(test, d);
	KTEST_EXPECT_TRUE(test, filled_with(this_cpu_ptr(r), 0, 100));
	/* The reserved region lies between the static data and the dynamic region. */
	KTEST_EXPECT_LT(test, (unsigned long)r, (unsigned long)d);
	KTEST_EXPECT_GE(test, (unsigned long)r - (unsigned long)__per_cpu_start, pcpu_static_size());
	KTEST_EXPECT_FALSE(test, is_kernel_percpu_address((unsigned long)this_cpu_ptr(r)));
	free_percpu(r);
	free_percpu(d);
	void *again = __alloc_reserved_percpu(100, 8);
	KTEST_EXPECT_EQ(test, again, r);
	free_percpu(again);
}

static void percpu_address_queries(struct ktest *test)
{
	unsigned int cpu;
	bool all_known = true, canonical = true, phys_ok = true;

	for_each_possible_cpu(cpu) {
		unsigned long copy = (unsigned long)&per_cpu(cpu_number, cpu), can = 0;

		all_known &= __is_kernel_percpu_address(copy, &can);
		canonical &= can == (unsigned long)&per_cpu(cpu_number, 0);
		phys_ok &= *(int *)__va((unsigned long)per_cpu_ptr_to_phys((void *)copy)) == (int)cpu;
	}
	KTEST_EXPECT_TRUE(test, all_known);
	KTEST_EXPECT_TRUE(test, canonical);
	KTEST_EXPECT_TRUE(test, phys_ok);
	KTEST_EXPECT_FALSE(test, is_kernel_percpu_address((unsigned long)&canonical));
	KTEST_EXPECT_GE(test, pcpu_nr_pages(), (unsigned long)num_possible_cpus());
}

static struct ktest_case percpu_cases[] = {
	KTEST_CASE(percpu_odd_sizes),
	KTEST_CASE(percpu_request_limits),
	KTEST_CASE(percpu_runtime_chunks_come_and_go),
	KTEST_CASE(percpu_mixed_churn),
	KTEST_CASE(percpu_reserved_region),
	KTEST_CASE(percpu_address_queries),
	{},
};

KTEST_SUITE(percpu, percpu_cases);
