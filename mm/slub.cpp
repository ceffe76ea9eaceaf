/*
 * SLUB: the object allocator behind every object cache and kmalloc.
 *
 * A cache carves slabs (runs of contiguous pages) into equal slots. Each
 * CPU owns at most one active ("frozen") slab per cache, whose objects it
 * hands out through a private free list, plus a short chain of frozen
 * partial slabs; each node keeps the unfrozen partial slabs on a list
 * under a spin lock. Free objects are chained through an encoded free
 * pointer stored inside them.
 *
 * The fast paths touch only this CPU's kmem_cache_cpu and replace its
 * (freelist, tid) pair with one 16-byte compare-exchange, without locks
 * or interrupt disabling: an interrupt that allocates or frees on this
 * CPU advances tid, so the interrupted exchange fails and retries. Kernel
 * code is not preempted, so a task stays on its CPU between reading the
 * record and the exchange. Slow paths disable interrupts while they
 * change the CPU's slab, partial chain or free list; a slab's own
 * (freelist, counters) pair changes only by double-word updates, and node
 * lists only under list_lock (taken before a slab's bit lock).
 *
 * The checking paths of debugged caches are not built: a cache asked for
 * debug flags runs the normal paths with those flags dropped.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/log2.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/mutex.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/workqueue.h>
#include <vatok/ratelimit.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/debug.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/stdarg.h>
#include <vatok/string.h>

#include "internal.h"
#include "slab.h"

/* Where a slab goes on its node's partial list. */
enum { DEACTIVATE_TO_HEAD, DEACTIVATE_TO_TAIL };

/* The counters word of a slab, for building new values. */
union slab_counters {
	unsigned long counters;
	struct {
		unsigned inuse : 16;
		unsigned objects : 15;
		unsigned frozen : 1;
	};
};
static_assert(sizeof(union slab_counters) == sizeof(unsigned long), "one word");

struct partial_context {
	struct slab **slab;
	gfp_t flags;
	unsigned int orig_size;
};

/* Cache of the caches, and of node structures: boot copies until bootstrap. */
struct kmem_cache *kmem_cache;
static struct kmem_cache *kmem_cache_node;

/* Whether this processor has the 16-byte compare-exchange. */
static bool slub_has_cx16;

/*
 * Nodes with node structures: node 0 only, until the NUMA set-up names the
 * nodes with normal memory.
 */
static inline unsigned int slub_nr_nodes(void)
{
	return 1;
}

static inline bool slab_node_usable(int node)
{
	return node >= 0 && (unsigned int)node < slub_nr_nodes();
}

static inline struct kmem_cache_node *get_node(struct kmem_cache *s, int node)
{
	return s->node[node];
}

#define for_each_kmem_cache_node(s, __node, __n)                               \
	for (__node = 0; __node < (int)slub_nr_nodes(); __node++)              \
		if (((__n) = get_node(s, __node)) != nullptr)

/* Processors the order search sizes slabs for. */
static unsigned int slub_nr_cpus(void)
{
	return pcp_possible_cpus();
}

unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size)
{
	unsigned int line = (unsigned int)boot_cpu_data.x86_cache_alignment;

	return calculate_alignment_for(flags, align, size, line ? line : 64);
}

int calculate_sizes(struct kmem_cache *s)
{
	return calculate_sizes_for(s, slub_nr_cpus());
}

/* ---- slabs and pages ---- */

static inline struct slab *virt_to_slab(const void *addr)
{
	struct page *page = compound_head(virt_to_page(addr));

	if (!PageFlag(page, PG_slab))
		return nullptr;
	return page_slab(page);
}

static inline void *slab_address(const struct slab *slab)
{
	return page_address(slab_page((struct slab *)slab));
}

static inline unsigned int slab_order(const struct slab *slab)
{
	return compound_order(slab_page((struct slab *)slab));
}

static inline int slab_nid(const struct slab *slab)
{
	return page_to_nid(slab_page((struct slab *)slab));
}

/* The active flag marks a slab made from emergency reserves. */
static inline bool slab_test_pfmemalloc(const struct slab *slab)
{
	return slab->__page_flags & (1UL << PG_active);
}

static inline bool gfp_pfmemalloc_allowed(gfp_t gfp)
{
	return (gfp & __GFP_MEMALLOC) && !(gfp & __GFP_NOMEMALLOC);
}

static inline bool pfmemalloc_match(const struct slab *slab, gfp_t gfpflags)
{
	if (unlikely(slab_test_pfmemalloc(slab)))
		return gfp_pfmemalloc_allowed(gfpflags);
	return true;
}

static inline bool node_match(const struct slab *slab, int node)
{
	return node == NUMA_NO_NODE || slab_nid(slab) == node;
}

static inline void *fixup_red_left(struct kmem_cache *s, void *p)
{
	return (char *)p + s->red_left_pad;
}

void set_freepointer(struct kmem_cache *s, void *object, void *fp)
{
	unsigned long freeptr_addr = (unsigned long)object + s->offset;

	/* An object that would point at itself was freed twice in a row. */
	BUG_ON(object == fp);
	*(unsigned long *)freeptr_addr = freelist_ptr_encode(s->random, fp, freeptr_addr);
}

static inline unsigned long next_tid(unsigned long tid)
{
	return tid + 1;
}

/* ---- double-word updates ---- */

static __always_inline bool cmpxchg16b_local(unsigned __int128 *ptr, unsigned __int128 old, unsigned __int128 new_)
{
	u64 lo = (u64)old, hi = (u64)(old >> 64);
	bool ok;

	asm volatile("lock cmpxchg16b %[m]"
		     : "=@ccz"(ok), [m] "+m"(*ptr), "+a"(lo), "+d"(hi)
		     : "b"((u64)new_), "c"((u64)(new_ >> 64))
		     : "memory");
	return ok;
}

/*
 * Replaces this CPU's (freelist, tid) when both still hold the values
 * read: one compare-exchange on the current CPU's copy through GS, which
 * an interrupt cannot split. Without the instruction, the same with
 * interrupts off.
 */
static __always_inline bool this_cpu_cmpxchg_freelist(struct kmem_cache *s, void *old_fl, unsigned long old_tid,
						      void *new_fl, unsigned long new_tid)
{
	u64 lo = (u64)old_fl, hi = old_tid;
	bool ok;

	if (likely(slub_has_cx16)) {
		unsigned __int128 *off = (unsigned __int128 *)((unsigned long)&s->cpu_slab->freelist_tid -
							      (unsigned long)__per_cpu_start);

		asm volatile("cmpxchg16b %%gs:%[m]"
			     : "=@ccz"(ok), [m] "+m"(*off), "+a"(lo), "+d"(hi)
			     : "b"((u64)new_fl), "c"((u64)new_tid)
			     : "memory");
		return ok;
	}

	unsigned long flags = native_irq_save();
	struct kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);

	ok = c->freelist == old_fl && c->tid == old_tid;
	if (ok) {
		c->freelist = new_fl;
		c->tid = new_tid;
	}
	native_irq_restore(flags);
	return ok;
}

static __always_inline void slab_lock(struct slab *slab)
{
	while (__atomic_fetch_or(&slab->__page_flags, 1UL << PG_locked, __ATOMIC_ACQUIRE) & (1UL << PG_locked))
		cpu_relax();
}

static __always_inline void slab_unlock(struct slab *slab)
{
	__atomic_fetch_and(&slab->__page_flags, ~(1UL << PG_locked), __ATOMIC_RELEASE);
}

static inline unsigned __int128 pack_fc(void *freelist, unsigned long counters)
{
	return (unsigned __int128)(unsigned long)freelist | ((unsigned __int128)counters << 64);
}

/* Interrupts are off: with the bit lock an interrupt must not spin on it. */
static inline bool __cmpxchg_double_slab(struct kmem_cache *s, struct slab *slab, void *freelist_old,
					 unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE) {
		if (cmpxchg16b_local(&slab->freelist_counters, pack_fc(freelist_old, counters_old),
				     pack_fc(freelist_new, counters_new)))
			return true;
	} else {
		slab_lock(slab);
		if (slab->freelist == freelist_old && slab->counters == counters_old) {
			slab->freelist = freelist_new;
			slab->counters = counters_new;
			slab_unlock(slab);
			return true;
		}
		slab_unlock(slab);
	}
	cpu_relax();
	return false;
}

static inline bool cmpxchg_double_slab(struct kmem_cache *s, struct slab *slab, void *freelist_old,
				       unsigned long counters_old, void *freelist_new, unsigned long counters_new)
{
	if (s->flags & SLAB_CMPXCHG_DOUBLE)
		return __cmpxchg_double_slab(s, slab, freelist_old, counters_old, freelist_new, counters_new);

	unsigned long flags = native_irq_save();
	bool ok = __cmpxchg_double_slab(s, slab, freelist_old, counters_old, freelist_new, counters_new);

	native_irq_restore(flags);
	return ok;
}

/* ---- node lists and counts ---- */

static inline void add_partial(struct kmem_cache_node *n, struct slab *slab, int tail)
{
	n->nr_partial++;
	if (tail == DEACTIVATE_TO_TAIL)
		list_add_tail(&slab->slab_list, &n->partial);
	else
		list_add(&slab->slab_list, &n->partial);
}

static inline void remove_partial(struct kmem_cache_node *n, struct slab *slab)
{
	list_del(&slab->slab_list);
	n->nr_partial--;
}

static inline void inc_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	/* The node structure of the node-structure cache does not exist yet at boot. */
	if (likely(n)) {
		atomic_long_inc(&n->nr_slabs);
		atomic_long_add(objects, &n->total_objects);
	}
}

static inline void dec_slabs_node(struct kmem_cache *s, int node, int objects)
{
	struct kmem_cache_node *n = get_node(s, node);

	atomic_long_dec(&n->nr_slabs);
	atomic_long_sub(objects, &n->total_objects);
}

static void init_kmem_cache_node(struct kmem_cache_node *n)
{
	n->nr_partial = 0;
	spin_lock_init(&n->list_lock);
	INIT_LIST_HEAD(&n->partial);
	atomic_long_set(&n->nr_slabs, 0);
	atomic_long_set(&n->total_objects, 0);
	INIT_LIST_HEAD(&n->full);
}

/* ---- new slabs ---- */

static void *setup_object(struct kmem_cache *s, void *object)
{
	if (unlikely(s->ctor))
		s->ctor(object);
	return object;
}

static struct slab *alloc_slab_page(gfp_t flags, int node, struct kmem_cache_order_objects oo)
{
	unsigned int order = oo_order(oo);
	struct page *page;

	if (node == NUMA_NO_NODE)
		page = alloc_pages(flags, order);
	else
		page = __alloc_pages(flags, order, node, nullptr);
	if (!page)
		return nullptr;

	/* The page allocator marks blocks taken from the reserves in the first list word. */
	bool pfmemalloc = (unsigned long)page->lru.next & 2;
	struct slab *slab = page_slab(page);

	slab->__page_flags |= 1UL << PG_slab;
	if (pfmemalloc)
		slab->__page_flags |= 1UL << PG_active;
	return slab;
}

/*
 * Links the slots in the cache's random order from a random start; slots
 * past the end of a minimum-order slab are skipped.
 */
static bool shuffle_freelist(struct kmem_cache *s, struct slab *slab)
{
	unsigned int freelist_count = oo_objects(s->oo);
	unsigned long page_limit = (unsigned long)slab->objects * s->size;
	char *start;
	void *cur, *next;
	unsigned int pos, count;

	if (slab->objects < 2 || !s->random_seq)
		return false;

	start = (char *)fixup_red_left(s, slab_address(slab));
	pos = get_random_u32_below(freelist_count);

	auto next_slot = [&]() -> void * {
		unsigned long idx;

		do {
			idx = s->random_seq[pos];
			if (++pos >= freelist_count)
				pos = 0;
		} while (unlikely(idx >= page_limit));
		return start + idx;
	};

	cur = setup_object(s, next_slot());
	slab->freelist = cur;
	for (count = 1; count < slab->objects; count++) {
		next = setup_object(s, next_slot());
		set_freepointer(s, cur, next);
		cur = next;
	}
	set_freepointer(s, cur, nullptr);
	return true;
}

static struct slab *allocate_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	struct kmem_cache_order_objects oo = s->oo;
	gfp_t alloc_gfp;
	struct slab *slab;

	/* The preferred order never stalls in reclaim or touches the reserves. */
	alloc_gfp = (flags | __GFP_NOWARN | __GFP_NORETRY) & ~__GFP_NOFAIL;
	if ((alloc_gfp & __GFP_DIRECT_RECLAIM) && oo_order(oo) > oo_order(s->min))
		alloc_gfp = (alloc_gfp | __GFP_NOMEMALLOC) & ~__GFP_RECLAIM;

	slab = alloc_slab_page(alloc_gfp, node, oo);
	if (unlikely(!slab)) {
		oo = s->min;
		slab = alloc_slab_page(flags, node, oo);
		if (unlikely(!slab))
			return nullptr;
	}

	slab->objects = oo_objects(oo) & 0x7fff;
	slab->inuse = 0;
	slab->frozen = 0;
	slab->slab_cache = s;

	if (!shuffle_freelist(s, slab)) {
		char *start = (char *)fixup_red_left(s, slab_address(slab));
		char *p = (char *)setup_object(s, start);

		slab->freelist = p;
		for (unsigned int idx = 0; idx + 1 < slab->objects; idx++) {
			char *next = (char *)setup_object(s, p + s->size);

			set_freepointer(s, p, next);
			p = next;
		}
		set_freepointer(s, p, nullptr);
	}
	return slab;
}

/* Bits a slab request must not carry: DMA32, HIGHMEM and the bits above the valid range. */
#define GFP_SLAB_BUG_MASK 0xf8000006u
/* Reclaim-behaviour and placement bits a slab request passes on. */
#define GFP_SLAB_PASS_MASK 0x3beee0u

static struct slab *new_slab(struct kmem_cache *s, gfp_t flags, int node)
{
	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	WARN_ON_ONCE(s->ctor && (flags & __GFP_ZERO));
	return allocate_slab(s, ((flags & GFP_SLAB_PASS_MASK) & gfp_allowed_mask) | s->allocflags, node);
}

static void __free_slab(struct kmem_cache *s, struct slab *slab)
{
	struct page *page = slab_page(slab);
	unsigned int order = slab_order(slab);

	slab->__page_flags &= ~(1UL << PG_active | 1UL << PG_slab);
	page->mapping = nullptr;
	page->index = 0;
	page->private_ = 0;
	__free_pages(page, order);
}

static void rcu_free_slab(struct callback_head *h)
{
	struct slab *slab = container_of(h, struct slab, callback_head);

	__free_slab(slab->slab_cache, slab);
}

/* Uncounts a slab on its node and gives its pages back (after a grace period for RCU caches). */
static void discard_slab(struct kmem_cache *s, struct slab *slab)
{
	dec_slabs_node(s, slab_nid(slab), slab->objects);
	if (unlikely(s->flags & SLAB_DESTROY_BY_RCU))
		call_rcu(&slab->callback_head, rcu_free_slab);
	else
		__free_slab(s, slab);
}

static void slab_out_of_memory(struct kmem_cache *s, gfp_t gfpflags, int nid)
{
	static DEFINE_RATELIMIT_STATE(slub_oom_rs, 5 * 250, 10);
	struct kmem_cache_node *n;
	int node;

	if ((gfpflags & __GFP_NOWARN) || !__ratelimit(&slub_oom_rs))
		return;

	pr_warn("SLUB: Unable to allocate memory on node %d, gfp=%#x\n", nid, gfpflags);
	pr_warn("  cache: %s, object size: %u, buffer size: %u, default order: %u, min order: %u\n", s->name,
		s->object_size, s->size, oo_order(s->oo), oo_order(s->min));
	if (oo_order(s->min) > (unsigned int)order_base_2(DIV_ROUND_UP(s->object_size, PAGE_SIZE)))
		pr_warn("  %s debugging increased min order, use slub_debug=O to disable.\n", s->name);

	for_each_kmem_cache_node(s, node, n) {
		unsigned long nr_free = 0;
		struct slab *slab;
		unsigned long flags;

		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry(slab, &n->partial, slab_list)
			nr_free += slab->objects - slab->inuse;
		spin_unlock_irqrestore(&n->list_lock, flags);
		pr_warn("  node %d: slabs: %ld, objs: %ld, free: %ld\n", node, (long)atomic_long_read(&n->nr_slabs),
			(long)atomic_long_read(&n->total_objects), (long)nr_free);
	}
}

/* ---- per-CPU partial chains and deactivation ---- */

static void __unfreeze_partials(struct kmem_cache *s, struct slab *partial_slab)
{
	struct kmem_cache_node *n = nullptr, *n2;
	struct slab *slab, *slab_to_discard = nullptr;
	unsigned long flags = 0;

	while (partial_slab) {
		union slab_counters old_c, new_c;
		void *old_fl;

		slab = partial_slab;
		partial_slab = slab->next;

		n2 = get_node(s, slab_nid(slab));
		if (n != n2) {
			if (n)
				spin_unlock_irqrestore(&n->list_lock, flags);
			n = n2;
			spin_lock_irqsave(&n->list_lock, flags);
		}

		do {
			old_fl = READ_ONCE(slab->freelist);
			old_c.counters = READ_ONCE(slab->counters);
			new_c.counters = old_c.counters;
			new_c.frozen = 0;
		} while (!__cmpxchg_double_slab(s, slab, old_fl, old_c.counters, old_fl, new_c.counters));

		if (unlikely(!new_c.inuse && n->nr_partial >= s->min_partial)) {
			slab->next = slab_to_discard;
			slab_to_discard = slab;
		} else {
			add_partial(n, slab, DEACTIVATE_TO_TAIL);
		}
	}
	if (n)
		spin_unlock_irqrestore(&n->list_lock, flags);

	while (slab_to_discard) {
		slab = slab_to_discard;
		slab_to_discard = slab_to_discard->next;
		discard_slab(s, slab);
	}
}

/* Pushes a frozen slab on this CPU's partial chain; with drain, a full chain is unfrozen first. */
static void put_cpu_partial(struct kmem_cache *s, struct slab *slab, int drain)
{
	struct slab *oldslab, *slab_to_unfreeze = nullptr;
	unsigned long flags = native_irq_save();
	struct kmem_cache_cpu *c = raw_cpu_ptr(s->cpu_slab);
	int slabs = 0;

	oldslab = c->partial;
	if (oldslab) {
		if (drain && (unsigned int)oldslab->slabs >= s->cpu_partial_slabs) {
			slab_to_unfreeze = oldslab;
			oldslab = nullptr;
		} else {
			slabs = oldslab->slabs;
		}
	}
	slabs++;
	slab->slabs = slabs;
	slab->next = oldslab;
	c->partial = slab;
	native_irq_restore(flags);

	if (slab_to_unfreeze)
		__unfreeze_partials(s, slab_to_unfreeze);
}

/* Gives a CPU slab back to its node, with the CPU's free list of it. */
static void deactivate_slab(struct kmem_cache *s, struct slab *slab, void *freelist)
{
	enum { M_NONE, M_PARTIAL, M_FREE, M_FULL_NOLIST } mode;
	struct kmem_cache_node *n = get_node(s, slab_nid(slab));
	int free_delta = 0;
	void *nextfree, *freelist_iter, *freelist_tail = nullptr;
	int tail = slab->freelist ? DEACTIVATE_TO_TAIL : DEACTIVATE_TO_HEAD;
	unsigned long flags = 0;
	union slab_counters old_c, new_c;
	void *old_fl, *new_fl;

	for (freelist_iter = freelist; freelist_iter; freelist_iter = nextfree) {
		nextfree = get_freepointer(s, freelist_iter);
		freelist_tail = freelist_iter;
		free_delta++;
	}

	for (;;) {
		old_fl = READ_ONCE(slab->freelist);
		old_c.counters = READ_ONCE(slab->counters);
		new_c.counters = old_c.counters;
		if (freelist_tail) {
			new_c.inuse -= free_delta;
			set_freepointer(s, freelist_tail, old_fl);
			new_fl = freelist;
		} else {
			new_fl = old_fl;
		}
		new_c.frozen = 0;

		if (!new_c.inuse && n->nr_partial >= s->min_partial) {
			mode = M_FREE;
		} else if (new_fl) {
			mode = M_PARTIAL;
			spin_lock_irqsave(&n->list_lock, flags);
		} else {
			mode = M_FULL_NOLIST;
		}

		if (cmpxchg_double_slab(s, slab, old_fl, old_c.counters, new_fl, new_c.counters))
			break;
		if (mode == M_PARTIAL)
			spin_unlock_irqrestore(&n->list_lock, flags);
	}

	if (mode == M_PARTIAL) {
		add_partial(n, slab, tail);
		spin_unlock_irqrestore(&n->list_lock, flags);
	} else if (mode == M_FREE) {
		discard_slab(s, slab);
	}
}

/* Empties one CPU's slab and partial chain of the cache; the CPU must not use them meanwhile. */
static void __flush_cpu_slab(struct kmem_cache *s, struct kmem_cache_cpu *c)
{
	unsigned long flags = native_irq_save();
	struct slab *slab = c->slab;
	void *freelist = c->freelist;

	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	native_irq_restore(flags);
	if (slab)
		deactivate_slab(s, slab, freelist);

	flags = native_irq_save();
	struct slab *partial = c->partial;

	c->partial = nullptr;
	native_irq_restore(flags);
	if (partial)
		__unfreeze_partials(s, partial);
}

static bool has_cpu_slab(int cpu, struct kmem_cache *s)
{
	struct kmem_cache_cpu *c = per_cpu_ptr(s->cpu_slab, cpu);

	return c->slab || READ_ONCE(c->partial);
}

/*
 * Emptying every online CPU's state of the cache: each CPU empties its own
 * from a work item on "slub_flushwq", since its fast path touches that
 * state without locks. Before the queue exists only the boot processor
 * runs, and it empties its own directly.
 */
struct slub_flush_work {
	struct work_struct work;
	struct kmem_cache *s;
	bool skip;
};

static DEFINE_PER_CPU(struct slub_flush_work, slub_flush);
static DEFINE_MUTEX(flush_lock);
static struct workqueue_struct *flushwq;

static void flush_cpu_slab(struct work_struct *w)
{
	struct slub_flush_work *sfw = container_of(w, struct slub_flush_work, work);
	struct kmem_cache *s = sfw->s;

	if (has_cpu_slab(smp_processor_id(), s))
		__flush_cpu_slab(s, this_cpu_ptr(s->cpu_slab));
}

static void flush_all_cpus_locked(struct kmem_cache *s)
{
	struct slub_flush_work *sfw;
	unsigned int cpu;

	if (!flushwq) {
		if (has_cpu_slab(smp_processor_id(), s))
			__flush_cpu_slab(s, raw_cpu_ptr(s->cpu_slab));
		return;
	}

	mutex_lock(&flush_lock);
	for_each_online_cpu(cpu) {
		sfw = &per_cpu(slub_flush, cpu);
		if (!has_cpu_slab((int)cpu, s)) {
			sfw->skip = true;
			continue;
		}
		INIT_WORK(&sfw->work, flush_cpu_slab);
		sfw->skip = false;
		sfw->s = s;
		queue_work_on((int)cpu, flushwq, &sfw->work);
	}
	for_each_online_cpu(cpu) {
		sfw = &per_cpu(slub_flush, cpu);
		if (sfw->skip)
			continue;
		flush_work(&sfw->work);
	}
	mutex_unlock(&flush_lock);
}

static void flush_all(struct kmem_cache *s)
{
	cpus_read_lock();
	flush_all_cpus_locked(s);
	cpus_read_unlock();
}

/* ---- allocation ---- */

/* Takes the slab's whole free list for this CPU and freezes the slab; NULL when it has none. */
static void *get_freelist(struct kmem_cache *s, struct slab *slab)
{
	union slab_counters old_c, new_c;
	void *freelist;

	do {
		freelist = READ_ONCE(slab->freelist);
		old_c.counters = READ_ONCE(slab->counters);
		new_c.counters = old_c.counters;
		new_c.inuse = slab->objects;
		new_c.frozen = freelist != nullptr;
	} while (!__cmpxchg_double_slab(s, slab, freelist, old_c.counters, nullptr, new_c.counters));
	return freelist;
}

/* Freezes a node partial slab; mode takes its whole free list. Under list_lock. */
static void *acquire_slab(struct kmem_cache *s, struct kmem_cache_node *n, struct slab *slab, bool mode)
{
	union slab_counters old_c, new_c;
	void *freelist = slab->freelist;
	void *new_fl;

	old_c.counters = slab->counters;
	new_c.counters = old_c.counters;
	if (mode) {
		new_c.inuse = slab->objects;
		new_fl = nullptr;
	} else {
		new_fl = freelist;
	}
	new_c.frozen = 1;

	if (!__cmpxchg_double_slab(s, slab, freelist, old_c.counters, new_fl, new_c.counters))
		return nullptr;
	remove_partial(n, slab);
	WARN_ON(!freelist);
	return freelist;
}

static void *get_partial_node(struct kmem_cache *s, struct kmem_cache_node *n, struct partial_context *pc)
{
	struct slab *slab, *slab2;
	void *object = nullptr;
	unsigned long flags;
	unsigned int partial_slabs = 0;

	if (!n || !n->nr_partial)
		return nullptr;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, slab2, &n->partial, slab_list) {
		void *t;

		if (!pfmemalloc_match(slab, pc->flags))
			continue;
		t = acquire_slab(s, n, slab, object == nullptr);
		if (!t)
			break;
		if (!object) {
			*pc->slab = slab;
			object = t;
		} else {
			put_cpu_partial(s, slab, 0);
			partial_slabs++;
		}
		if (!kmem_cache_has_cpu_partial(s) || partial_slabs > s->cpu_partial_slabs / 2)
			break;
	}
	spin_unlock_irqrestore(&n->list_lock, flags);
	return object;
}

static void *get_partial(struct kmem_cache *s, int node, struct partial_context *pc)
{
	int searchnode = node == NUMA_NO_NODE ? 0 : node;

	/* One node: no other node's lists to consult. */
	return get_partial_node(s, get_node(s, searchnode), pc);
}

/* The slow path; c is the record of the CPU the caller runs on. */
static void *___slab_alloc(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
			   struct kmem_cache_cpu *c, unsigned int orig_size)
{
	void *freelist;
	struct slab *slab;
	unsigned long flags;
	struct partial_context pc;

reread_slab:
	slab = READ_ONCE(c->slab);
	if (!slab) {
		if (node != NUMA_NO_NODE && !slab_node_usable(node))
			node = NUMA_NO_NODE;
		goto new_slab;
	}
redo:
	if (unlikely(!node_match(slab, node))) {
		if (!slab_node_usable(node))
			node = NUMA_NO_NODE;
		else
			goto deactivate;
	}
	if (unlikely(!pfmemalloc_match(slab, gfpflags)))
		goto deactivate;

	flags = native_irq_save();
	if (unlikely(slab != c->slab)) {
		native_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	if (freelist)
		goto load_freelist;

	freelist = get_freelist(s, slab);
	if (!freelist) {
		c->slab = nullptr;
		c->tid = next_tid(c->tid);
		native_irq_restore(flags);
		goto new_slab;
	}

load_freelist:
	/* Interrupts are off here. */
	c->freelist = get_freepointer(s, freelist);
	c->tid = next_tid(c->tid);
	native_irq_restore(flags);
	return freelist;

deactivate:
	flags = native_irq_save();
	if (slab != c->slab) {
		native_irq_restore(flags);
		goto reread_slab;
	}
	freelist = c->freelist;
	c->slab = nullptr;
	c->freelist = nullptr;
	c->tid = next_tid(c->tid);
	native_irq_restore(flags);
	deactivate_slab(s, slab, freelist);

new_slab:
	if (c->partial) {
		flags = native_irq_save();
		if (unlikely(c->slab)) {
			native_irq_restore(flags);
			goto reread_slab;
		}
		if (unlikely(!c->partial)) {
			native_irq_restore(flags);
			goto new_objects;
		}
		slab = c->partial;
		c->slab = slab;
		c->partial = slab->next;
		native_irq_restore(flags);
		goto redo;
	}

new_objects:
	pc.flags = gfpflags;
	pc.slab = &slab;
	pc.orig_size = orig_size;
	freelist = get_partial(s, node, &pc);
	if (freelist)
		goto check_new_slab;

	slab = new_slab(s, gfpflags, node);
	/* The page allocator may have slept: this may be another CPU now. */
	c = raw_cpu_ptr(s->cpu_slab);
	if (unlikely(!slab)) {
		slab_out_of_memory(s, gfpflags, node);
		return nullptr;
	}

	/* No other CPU can see the new slab yet: take its whole free list. */
	freelist = slab->freelist;
	slab->freelist = nullptr;
	slab->inuse = slab->objects;
	slab->frozen = 1;
	inc_slabs_node(s, slab_nid(slab), slab->objects);

check_new_slab:
	if (unlikely(!pfmemalloc_match(slab, gfpflags))) {
		/* An emergency slab for an unentitled caller: one object, the slab goes back. */
		deactivate_slab(s, slab, get_freepointer(s, freelist));
		return freelist;
	}

retry_load_slab:
	flags = native_irq_save();
	if (unlikely(c->slab)) {
		void *flush_freelist = c->freelist;
		struct slab *flush_slab = c->slab;

		c->slab = nullptr;
		c->freelist = nullptr;
		c->tid = next_tid(c->tid);
		native_irq_restore(flags);
		deactivate_slab(s, flush_slab, flush_freelist);
		goto retry_load_slab;
	}
	c->slab = slab;
	goto load_freelist;
}

/* Whether an allocation is zeroed: only on request, and never where a constructor set the object up. */
static inline bool slab_want_init_on_alloc(gfp_t flags, struct kmem_cache *c)
{
	if (c->ctor)
		return false;
	return flags & __GFP_ZERO;
}

#ifdef CONFIG_VATOK_KTEST
/*
 * The test image's window into the fast path: called (once set) between
 * reading this CPU's (freelist, tid) and exchanging them, where an
 * interrupt's allocations and frees would land.
 */
void (*slub_ktest_alloc_window)(struct kmem_cache *s);
#endif

static __always_inline void *slab_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, unsigned long addr,
					     size_t orig_size)
{
	void *object;
	struct kmem_cache_cpu *c;
	struct slab *slab;
	unsigned long tid;

	gfpflags &= gfp_allowed_mask;
	if (unlikely(should_failslab(s, gfpflags)))
		return nullptr;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	/* tid first: a change of the CPU's state after this read makes the exchange fail. */
	barrier();
	object = READ_ONCE(c->freelist);
	slab = READ_ONCE(c->slab);

	if (unlikely(!object || !slab || !node_match(slab, node))) {
		object = ___slab_alloc(s, gfpflags, node, addr, c, (unsigned int)orig_size);
	} else {
		void *next_object = get_freepointer(s, object);

#ifdef CONFIG_VATOK_KTEST
		if (unlikely(READ_ONCE(slub_ktest_alloc_window)))
			slub_ktest_alloc_window(s);
#endif
		if (unlikely(!this_cpu_cmpxchg_freelist(s, object, tid, next_object, next_tid(tid))))
			goto redo;
		if (next_object)
			__builtin_prefetch((char *)next_object + s->offset, 1);
	}

	if (object && slab_want_init_on_alloc(gfpflags, s))
		memset(object, 0, s->object_size);
	return object;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t gfpflags)
{
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t gfpflags)
{
	return slab_alloc_node(s, gfpflags, NUMA_NO_NODE, _RET_IP_, s->object_size);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node)
{
	return slab_alloc_node(s, gfpflags, node, _RET_IP_, s->object_size);
}

void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller)
{
	return slab_alloc_node(s, gfpflags, node, caller, orig_size);
}

/* ---- freeing ---- */

static void __slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
			unsigned long addr)
{
	void *prior;
	int was_frozen;
	union slab_counters old_c, new_c;
	struct kmem_cache_node *n = nullptr;
	unsigned long flags = 0;

	do {
		if (unlikely(n)) {
			spin_unlock_irqrestore(&n->list_lock, flags);
			n = nullptr;
		}
		prior = READ_ONCE(slab->freelist);
		old_c.counters = READ_ONCE(slab->counters);
		set_freepointer(s, tail, prior);
		new_c.counters = old_c.counters;
		was_frozen = new_c.frozen;
		new_c.inuse -= cnt;
		if ((!new_c.inuse || !prior) && !was_frozen) {
			if (kmem_cache_has_cpu_partial(s) && !prior) {
				/* A full slab gets a free object: it goes to this CPU's partial chain. */
				new_c.frozen = 1;
			} else {
				/* A partial slab may become empty: its list membership changes. */
				n = get_node(s, slab_nid(slab));
				spin_lock_irqsave(&n->list_lock, flags);
			}
		}
	} while (!cmpxchg_double_slab(s, slab, prior, old_c.counters, head, new_c.counters));

	if (likely(!n)) {
		if (!was_frozen && new_c.frozen)
			put_cpu_partial(s, slab, 1);
		return;
	}

	if (unlikely(!new_c.inuse && n->nr_partial >= s->min_partial)) {
		if (prior)
			remove_partial(n, slab);
		spin_unlock_irqrestore(&n->list_lock, flags);
		discard_slab(s, slab);
		return;
	}

	if (!kmem_cache_has_cpu_partial(s) && unlikely(!prior))
		add_partial(n, slab, DEACTIVATE_TO_TAIL);
	spin_unlock_irqrestore(&n->list_lock, flags);
}

static __always_inline void do_slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
					 unsigned long addr)
{
	void *tail_obj = tail ? tail : head;
	struct kmem_cache_cpu *c;
	unsigned long tid;
	void *freelist;

redo:
	c = raw_cpu_ptr(s->cpu_slab);
	tid = READ_ONCE(c->tid);
	barrier();

	if (unlikely(slab != READ_ONCE(c->slab))) {
		__slab_free(s, slab, head, tail_obj, cnt, addr);
		return;
	}
	freelist = READ_ONCE(c->freelist);
	set_freepointer(s, tail_obj, freelist);
	if (unlikely(!this_cpu_cmpxchg_freelist(s, freelist, tid, head, next_tid(tid))))
		goto redo;
}

static __always_inline void slab_free(struct kmem_cache *s, struct slab *slab, void *head, void *tail, int cnt,
				      unsigned long addr)
{
	do_slab_free(s, slab, head, tail, cnt, addr);
}

void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller)
{
	slab_free(s, virt_to_slab(x), x, nullptr, 1, caller);
}

/* The cache an object really belongs to; NULL (and a warning) when it is no slab object. */
static struct kmem_cache *cache_from_obj(struct kmem_cache *s, void *x)
{
	struct slab *slab = virt_to_slab(x);

	if (WARN_ONCE(!slab, "%s: Object is not a Slab page!\n", "virt_to_cache"))
		return nullptr;
	struct kmem_cache *cachep = slab->slab_cache;

	if (unlikely(cachep != s)) {
		WARN(1, "%s: Wrong slab cache. %s but object is from %s\n", "cache_from_obj", s->name,
		     cachep->name);
	}
	return cachep;
}

void kmem_cache_free(struct kmem_cache *s, void *x)
{
	s = cache_from_obj(s, x);
	if (!s)
		return;
	slab_free(s, virt_to_slab(x), x, nullptr, 1, _RET_IP_);
}

/* ---- bulk ---- */

struct detached_freelist {
	struct slab *slab;
	void *tail;
	void *freelist;
	int cnt;
	struct kmem_cache *s;
};

/*
 * Builds one chain of objects of one slab from the end of the array,
 * moving them to the end of the part still to be freed; returns how many
 * array entries remain.
 */
static size_t build_detached_freelist(struct kmem_cache *s, size_t size, void **p, struct detached_freelist *df)
{
	int lookahead = 3;
	void *object;
	struct page *page;
	size_t same;

	object = p[--size];
	page = compound_head(virt_to_page(object));
	if (!s) {
		if (unlikely(!PageFlag(page, PG_slab))) {
			free_large_kmalloc(page, object);
			df->slab = nullptr;
			return size;
		}
		df->slab = page_slab(page);
		df->s = df->slab->slab_cache;
	} else {
		df->slab = page_slab(page);
		df->s = cache_from_obj(s, object);
		if (!df->s) {
			df->slab = nullptr;
			return size;
		}
	}

	df->tail = object;
	df->freelist = object;
	df->cnt = 1;
	set_freepointer(df->s, object, nullptr);

	same = size;
	while (size) {
		object = p[--size];
		if (df->slab == virt_to_slab(object)) {
			set_freepointer(df->s, object, df->freelist);
			df->freelist = object;
			df->cnt++;
			same--;
			if (size != same)
				swap(p[size], p[same]);
			continue;
		}
		if (!--lookahead)
			break;
	}
	return same;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	while (size) {
		struct detached_freelist df;

		size = build_detached_freelist(s, size, p, &df);
		if (!df.slab)
			continue;
		slab_free(df.s, df.slab, df.freelist, df.tail, df.cnt, _RET_IP_);
	}
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	struct kmem_cache_cpu *c;
	unsigned long irqflags;
	size_t i;

	if (!size)
		return 0;
	flags &= gfp_allowed_mask;
	if (unlikely(should_failslab(s, flags)))
		return 0;

	irqflags = native_irq_save();
	c = raw_cpu_ptr(s->cpu_slab);
	for (i = 0; i < size; i++) {
		void *object = c->freelist;

		if (unlikely(!object)) {
			c->tid = next_tid(c->tid);
			native_irq_restore(irqflags);
			p[i] = ___slab_alloc(s, flags, NUMA_NO_NODE, _RET_IP_, c, s->object_size);
			if (unlikely(!p[i]))
				goto error;
			c = raw_cpu_ptr(s->cpu_slab);
			irqflags = native_irq_save();
			continue;
		}
		c->freelist = get_freepointer(s, object);
		p[i] = object;
	}
	c->tid = next_tid(c->tid);
	native_irq_restore(irqflags);

	if (slab_want_init_on_alloc(flags, s))
		for (size_t j = 0; j < i; j++)
			memset(p[j], 0, s->object_size);
	return (int)i;

error:
	kmem_cache_free_bulk(s, i, p);
	return 0;
}

/* ---- cache set-up and take-down ---- */

slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name)
{
	/* The checking paths are not built: debug flags are accepted and dropped. */
	return flags & ~SLAB_DEBUG_FLAGS;
}

static void free_kmem_cache_nodes(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node(s, node, n) {
		s->node[node] = nullptr;
		kmem_cache_free(kmem_cache_node, n);
	}
}

void __kmem_cache_release(struct kmem_cache *s)
{
	cache_random_seq_destroy(s);
	free_percpu(s->cpu_slab);
	s->cpu_slab = nullptr;
	free_kmem_cache_nodes(s);
}

/*
 * The node structure of the node-structure cache itself: taken by hand
 * from a fresh slab, since the cache cannot allocate before it exists.
 */
static void early_kmem_cache_node_alloc(int node)
{
	struct slab *slab;
	struct kmem_cache_node *n;

	BUG_ON(kmem_cache_node->size < sizeof(struct kmem_cache_node));

	slab = new_slab(kmem_cache_node, GFP_NOWAIT, node);
	BUG_ON(!slab);
	if (slab_nid(slab) != node) {
		pr_err("SLUB: Unable to allocate memory from node %d\n", node);
		pr_err("SLUB: Allocating a useless per node structure in order to be able to continue\n");
	}

	n = (struct kmem_cache_node *)slab->freelist;
	BUG_ON(!n);
	slab->freelist = get_freepointer(kmem_cache_node, n);
	slab->inuse = 1;
	kmem_cache_node->node[node] = n;
	init_kmem_cache_node(n);
	inc_slabs_node(kmem_cache_node, node, slab->objects);
	add_partial(n, slab, DEACTIVATE_TO_HEAD);
}

static int init_kmem_cache_nodes(struct kmem_cache *s)
{
	for (int node = 0; node < (int)slub_nr_nodes(); node++) {
		struct kmem_cache_node *n;

		if (slab_state == DOWN) {
			early_kmem_cache_node_alloc(node);
			continue;
		}
		n = (struct kmem_cache_node *)kmem_cache_alloc_node(kmem_cache_node, GFP_KERNEL, node);
		if (!n) {
			free_kmem_cache_nodes(s);
			return 0;
		}
		init_kmem_cache_node(n);
		s->node[node] = n;
	}
	return 1;
}

static int alloc_kmem_cache_cpus(struct kmem_cache *s)
{
	s->cpu_slab = (struct kmem_cache_cpu *)__alloc_percpu(sizeof(struct kmem_cache_cpu), 2 * sizeof(void *));
	if (!s->cpu_slab)
		return 0;
	for (unsigned int cpu = 0; cpu < pcp_possible_cpus(); cpu++)
		per_cpu_ptr(s->cpu_slab, cpu)->tid = cpu;
	return 1;
}

static int init_cache_random_seq(struct kmem_cache *s)
{
	unsigned int count = oo_objects(s->oo);
	int err;

	if (s->random_seq)
		return 0;
	err = cache_random_seq_create(s, count, GFP_KERNEL);
	if (err) {
		pr_err("SLUB: Unable to initialize free list for %s\n", s->name);
		return err;
	}
	/* The sequence holds byte offsets of slots. */
	if (s->random_seq)
		for (unsigned int i = 0; i < count; i++)
			s->random_seq[i] *= s->size;
	return 0;
}

static int kmem_cache_open(struct kmem_cache *s, slab_flags_t flags)
{
	s->flags = kmem_cache_flags(s->size, flags, s->name);
	s->random = ((unsigned long)get_random_u32() << 32) | get_random_u32();

	if (!calculate_sizes(s))
		goto error;

	if (slub_has_cx16 && !(s->flags & (SLAB_SANITY_CHECKS | SLAB_STORE_USER | SLAB_TRACE)))
		s->flags |= SLAB_CMPXCHG_DOUBLE;

	set_min_partial(s, (unsigned long)ilog2(s->size) / 2);
	set_cpu_partial(s);
	s->remote_node_defrag_ratio = 1000;

	if (slab_state >= UP && init_cache_random_seq(s))
		goto error;
	if (!init_kmem_cache_nodes(s))
		goto error;
	if (alloc_kmem_cache_cpus(s))
		return 0;
error:
	__kmem_cache_release(s);
	return -EINVAL;
}

int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags)
{
	/* The sysfs and debugfs directories of the cache do not exist on this system yet. */
	return kmem_cache_open(s, flags);
}

struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *))
{
	struct kmem_cache *s = find_mergeable(size, align, flags, name, ctor);

	if (s) {
		s->refcount++;
		s->object_size = max(s->object_size, size);
		s->inuse = max(s->inuse, ALIGN(size, (unsigned int)sizeof(void *)));
	}
	return s;
}

static void slab_err(struct kmem_cache *s, struct slab *slab, const char *fmt, ...) __printf(3, 4);

static void slab_err(struct kmem_cache *s, struct slab *slab, const char *fmt, ...)
{
	char buf[100];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_err("=============================================================================\n");
	pr_err("BUG %s (%s): %s\n", s->name, print_tainted(), buf);
	pr_err("-----------------------------------------------------------------------------\n\n");
	pr_err("Slab 0x%p objects=%u used=%u fp=0x%p flags=%#lx\n", slab, slab->objects, slab->inuse, slab->freelist,
	       slab->__page_flags);
	dump_stack();
	add_taint(TAINT_BAD_PAGE, LOCKDEP_NOW_UNRELIABLE);
}

/* Reports the objects still allocated in a slab when its cache is shut down. Under list_lock. */
static void list_slab_objects(struct kmem_cache *s, struct slab *slab)
{
	static unsigned long object_map[BITS_TO_LONGS(MAX_OBJS_PER_PAGE)];
	char *addr = (char *)slab_address(slab);

	slab_err(s, slab, "Objects remaining in %s on __kmem_cache_shutdown()", s->name);
	bitmap_zero(object_map, slab->objects);
	for (void *p = slab->freelist; p; p = get_freepointer(s, p))
		__set_bit(__obj_to_index(s, addr, p), object_map);
	for (unsigned int i = 0; i < slab->objects; i++) {
		char *p = addr + (size_t)i * s->size + s->red_left_pad;

		if (!test_bit(i, object_map))
			pr_err("Object 0x%p @offset=%tu\n", p, (ptrdiff_t)(p - addr));
	}
}

/* Frees the empty partial slabs of a node and reports the others. */
static void free_partial(struct kmem_cache *s, struct kmem_cache_node *n)
{
	LIST_HEAD(discard);
	struct slab *slab, *h;
	unsigned long flags;

	spin_lock_irqsave(&n->list_lock, flags);
	list_for_each_entry_safe(slab, h, &n->partial, slab_list) {
		if (!slab->inuse) {
			remove_partial(n, slab);
			list_add(&slab->slab_list, &discard);
		} else {
			list_slab_objects(s, slab);
		}
	}
	spin_unlock_irqrestore(&n->list_lock, flags);

	list_for_each_entry_safe(slab, h, &discard, slab_list)
		discard_slab(s, slab);
}

bool __kmem_cache_empty(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node(s, node, n)
		if (n->nr_partial || atomic_long_read(&n->nr_slabs))
			return false;
	return true;
}

int __kmem_cache_shutdown(struct kmem_cache *s)
{
	int node;
	struct kmem_cache_node *n;

	flush_all(s);
	for_each_kmem_cache_node(s, node, n) {
		free_partial(s, n);
		if (n->nr_partial || atomic_long_read(&n->nr_slabs))
			return 1;
	}
	return 0;
}

#define SHRINK_PROMOTE_MAX 32

int __kmem_cache_shrink(struct kmem_cache *s)
{
	int node, ret = 0;
	struct kmem_cache_node *n;
	struct list_head discard;
	struct list_head promote[SHRINK_PROMOTE_MAX];
	unsigned long flags;
	struct slab *slab, *t;

	flush_all(s);
	for_each_kmem_cache_node(s, node, n) {
		INIT_LIST_HEAD(&discard);
		for (int i = 0; i < SHRINK_PROMOTE_MAX; i++)
			INIT_LIST_HEAD(promote + i);

		spin_lock_irqsave(&n->list_lock, flags);
		/* Empty slabs go; the fullest ones move to the head, where refills take first. */
		list_for_each_entry_safe(slab, t, &n->partial, slab_list) {
			int free = slab->objects - slab->inuse;

			BUG_ON(free <= 0);
			if (free == slab->objects) {
				list_move(&slab->slab_list, &discard);
				n->nr_partial--;
			} else if (free <= SHRINK_PROMOTE_MAX) {
				list_move(&slab->slab_list, promote + free - 1);
			}
		}
		for (int i = SHRINK_PROMOTE_MAX - 1; i >= 0; i--)
			list_splice(promote + i, &n->partial);
		spin_unlock_irqrestore(&n->list_lock, flags);

		list_for_each_entry_safe(slab, t, &discard, slab_list)
			discard_slab(s, slab);
		if (atomic_long_read(&n->nr_slabs))
			ret = 1;
	}
	return ret;
}

/* Statistics of one cache, as /proc/slabinfo shows them. */
void get_slabinfo(struct kmem_cache *s, struct slabinfo *sinfo)
{
	unsigned long nr_slabs = 0, nr_objs = 0, nr_free = 0;
	int node;
	struct kmem_cache_node *n;

	for_each_kmem_cache_node(s, node, n) {
		unsigned long flags;
		struct slab *slab;

		nr_slabs += atomic_long_read(&n->nr_slabs);
		nr_objs += atomic_long_read(&n->total_objects);
		spin_lock_irqsave(&n->list_lock, flags);
		list_for_each_entry(slab, &n->partial, slab_list)
			nr_free += slab->objects - slab->inuse;
		spin_unlock_irqrestore(&n->list_lock, flags);
	}
	sinfo->active_objs = nr_objs - nr_free;
	sinfo->num_objs = nr_objs;
	sinfo->active_slabs = nr_slabs;
	sinfo->num_slabs = nr_slabs;
	sinfo->objects_per_slab = oo_objects(s->oo);
	sinfo->cache_order = oo_order(s->oo);
}

/* ---- boot ---- */

/*
 * Moves a boot cache into an object of kmem_cache, and points the slabs
 * it already has at the copy.
 */
static struct kmem_cache *bootstrap(struct kmem_cache *static_cache)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);
	int node;
	struct kmem_cache_node *n;

	BUG_ON(!s);
	memcpy(s, static_cache, kmem_cache->object_size);
	__flush_cpu_slab(s, raw_cpu_ptr(s->cpu_slab));
	for_each_kmem_cache_node(s, node, n) {
		struct slab *p;

		list_for_each_entry(p, &n->partial, slab_list)
			p->slab_cache = s;
	}
	list_add(&s->list, &slab_caches);
	return s;
}

void kmem_cache_init(void)
{
	static struct kmem_cache boot_kmem_cache, boot_kmem_cache_node;

	slub_has_cx16 = boot_cpu_has(X86_FEATURE_CX16);
	kmem_cache_node = &boot_kmem_cache_node;
	kmem_cache = &boot_kmem_cache;

	create_boot_cache(kmem_cache_node, "kmem_cache_node", sizeof(struct kmem_cache_node), SLAB_HWCACHE_ALIGN, 0,
			  0);
	slab_state = PARTIAL;

	create_boot_cache(kmem_cache, "kmem_cache",
			  (unsigned int)(__builtin_offsetof(struct kmem_cache, node) +
					 slub_nr_nodes() * sizeof(struct kmem_cache_node *)),
			  SLAB_HWCACHE_ALIGN, 0, 0);

	kmem_cache = bootstrap(&boot_kmem_cache);
	kmem_cache_node = bootstrap(&boot_kmem_cache_node);

	create_kmalloc_caches(0);

	/* The boot caches get their random order now that kmalloc works. */
	{
		struct kmem_cache *s;

		mutex_lock(&slab_mutex);
		list_for_each_entry(s, &slab_caches, list)
			if (init_cache_random_seq(s))
				pr_warn("SLUB: %s keeps its address order\n", s->name);
		mutex_unlock(&slab_mutex);
	}

	pr_info("SLUB: HWalign=%d, Order=%u-%u, MinObjects=%u, CPUs=%u, Nodes=%u\n",
		boot_cpu_data.x86_cache_alignment, slub_min_order, slub_max_order, slub_min_objects,
		pcp_possible_cpus(), slub_nr_nodes());
}

/*
 * A CPU that is gone leaves its slab and partial chain of every cache
 * behind: they go back to the nodes, so that empty caches can be shrunk
 * and destroyed. Nothing runs on that CPU any more.
 */
static int slub_cpu_dead(unsigned int cpu)
{
	struct kmem_cache *s;

	mutex_lock(&slab_mutex);
	list_for_each_entry(s, &slab_caches, list)
		__flush_cpu_slab(s, per_cpu_ptr(s->cpu_slab, (int)cpu));
	mutex_unlock(&slab_mutex);
	return 0;
}

/* Once work queues exist: the queue every CPU empties its slab state from. */
void __init kmem_cache_init_late(void)
{
	flushwq = alloc_workqueue("slub_flushwq", WQ_MEM_RECLAIM, 0);
	WARN_ON(!flushwq);
	WARN_ON(cpuhp_setup_state_nocalls(CPUHP_SLUB_DEAD, "slub:dead", nullptr, slub_cpu_dead) < 0);
}
