/*
 * What the allocators keep per CPU across a CPU going offline and coming
 * back: the page lists of the dead CPU return to the buddy lists and the
 * others' high marks grow for the CPUs left, and its slab state returns
 * to the caches' nodes so that an emptied cache can be destroyed. Needs
 * at least two online CPUs.
 */
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/mutex.h>
#include <vatok/slab.h>
#include <vatok/smp.h>

#include "internal.h"
#include "page_alloc_ktest.h"
#include "slab.h"

/* An online CPU other than the caller's, or -1. */
static int other_online_cpu(void)
{
	unsigned int cpu, self = (unsigned int)raw_smp_processor_id();
	int found = -1;

	for_each_online_cpu(cpu)
		if (cpu != self && cpu != 0)
			found = (int)cpu;
	return found;
}

/* Runs on the target CPU: pages allocated and freed there stay on its lists. */
static void fill_lists(void *arg)
{
	struct page *pages[8];
	int n = 0;

	for (auto &p : pages) {
		p = alloc_pages(GFP_ATOMIC | __GFP_NOWARN, 0);
		if (p)
			n++;
	}
	for (auto *p : pages)
		if (p)
			__free_pages(p, 0);
	*(int *)arg = n;
}

static int expected_high(struct zone *zone)
{
	int high = (int)(low_wmark_pages(zone) / num_online_cpus());

	return max(high, 4 * zone->pageset_batch);
}

static void page_lists_follow_cpu_hotplug(struct ktest *test)
{
	int cpu = other_online_cpu();
	int filled = 0;

	if (cpu < 0)
		KTEST_SKIP(test, "needs two online CPUs besides the boot CPU");
	KTEST_ASSERT_TRUE(test, page_alloc_ktest_boot_pcps());
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, fill_lists, &filled, 1), 0);
	KTEST_ASSERT_EQ(test, filled, 8);

	bool held = false;
	struct zone *zone;

	for_each_populated_zone(zone) {
		if (READ_ONCE(zone->per_cpu_pageset[cpu].count))
			held = true;
		KTEST_EXPECT_EQ(test, zone->pageset_high, expected_high(zone));
	}
	KTEST_EXPECT_TRUE(test, held);

	KTEST_ASSERT_EQ(test, cpu_down((unsigned int)cpu, CPUHP_OFFLINE), 0);
	for_each_populated_zone(zone) {
		KTEST_EXPECT_EQ(test, READ_ONCE(zone->per_cpu_pageset[cpu].count), 0);
		/* One CPU fewer shares the low watermark. */
		KTEST_EXPECT_EQ(test, zone->pageset_high, expected_high(zone));
	}
	KTEST_EXPECT_TRUE(test, page_alloc_ktest_boot_pcps());

	KTEST_ASSERT_EQ(test, cpu_up((unsigned int)cpu, CPUHP_ONLINE), 0);
	for_each_populated_zone(zone)
		KTEST_EXPECT_EQ(test, zone->pageset_high, expected_high(zone));
	KTEST_EXPECT_TRUE(test, page_alloc_ktest_boot_pcps());
	/* The CPU back online allocates from its lists again. */
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, fill_lists, &filled, 1), 0);
	KTEST_EXPECT_EQ(test, filled, 8);
}

static struct kmem_cache *dead_cpu_cache;

/* A constructor keeps the cache from merging into another. */
static void dead_cpu_ctor(void *obj) {}

static void alloc_and_free_object(void *arg)
{
	void *obj = kmem_cache_alloc(dead_cpu_cache, GFP_ATOMIC);

	*(bool *)arg = obj != nullptr;
	if (obj)
		kmem_cache_free(dead_cpu_cache, obj);
}

static bool cache_listed(struct kmem_cache *s)
{
	struct kmem_cache *c;
	bool found = false;

	mutex_lock(&slab_mutex);
	list_for_each_entry(c, &slab_caches, list)
		if (c == s)
			found = true;
	mutex_unlock(&slab_mutex);
	return found;
}

static void slab_state_of_a_dead_cpu_returns(struct ktest *test)
{
	int cpu = other_online_cpu();
	bool ok = false;

	if (cpu < 0)
		KTEST_SKIP(test, "needs two online CPUs besides the boot CPU");
	dead_cpu_cache = kmem_cache_create("ktest_dead_cpu", 200, 0, 0, dead_cpu_ctor);
	KTEST_ASSERT_NOT_NULL(test, dead_cpu_cache);
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, alloc_and_free_object, &ok, 1), 0);
	KTEST_ASSERT_TRUE(test, ok);
	KTEST_EXPECT_NOT_NULL(test, per_cpu_ptr(dead_cpu_cache->cpu_slab, cpu)->slab);

	KTEST_ASSERT_EQ(test, cpu_down((unsigned int)cpu, CPUHP_OFFLINE), 0);
	KTEST_EXPECT_NULL(test, per_cpu_ptr(dead_cpu_cache->cpu_slab, cpu)->slab);
	KTEST_EXPECT_NULL(test, per_cpu_ptr(dead_cpu_cache->cpu_slab, cpu)->partial);
	/* Empty, so destroying it releases it rather than leaking it on the list. */
	kmem_cache_destroy(dead_cpu_cache);
	KTEST_EXPECT_FALSE(test, cache_listed(dead_cpu_cache));
	KTEST_EXPECT_EQ(test, cpu_up((unsigned int)cpu, CPUHP_ONLINE), 0);
	dead_cpu_cache = nullptr;
}

static struct ktest_case mm_hotplug_cases[] = {
	KTEST_CASE(page_lists_follow_cpu_hotplug),
	KTEST_CASE(slab_state_of_a_dead_cpu_returns),
	{},
};

KTEST_SUITE(mm_hotplug, mm_hotplug_cases);
