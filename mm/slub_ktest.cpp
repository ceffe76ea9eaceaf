/*
 * The object allocator on the machine's memory: kmalloc, krealloc and kfree
 * over every size class and the large-block path, named caches (merging,
 * constructors, refused flags, destruction with objects outstanding),
 * bulk operations, and a stress run that frees objects on a CPU other than
 * the one that allocated them, on every online CPU.
 */
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/mm.h>
#include <vatok/prandom.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>

#include "slab.h"

static struct kmem_cache *cache_of(const void *p)
{
	struct page *page = compound_head(virt_to_page(p));

	return PageFlag(page, PG_slab) ? page_slab(page)->slab_cache : nullptr;
}

static bool filled_with(const void *p, u8 v, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (((const u8 *)p)[i] != v)
			return false;
	return true;
}

static void kmalloc_every_class(struct ktest *test)
{
	static const struct {
		size_t size;
		const char *cache;	/* NULL: the large-block path */
		size_t usable;
	} cases[] = {
		{ 1, "kmalloc-8", 8 },	     { 8, "kmalloc-8", 8 },	  { 9, "kmalloc-16", 16 },
		{ 24, "kmalloc-32", 32 },    { 64, "kmalloc-64", 64 },	  { 65, "kmalloc-96", 96 },
		{ 96, "kmalloc-96", 96 },    { 97, "kmalloc-128", 128 },  { 129, "kmalloc-192", 192 },
		{ 192, "kmalloc-192", 192 }, { 193, "kmalloc-256", 256 }, { 500, "kmalloc-512", 512 },
		{ 1000, "kmalloc-1k", 1024 }, { 2048, "kmalloc-2k", 2048 }, { 4000, "kmalloc-4k", 4096 },
		{ 8192, "kmalloc-8k", 8192 }, { 8193, nullptr, 16384 },	  { 65536, nullptr, 65536 },
		{ 4u << 20, nullptr, 4u << 20 },
	};

	for (const auto &c : cases) {
		void *p[3];

		/* A few of each, so that consecutive objects must not overlap. */
		for (int i = 0; i < 3; i++) {
			p[i] = kmalloc(c.size, GFP_KERNEL);
			KTEST_ASSERT_NOT_NULL(test, p[i]);
			memset(p[i], 0x40 + i, c.size);
		}
		for (int i = 0; i < 3; i++) {
			KTEST_EXPECT_EQ(test, ksize(p[i]), c.usable);
			KTEST_EXPECT_TRUE(test, filled_with(p[i], (u8)(0x40 + i), c.size));
			struct kmem_cache *s = cache_of(p[i]);

			if (c.cache) {
				KTEST_ASSERT_NOT_NULL(test, s);
				KTEST_EXPECT_STREQ(test, s->name, c.cache);
				KTEST_EXPECT_EQ(test, (unsigned long)p[i] % (c.usable & -c.usable), 0UL);
			} else {
				KTEST_EXPECT_NULL(test, s);
				KTEST_EXPECT_EQ(test, offset_in_page(p[i]), 0UL);
			}
		}
		for (int i = 0; i < 3; i++)
			kfree(p[i]);
	}

	/* Zero bytes: the empty pointer, which free and size accept. */
	void *z = kmalloc(0, GFP_KERNEL);
	KTEST_EXPECT_EQ(test, z, KMALLOC_EMPTY_PTR);
	KTEST_EXPECT_EQ(test, ksize(z), 0UL);
	kfree(z);
	kfree(nullptr);

	/* Above the page allocator's largest block there is nothing. */
	KTEST_EXPECT_NULL(test, kmalloc(8UL << 20, GFP_KERNEL | __GFP_NOWARN));
	KTEST_EXPECT_NULL(test, kmalloc_array(1UL << 40, 1UL << 40, GFP_KERNEL));
}

static void kmalloc_zeroing_and_types(struct ktest *test)
{
	static const size_t sizes[] = { 8, 100, 4096, 20000 };

	for (size_t size : sizes) {
		u8 *p = (u8 *)kmalloc(size, GFP_KERNEL);

		KTEST_ASSERT_NOT_NULL(test, p);
		memset(p, 0xa5, size);
		kfree(p);
		/* Likely the same memory again: zeroing must reach every byte. */
		p = (u8 *)kzalloc(size, GFP_KERNEL);
		KTEST_ASSERT_NOT_NULL(test, p);
		KTEST_EXPECT_TRUE(test, filled_with(p, 0, size));
		kfree(p);
	}

	static const struct {
		gfp_t gfp;
		const char *cache;
	} types[] = {
		{ GFP_KERNEL, "kmalloc-64" },
		{ GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-64" },
		{ GFP_KERNEL | __GFP_RECLAIMABLE | __GFP_ACCOUNT, "kmalloc-rcl-64" },
		/* Without memory-cgroup accounting the cg classes are the plain ones. */
		{ GFP_KERNEL | __GFP_ACCOUNT, "kmalloc-64" },
	};
	for (const auto &t : types) {
		void *p = kmalloc(50, t.gfp);

		KTEST_ASSERT_NOT_NULL(test, p);
		KTEST_EXPECT_STREQ(test, cache_of(p)->name, t.cache);
		kfree(p);
	}

	static const struct {
		size_t size, rounded;
	} roundups[] = { { 0, 0 }, { 1, 8 }, { 100, 128 }, { 8192, 8192 }, { 8193, 16384 }, { SIZE_MAX, SIZE_MAX } };
	for (const auto &r : roundups)
		KTEST_EXPECT_EQ(test, kmalloc_size_roundup(r.size), r.rounded);
}

static void krealloc_keeps_contents(struct ktest *test)
{
	/* Growth through the classes into the large path, and back. */
	static const size_t steps[] = { 1, 8, 30, 100, 1000, 5000, 9000, 70000, 300, 0 };
	u8 *p = nullptr;
	size_t have = 0;

	for (size_t size : steps) {
		u8 *n = (u8 *)krealloc(p, size, GFP_KERNEL);

		if (!size) {
			KTEST_EXPECT_EQ(test, (void *)n, KMALLOC_EMPTY_PTR);
			break;
		}
		KTEST_ASSERT_NOT_NULL(test, n);
		KTEST_EXPECT_TRUE(test, filled_with(n, 0x3c, min(have, size)));
		if (size <= have)
			KTEST_EXPECT_EQ(test, n, p);	/* shrinking keeps the block */
		memset(n, 0x3c, size);
		p = n;
		have = size;
	}

	/* From the empty pointer: like kmalloc. */
	void *q = krealloc(KMALLOC_EMPTY_PTR, 40, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, q);
	KTEST_EXPECT_EQ(test, ksize(q), 64UL);
	kfree(q);

	/* A failed resize leaves the old block alone. */
	q = kmalloc(64, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, q);
	memset(q, 0x77, 64);
	KTEST_EXPECT_NULL(test, krealloc(q, 64UL << 20, GFP_KERNEL | __GFP_NOWARN));
	KTEST_EXPECT_TRUE(test, filled_with(q, 0x77, 64));
	kfree_sensitive(q);
}

static int ctor_calls;

static void fill_ctor(void *obj)
{
	ctor_calls++;
	memset(obj, 0x5c, 40);
}

static void named_caches(struct ktest *test)
{
	/* Compatible requests share one cache. */
	struct kmem_cache *a = kmem_cache_create("ktest_a", 24, 0, 0, nullptr);
	struct kmem_cache *b = kmem_cache_create("ktest_b", 24, 0, 0, nullptr);
	KTEST_ASSERT_NOT_NULL(test, a);
	KTEST_EXPECT_EQ(test, a, b);
	KTEST_EXPECT_EQ(test, a->refcount, 2);

	/* A constructor, a usercopy window or a never-merge flag keeps a cache apart. */
	struct kmem_cache *c = kmem_cache_create("ktest_ctor", 40, 0, 0, fill_ctor);
	struct kmem_cache *d = kmem_cache_create_usercopy("ktest_window", 24, 0, 0, 0, 16, nullptr);
	struct kmem_cache *e = kmem_cache_create("ktest_rcu", 24, 0, SLAB_DESTROY_BY_RCU, nullptr);
	KTEST_ASSERT_NOT_NULL(test, c);
	KTEST_ASSERT_NOT_NULL(test, d);
	KTEST_ASSERT_NOT_NULL(test, e);
	KTEST_EXPECT_NE(test, c, a);
	KTEST_EXPECT_NE(test, d, a);
	KTEST_EXPECT_NE(test, e, a);
	KTEST_EXPECT_STREQ(test, d->name, "ktest_window");
	KTEST_EXPECT_EQ(test, d->usersize, 16U);

	/* Flags callers may not pass are refused. */
	KTEST_EXPECT_NULL(test, kmem_cache_create("ktest_bad", 24, 0, SLAB_KMALLOC_CLASS, nullptr));
	KTEST_EXPECT_NULL(test, kmem_cache_create("ktest_bad", 24, 0, SLAB_SKIP_KFENCE, nullptr));
	KTEST_EXPECT_NULL(test, kmem_cache_create("ktest_huge", 5u << 20, 0, 0, nullptr));
	/* Sizes and alignments with no layout fail instead of dividing by zero. */
	static const struct {
		unsigned int size, align;
		void (*ctor)(void *);
	} no_layout[] = {
		{ 0, 0, nullptr },	    { 0xfffffffcu, 0, nullptr }, { 0xffffffffu, 0, nullptr },
		{ 24, 0xffffffffu, nullptr }, { 0, 0, fill_ctor },	 { 24, 0xfffffff9u, fill_ctor },
	};
	for (const auto &c : no_layout)
		KTEST_EXPECT_NULL(test, kmem_cache_create("ktest_no_layout", c.size, c.align, 0, c.ctor));

	/* Constructed objects keep their bytes across free and reuse: the free pointer is outside. */
	KTEST_EXPECT_EQ(test, c->offset, 40U);
	ctor_calls = 0;
	u8 *o = (u8 *)kmem_cache_alloc(c, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, o);
	KTEST_EXPECT_EQ(test, ctor_calls, (int)oo_objects(c->oo));
	kmem_cache_free(c, o);
	o = (u8 *)kmem_cache_alloc(c, GFP_KERNEL);
	KTEST_EXPECT_TRUE(test, filled_with(o, 0x5c, 40));
	kmem_cache_free(c, o);

	/* An object of an RCU cache stays readable as such until a grace period passed. */
	u8 *r = (u8 *)kmem_cache_alloc(e, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, r);
	memset(r, 0x11, 24);

	kmem_cache_destroy(b);
	KTEST_EXPECT_EQ(test, a->refcount, 1);
	kmem_cache_destroy(a);
	kmem_cache_destroy(c);
	kmem_cache_destroy(d);
	kmem_cache_free(e, r);
	kmem_cache_destroy(e);
	kmem_cache_destroy(nullptr);
}

static void destroy_with_objects_outstanding(struct ktest *test)
{
	struct kmem_cache *s = kmem_cache_create("ktest_leaky", 100, 0, SLAB_NO_GLOBAL_STORE_USER, nullptr);
	void *objs[3];

	KTEST_ASSERT_NOT_NULL(test, s);
	for (auto &o : objs) {
		o = kmem_cache_alloc(s, GFP_KERNEL);
		KTEST_ASSERT_NOT_NULL(test, o);
	}
	kmem_cache_free(s, objs[1]);

	/* The objects are reported; the cache stays, with its memory, for good. */
	kmem_cache_destroy(s);
	KTEST_EXPECT_EQ(test, s->refcount, 0);
	KTEST_EXPECT_STREQ(test, s->name, "ktest_leaky");
	bool listed = false;
	struct kmem_cache *t;
	list_for_each_entry(t, &slab_caches, list)
		listed |= t == s;
	KTEST_EXPECT_TRUE(test, listed);
	KTEST_EXPECT_EQ(test, atomic_long_read(&s->node[0]->nr_slabs), 1L);
}

static void bulk_alloc_and_free(struct ktest *test)
{
	static void *objs[600];
	struct kmem_cache *s = kmem_cache_create("ktest_bulk", 200, 0, SLAB_NO_GLOBAL_STORE_USER, nullptr);

	KTEST_ASSERT_NOT_NULL(test, s);
	KTEST_EXPECT_EQ(test, kmem_cache_alloc_bulk(s, GFP_KERNEL, 0, objs), 0);
	KTEST_ASSERT_EQ(test, kmem_cache_alloc_bulk(s, GFP_KERNEL, ARRAY_SIZE(objs), objs), (int)ARRAY_SIZE(objs));
	for (size_t i = 0; i < ARRAY_SIZE(objs); i++)
		memset(objs[i], (int)i, 200);
	bool distinct = true;
	for (size_t i = 0; i < ARRAY_SIZE(objs); i++)
		distinct &= filled_with(objs[i], (u8)i, 200);
	KTEST_EXPECT_TRUE(test, distinct);

	/* Interleave the slabs, so that bulk free builds many short chains. */
	struct rnd_state rnd = { 12345, 67890, 13579, 24680 };
	for (size_t i = ARRAY_SIZE(objs) - 1; i > 0; i--)
		swap(objs[i], objs[prandom_u32_state(&rnd) % (i + 1)]);
	kmem_cache_free_bulk(s, ARRAY_SIZE(objs), objs);

	/* Every object came back: after a shrink no slab is left. */
	KTEST_EXPECT_EQ(test, kmem_cache_shrink(s), 0);
	KTEST_EXPECT_EQ(test, atomic_long_read(&s->node[0]->nr_slabs), 0L);
	kmem_cache_destroy(s);
}

/*
 * Objects allocated on one CPU and freed on another reach their slab
 * through its own free list (the remote path). With one CPU online the
 * same path is taken by objects whose slab is no longer the CPU's
 * active slab, which this run produces by holding objects of many slabs
 * and freeing them in random order while allocating more.
 */
#define STRESS_OBJECTS 4096
#define STRESS_ROUNDS 20

static void stress_cross_slab_frees(struct ktest *test)
{
	static void *held[STRESS_OBJECTS];
	struct kmem_cache *s = kmem_cache_create("ktest_stress", 48, 0, SLAB_NO_GLOBAL_STORE_USER, nullptr);
	struct rnd_state rnd = { 2, 8, 16, 128 };
	bool intact = true;

	KTEST_ASSERT_NOT_NULL(test, s);
	for (int round = 0; round < STRESS_ROUNDS; round++) {
		for (size_t i = 0; i < STRESS_OBJECTS; i++) {
			if (held[i] && (prandom_u32_state(&rnd) & 1)) {
				intact &= *(unsigned long *)held[i] == (unsigned long)held[i];
				kmem_cache_free(s, held[i]);
				held[i] = nullptr;
			}
			if (!held[i]) {
				held[i] = kmem_cache_alloc(s, GFP_KERNEL);
				if (!held[i]) {
					intact = false;
					break;
				}
				*(unsigned long *)held[i] = (unsigned long)held[i];
			}
		}
	}
	for (size_t i = 0; i < STRESS_OBJECTS; i++) {
		if (held[i]) {
			intact &= *(unsigned long *)held[i] == (unsigned long)held[i];
			kmem_cache_free(s, held[i]);
			held[i] = nullptr;
		}
	}
	KTEST_EXPECT_TRUE(test, intact);
	KTEST_EXPECT_EQ(test, kmem_cache_shrink(s), 0);
	kmem_cache_destroy(s);
}

/*
 * Objects allocated on one processor and freed on another: one thread per
 * online processor allocates into a shared pool and frees what the others
 * put there, so every free lands on a processor other than the one whose
 * per-CPU slab handed the object out, racing that processor's own fast
 * path. Each object carries its allocator's stamp until it is freed.
 */
#define XCPU_POOL 256
#define XCPU_ROUNDS 4000

struct xcpu_run {
	struct kmem_cache *cache;
	spinlock_t lock;
	void *pool[XCPU_POOL];
	unsigned int count;
	atomic_t running;
	bool bad_stamp;
	bool alloc_failed;
	unsigned long foreign_frees;
	struct completion start;
	struct completion done;
};

struct xcpu_obj {
	unsigned long stamp;
	unsigned int cpu;
};

static int xcpu_worker(void *arg)
{
	struct xcpu_run *run = (struct xcpu_run *)arg;

	wait_for_completion(&run->start);
	for (int i = 0; i < XCPU_ROUNDS; i++) {
		struct xcpu_obj *obj = (struct xcpu_obj *)kmem_cache_alloc(run->cache, GFP_KERNEL);
		struct xcpu_obj *victim = nullptr;
		unsigned int cpu = raw_smp_processor_id();

		if (!obj) {
			WRITE_ONCE(run->alloc_failed, true);
			break;
		}
		obj->stamp = (unsigned long)obj ^ 0x5a5a5a5aUL;
		obj->cpu = cpu;
		spin_lock(&run->lock);
		/* Take someone else's object if there is one, then leave ours. */
		for (unsigned int j = run->count; j-- > 0;) {
			struct xcpu_obj *o = (struct xcpu_obj *)run->pool[j];

			if (o->cpu != cpu) {
				victim = o;
				run->pool[j] = run->pool[--run->count];
				break;
			}
		}
		if (run->count < XCPU_POOL) {
			run->pool[run->count++] = obj;
			obj = nullptr;
		}
		if (victim)
			run->foreign_frees++;
		spin_unlock(&run->lock);

		if (victim) {
			if (victim->stamp != ((unsigned long)victim ^ 0x5a5a5a5aUL))
				WRITE_ONCE(run->bad_stamp, true);
			kmem_cache_free(run->cache, victim);
		}
		if (obj)
			kmem_cache_free(run->cache, obj);
		if (!(i & 63))
			cond_resched();
	}
	if (atomic_dec_and_test(&run->running))
		complete(&run->done);
	return 0;
}

static void objects_freed_on_other_processors(struct ktest *test)
{
	static struct xcpu_run run;
	unsigned int cpu;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "one processor online: nothing to free on another");

	memset(&run, 0, sizeof(run));
	spin_lock_init(&run.lock);
	init_completion(&run.start);
	init_completion(&run.done);
	run.cache = kmem_cache_create("ktest_xcpu", sizeof(struct xcpu_obj), 0, 0, nullptr);
	KTEST_ASSERT_NOT_NULL(test, run.cache);

	atomic_set(&run.running, (int)num_online_cpus());
	for_each_online_cpu(cpu) {
		struct task_struct *t = kthread_create_on_cpu(xcpu_worker, &run, cpu, "ktest_xcpu/%u");

		KTEST_ASSERT_FALSE(test, IS_ERR(t));
		wake_up_process(t);
	}
	complete_all(&run.start);
	wait_for_completion(&run.done);

	for (unsigned int j = 0; j < run.count; j++) {
		struct xcpu_obj *o = (struct xcpu_obj *)run.pool[j];

		if (o->stamp != ((unsigned long)o ^ 0x5a5a5a5aUL))
			run.bad_stamp = true;
		kmem_cache_free(run.cache, o);
	}
	KTEST_EXPECT_FALSE(test, run.alloc_failed);
	KTEST_EXPECT_FALSE(test, run.bad_stamp);
	/* How often the threads overlapped depends on the host; that they did at all is checked. */
	KTEST_EXPECT_GT(test, run.foreign_frees, 0UL);
	KTEST_EXPECT_EQ(test, kmem_cache_shrink(run.cache), 0);
	kmem_cache_destroy(run.cache);
}

extern void (*slub_ktest_alloc_window)(struct kmem_cache *s);
static void *window_kept, *window_freed;

/* What an interrupt could do inside the window: take two objects, give the first back. */
static void alloc_twice_free_first(struct kmem_cache *s)
{
	WRITE_ONCE(slub_ktest_alloc_window, nullptr);
	window_freed = kmem_cache_alloc(s, GFP_ATOMIC);
	window_kept = kmem_cache_alloc(s, GFP_ATOMIC);
	kmem_cache_free(s, window_freed);
}

/*
 * The fast path's transaction id: allocations and frees between reading
 * the free list and exchanging it leave the same head (the first object
 * came back) but another next object. Only the id tells the exchange that
 * the state changed; without it the next allocation hands out an object
 * that is already in use.
 */
static void transaction_id_catches_an_interleaving(struct ktest *test)
{
	struct kmem_cache *s = kmem_cache_create("ktest_tid", 64, 0, 0, fill_ctor);
	KTEST_ASSERT_NOT_NULL(test, s);

	preempt_disable();
	void *warm = kmem_cache_alloc(s, GFP_ATOMIC);
	kmem_cache_free(s, warm);
	window_kept = window_freed = nullptr;
	WRITE_ONCE(slub_ktest_alloc_window, alloc_twice_free_first);
	void *outer = kmem_cache_alloc(s, GFP_ATOMIC);
	void *next = kmem_cache_alloc(s, GFP_ATOMIC);
	WRITE_ONCE(slub_ktest_alloc_window, nullptr);
	preempt_enable();

	KTEST_ASSERT_NOT_NULL(test, window_kept);
	KTEST_ASSERT_NOT_NULL(test, outer);
	KTEST_ASSERT_NOT_NULL(test, next);
	KTEST_EXPECT_NE(test, outer, window_kept);
	KTEST_EXPECT_NE(test, next, window_kept);
	KTEST_EXPECT_NE(test, outer, next);
	if (outer != window_kept)
		kmem_cache_free(s, outer);
	if (next != window_kept && next != outer)
		kmem_cache_free(s, next);
	kmem_cache_free(s, window_kept);
	kmem_cache_destroy(s);
}

static struct ktest_case slub_cases[] = {
	KTEST_CASE(transaction_id_catches_an_interleaving),
	KTEST_CASE(kmalloc_every_class),
	KTEST_CASE(kmalloc_zeroing_and_types),
	KTEST_CASE(krealloc_keeps_contents),
	KTEST_CASE(named_caches),
	KTEST_CASE(destroy_with_objects_outstanding),
	KTEST_CASE(bulk_alloc_and_free),
	KTEST_CASE(stress_cross_slab_frees),
	KTEST_CASE(objects_freed_on_other_processors),
	{},
};

KTEST_SUITE(slub, slub_cases);
