/*
 * Cycle counts of the object allocator, each beside an empty loop of the
 * same count in the same boot: kmalloc/kfree pairs on the per-CPU fast
 * path for 8, 64, 512 and 4,096 bytes, and frees that reach a slab that is
 * not this CPU's active one (what a free on another CPU takes: the
 * slab's own free list, updated by double-word exchange), and
 * vmalloc/vfree pairs of 64 KiB (pages, page tables and address space,
 * with the lazy purge of freed ranges counted in). `make bench`
 * runs it in the boot of the page allocator's benchmark and prints them.
 */
#include <asm/tsc.h>
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/ktest_bench.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/sprintf.h>
#include <vatok/vmalloc.h>

#include "slab.h"

#define PAIRS 20000
#define REMOTE_OBJECTS 4096
#define VMALLOC_PAIRS 2000

/* Objects allocated by a thread on one CPU, then freed by a thread on another, which times the frees. */
struct cross_free {
	struct kmem_cache *s;
	void **objs;
	unsigned int n;
	bool ok;
	u64 cycles;
	struct completion done;
};

static int cross_alloc_fn(void *arg)
{
	struct cross_free *cf = (struct cross_free *)arg;

	for (unsigned int i = 0; i < cf->n; i++) {
		cf->objs[i] = kmem_cache_alloc(cf->s, GFP_KERNEL);
		if (!cf->objs[i])
			cf->ok = false;
	}
	complete(&cf->done);
	return 0;
}

static int cross_free_fn(void *arg)
{
	struct cross_free *cf = (struct cross_free *)arg;
	u64 t0 = rdtsc();

	for (unsigned int i = 0; i < cf->n; i++)
		kmem_cache_free(cf->s, cf->objs[i]);
	cf->cycles += rdtsc() - t0;
	complete(&cf->done);
	return 0;
}

static void run_on(struct cross_free *cf, int (*fn)(void *), unsigned int cpu)
{
	reinit_completion(&cf->done);
	struct task_struct *t = kthread_create_on_cpu(fn, cf, cpu, "slab-bench/%u");

	if (IS_ERR(t)) {
		cf->ok = false;
		return;
	}
	wake_up_process(t);
	wait_for_completion(&cf->done);
}

static u64 kmalloc_pairs(size_t size, unsigned long n, bool *ok)
{
	u64 t0 = rdtsc();

	for (unsigned long i = 0; i < n; i++) {
		void *p = kmalloc(size, GFP_KERNEL);

		if (!p) {
			*ok = false;
			break;
		}
		asm volatile("" : : "r"(p) : "memory");
		kfree(p);
	}
	return *ok ? rdtsc() - t0 : 0;
}

static void fast_path_and_remote_frees(struct ktest *test)
{
	static void *objs[REMOTE_OBJECTS];
	static const size_t sizes[] = { 8, 64, 512, 4096 };
	bool ok = true;

	for (size_t size : sizes) {
		char what[40];

		kmalloc_pairs(size, 1000, &ok); /* warm the CPU slab */
		snprintf(what, sizeof(what), "kmalloc/kfree %zu bytes", size);
		KTEST_EXPECT_TRUE(test, ktest_bench_figure("slab-bench", what, PAIRS, 1, [&](unsigned long n) {
			return kmalloc_pairs(size, n, &ok);
		}));
	}

	/*
	 * Objects of many slabs, freed after the CPU moved on to a newer
	 * slab: all but the last slab's frees take the remote path.
	 */
	struct kmem_cache *s = kmem_cache_create("slab_bench", 64, 0, 0, nullptr);
	KTEST_ASSERT_NOT_NULL(test, s);
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("slab-bench", "free to another CPU's slab", REMOTE_OBJECTS, 1,
						   [&](unsigned long n) {
							   u64 ticks = 0;

							   for (unsigned long done = 0; done < n && ok;) {
								   unsigned long k = min(n - done, (unsigned long)REMOTE_OBJECTS);

								   for (unsigned long i = 0; i < k; i++) {
									   objs[i] = kmem_cache_alloc(s, GFP_KERNEL);
									   if (!objs[i])
										   ok = false;
								   }
								   if (!ok)
									   break;
								   u64 t0 = rdtsc();
								   for (unsigned long i = 0; i < k; i++)
									   kmem_cache_free(s, objs[i]);
								   ticks += rdtsc() - t0;
								   done += k;
							   }
							   return ok ? ticks : 0;
						   }));
	kmem_cache_destroy(s);

	/* With a second processor: objects it allocated, freed here. */
	unsigned int here = raw_smp_processor_id(), there = cpumask_next(here, cpu_online_mask);
	if (there >= nr_cpu_ids)
		there = cpumask_first(cpu_online_mask);
	if (there != here) {
		struct cross_free cf = {};

		cf.s = kmem_cache_create("slab_bench_x", 64, 0, 0, nullptr);
		cf.objs = objs;
		cf.ok = cf.s != nullptr;
		init_completion(&cf.done);
		KTEST_EXPECT_TRUE(test, cf.ok && ktest_bench_figure("slab-bench", "free of another CPU's object",
								    REMOTE_OBJECTS, 1, [&](unsigned long n) {
									    cf.cycles = 0;
									    for (unsigned long done = 0; done < n && cf.ok;) {
										    cf.n = (unsigned int)min(
											    n - done, (unsigned long)REMOTE_OBJECTS);
										    run_on(&cf, cross_alloc_fn, there);
										    if (cf.ok)
											    run_on(&cf, cross_free_fn, here);
										    done += cf.n;
									    }
									    return cf.ok ? cf.cycles : 0;
								    }));
		if (cf.s)
			kmem_cache_destroy(cf.s);
	}

	KTEST_EXPECT_TRUE(test, ktest_bench_figure("slab-bench", "vmalloc/vfree 64 KiB", VMALLOC_PAIRS, 1,
						   [&](unsigned long n) {
							   u64 t0 = rdtsc();

							   for (unsigned long i = 0; i < n && ok; i++) {
								   void *p = vmalloc(64 * 1024);

								   if (!p) {
									   ok = false;
									   break;
								   }
								   asm volatile("" : : "r"(p) : "memory");
								   vfree(p);
							   }
							   return ok ? rdtsc() - t0 : 0;
						   }));
	KTEST_EXPECT_TRUE(test, ok);
}

static struct ktest_case slab_bench_cases[] = {
	KTEST_CASE(fast_path_and_remote_frees),
	{},
};

KTEST_SUITE(slab_bench, slab_bench_cases);
