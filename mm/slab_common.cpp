/*
 * The allocator-independent layer of object caches: creating a named
 * cache after checking its arguments, sharing one cache between
 * compatible requests (merging), the list of all caches, destruction,
 * the boot-time set-up of statically placed caches and the random
 * free-list order. SLUB does the per-cache work behind the
 * __kmem_cache_* calls.
 *
 * Creation, merging and destruction are serialised by slab_mutex and may
 * sleep: process context only.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/panic.h>
#include <vatok/prandom.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/debug.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "slab.h"

enum slab_state slab_state;
LIST_HEAD(slab_caches);
DEFINE_MUTEX(slab_mutex);
bool slab_nomerge;

static int __init setup_slab_nomerge(char *str)
{
	slab_nomerge = true;
	return 1;
}

static int __init setup_slab_merge(char *str)
{
	slab_nomerge = false;
	return 1;
}

__setup_param("slab_nomerge", slab_nomerge_opt, setup_slab_nomerge, 0);
__setup_param("slub_nomerge", slub_nomerge_opt, setup_slab_nomerge, 0);
__setup_param("slab_merge", slab_merge_opt, setup_slab_merge, 0);
__setup_param("slub_merge", slub_merge_opt, setup_slab_merge, 0);

unsigned int kmem_cache_size(struct kmem_cache *s)
{
	return s->object_size;
}

bool slab_is_available(void)
{
	return slab_state >= UP;
}

/* The fault-injection point asked before every allocation; non-zero fails it. */
noinline int should_failslab(struct kmem_cache *s, gfp_t gfpflags)
{
	return 0;
}

int slab_unmergeable(struct kmem_cache *s)
{
	if (slab_nomerge || (s->flags & SLAB_NEVER_MERGE))
		return 1;
	if (s->ctor)
		return 1;
	if (s->usersize)
		return 1;
	/* Boot caches and the plain kmalloc classes. */
	if (s->refcount < 0)
		return 1;
	return 0;
}

struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *))
{
	struct kmem_cache *s;

	if (slab_nomerge || ctor)
		return nullptr;

	size = ALIGN(size, (unsigned int)sizeof(void *));
	align = calculate_alignment(flags, align, size);
	size = ALIGN(size, align);
	flags = kmem_cache_flags(size, flags, name);
	if (flags & SLAB_NEVER_MERGE)
		return nullptr;

	/* Oldest first. */
	list_for_each_entry_reverse(s, &slab_caches, list) {
		if (slab_unmergeable(s))
			continue;
		if (size > s->size)
			continue;
		if ((flags & SLAB_MERGE_SAME) != (s->flags & SLAB_MERGE_SAME))
			continue;
		if ((s->size & ~(align - 1)) != s->size)
			continue;
		if (s->size - size >= sizeof(void *))
			continue;
		return s;
	}
	return nullptr;
}

static struct kmem_cache *create_cache(const char *name, unsigned int object_size, unsigned int align,
				       slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
				       void (*ctor)(void *), int *errp)
{
	struct kmem_cache *s;
	int err;

	if (WARN_ON(useroffset + usersize > object_size))
		useroffset = usersize = 0;

	s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_KERNEL);
	if (!s) {
		*errp = -ENOMEM;
		return nullptr;
	}
	s->name = name;
	s->size = s->object_size = object_size;
	s->align = align;
	s->ctor = ctor;
	s->useroffset = useroffset;
	s->usersize = usersize;

	err = __kmem_cache_create(s, flags);
	if (err) {
		kmem_cache_free(kmem_cache, s);
		*errp = err;
		return nullptr;
	}
	s->refcount = 1;
	list_add(&s->list, &slab_caches);
	return s;
}

struct kmem_cache *kmem_cache_create_usercopy(const char *name, unsigned int size, unsigned int align,
					      slab_flags_t flags, unsigned int useroffset, unsigned int usersize,
					      void (*ctor)(void *))
{
	struct kmem_cache *s = nullptr;
	const char *cache_name;
	int err = 0;

	mutex_lock(&slab_mutex);

	if (flags & ~SLAB_ACCEPTED_FLAGS) {
		err = -EINVAL;
		goto out_unlock;
	}
	flags &= SLAB_CREATE_FLAGS;

	/* An empty object, or a size or alignment that rounds to 0, has no layout. */
	if (!size || !ALIGN(size, (unsigned int)sizeof(void *)) || !calculate_alignment(flags, align, size)) {
		err = -EINVAL;
		goto out_unlock;
	}

	/* A window outside the object, or one of no size at an offset, means none. */
	if (WARN_ON(!usersize && useroffset) || WARN_ON(size < usersize || size - usersize < useroffset))
		usersize = useroffset = 0;

	if (!usersize) {
		s = __kmem_cache_alias(name, size, align, flags, ctor);
		if (s)
			goto out_unlock;
	}

	cache_name = kstrdup_const(name, GFP_KERNEL);
	if (!cache_name) {
		err = -ENOMEM;
		goto out_unlock;
	}
	s = create_cache(cache_name, size, calculate_alignment(flags, align, size), flags, useroffset, usersize, ctor,
			 &err);
	if (!s)
		kfree_const(cache_name);

out_unlock:
	mutex_unlock(&slab_mutex);

	if (err) {
		if (flags & SLAB_PANIC_ON_FAIL)
			panic("%s: Failed to create slab '%s'. Error %d\n", "kmem_cache_create_usercopy", name, err);
		pr_warn("%s(%s) failed with error %d\n", "kmem_cache_create_usercopy", name, err);
		dump_stack();
		return nullptr;
	}
	return s;
}

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				     void (*ctor)(void *))
{
	return kmem_cache_create_usercopy(name, size, align, flags, 0, 0, ctor);
}

void slab_kmem_cache_release(struct kmem_cache *s)
{
	__kmem_cache_release(s);
	kfree_const(s->name);
	kmem_cache_free(kmem_cache, s);
}

/* Destroyed RCU caches wait here until their last slab went back after a grace period. */
static LIST_HEAD(slab_caches_to_rcu_destroy);

static void slab_caches_to_rcu_destroy_workfn(void)
{
	LIST_HEAD(to_destroy);
	struct kmem_cache *s, *s2;

	mutex_lock(&slab_mutex);
	list_splice_init(&slab_caches_to_rcu_destroy, &to_destroy);
	mutex_unlock(&slab_mutex);
	if (list_empty(&to_destroy))
		return;

	rcu_barrier();
	list_for_each_entry_safe(s, s2, &to_destroy, list)
		slab_kmem_cache_release(s);
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	bool rcu_set;
	int err;

	if (unlikely(!s))
		return;

	mutex_lock(&slab_mutex);
	rcu_set = s->flags & SLAB_DESTROY_BY_RCU;
	s->refcount--;
	if (s->refcount) {
		mutex_unlock(&slab_mutex);
		return;
	}

	err = __kmem_cache_shutdown(s);
	if (err) {
		WARN(1, "%s %s: Slab cache still has objects when called from %pS", "kmem_cache_destroy", s->name,
		     (void *)_RET_IP_);
		mutex_unlock(&slab_mutex);
		return;
	}
	list_del(&s->list);
	if (rcu_set)
		list_add_tail(&s->list, &slab_caches_to_rcu_destroy);
	mutex_unlock(&slab_mutex);

	/*
	 * Without a work queue the deferred release runs here; it waits for
	 * the RCU callbacks that return the cache's last slabs first.
	 */
	if (rcu_set)
		slab_caches_to_rcu_destroy_workfn();
	else
		slab_kmem_cache_release(s);
}

int kmem_cache_shrink(struct kmem_cache *s)
{
	return __kmem_cache_shrink(s);
}

void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize)
{
	int err;
	unsigned int align = sizeof(unsigned long long);

	s->name = name;
	s->size = s->object_size = size;
	/* Power-of-two sizes are naturally aligned. */
	if (is_power_of_2(size))
		align = max(align, size);
	s->align = calculate_alignment(flags, align, size);
	s->useroffset = useroffset;
	s->usersize = usersize;

	err = __kmem_cache_create(s, flags);
	if (err)
		panic("Creation of kmalloc slab %s size=%u failed. Reason %d\n", name, size, err);
	s->refcount = -1;
}

int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp)
{
	struct rnd_state state;
	unsigned int *list;

	if (count < 2 || cachep->random_seq)
		return 0;

	list = (unsigned int *)kcalloc(count, sizeof(unsigned int), gfp);
	if (!list)
		return -ENOMEM;

	u64 r = ((u64)get_random_u32() << 32) | get_random_u32();
	u32 i = (u32)((r << 10) ^ (r >> 32) ^ r);

	state.s1 = i < 2 ? i + 2 : i;
	state.s2 = i < 8 ? i + 8 : i;
	state.s3 = i < 16 ? i + 16 : i;
	state.s4 = i < 128 ? i + 128 : i;

	for (unsigned int j = 0; j < count; j++)
		list[j] = j;
	for (unsigned int j = count - 1; j > 0; j--) {
		unsigned int k = prandom_u32_state(&state) % (j + 1);

		swap(list[j], list[k]);
	}
	cachep->random_seq = list;
	return 0;
}

void cache_random_seq_destroy(struct kmem_cache *cachep)
{
	kfree(cachep->random_seq);
	cachep->random_seq = nullptr;
}

/* ---- kmalloc ---- */

struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1] __ro_after_init;

struct kmalloc_info_struct {
	const char *name[NR_KMALLOC_TYPES];
	unsigned int size;
};

#define INIT_KMALLOC_INFO(__size, __short_size)                                                      \
	{ { "kmalloc-" #__short_size, "kmalloc-cg-" #__short_size, "kmalloc-rcl-" #__short_size }, __size }

static const struct kmalloc_info_struct kmalloc_info[] __initconst = {
	INIT_KMALLOC_INFO(0, 0),	   INIT_KMALLOC_INFO(96, 96),	     INIT_KMALLOC_INFO(192, 192),
	INIT_KMALLOC_INFO(8, 8),	   INIT_KMALLOC_INFO(16, 16),	     INIT_KMALLOC_INFO(32, 32),
	INIT_KMALLOC_INFO(64, 64),	   INIT_KMALLOC_INFO(128, 128),	     INIT_KMALLOC_INFO(256, 256),
	INIT_KMALLOC_INFO(512, 512),	   INIT_KMALLOC_INFO(1024, 1k),	     INIT_KMALLOC_INFO(2048, 2k),
	INIT_KMALLOC_INFO(4096, 4k),	   INIT_KMALLOC_INFO(8192, 8k),	     INIT_KMALLOC_INFO(16384, 16k),
	INIT_KMALLOC_INFO(32768, 32k),	   INIT_KMALLOC_INFO(65536, 64k),    INIT_KMALLOC_INFO(131072, 128k),
	INIT_KMALLOC_INFO(262144, 256k),   INIT_KMALLOC_INFO(524288, 512k),  INIT_KMALLOC_INFO(1048576, 1M),
	INIT_KMALLOC_INFO(2097152, 2M),
};
static_assert(ARRAY_SIZE(kmalloc_info) == 22, "rows for indices 0..21");

static inline enum kmalloc_cache_type kmalloc_type(gfp_t flags)
{
	if (likely((flags & (__GFP_RECLAIMABLE | __GFP_ACCOUNT)) == 0))
		return KMALLOC_NORMAL;
	return flags & __GFP_RECLAIMABLE ? KMALLOC_RECLAIM : KMALLOC_CGROUP;
}

struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags)
{
	if (!size)
		return (struct kmem_cache *)KMALLOC_EMPTY_PTR;
	if (WARN_ON_ONCE(size > KMALLOC_MAX_CACHE_SIZE))
		return nullptr;
	return kmalloc_caches[kmalloc_type(flags)][kmalloc_index_of(size)];
}

size_t kmalloc_size_roundup(size_t size)
{
	if (size && size <= KMALLOC_MAX_CACHE_SIZE) {
		struct kmem_cache *c = kmalloc_slab(size, GFP_KERNEL);

		return c ? c->object_size : 0;
	}
	/* The largest value stands for "as much as possible" and stays. */
	if (size == SIZE_MAX)
		return SIZE_MAX;
	if (!size)
		return 0;
	return PAGE_SIZE << get_order(size);
}

#define GFP_SLAB_BUG_MASK 0xf8000006u

gfp_t kmalloc_fix_flags(gfp_t flags)
{
	gfp_t invalid_mask = flags & GFP_SLAB_BUG_MASK;

	flags &= ~GFP_SLAB_BUG_MASK;
	pr_warn("Unexpected gfp: %#x. Fixing up to gfp: %#x. Fix your code!\n", invalid_mask, flags);
	dump_stack();
	return flags;
}

static void *__kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	struct page *page;
	unsigned int order = get_order(size);

	if (unlikely(flags & GFP_SLAB_BUG_MASK))
		flags = kmalloc_fix_flags(flags);
	flags |= __GFP_COMP;
	if (node == NUMA_NO_NODE)
		page = alloc_pages(flags, order);
	else
		page = __alloc_pages(flags, order, node, nullptr);
	return page ? page_address(page) : nullptr;
}

void *kmalloc_large(size_t size, gfp_t flags)
{
	return __kmalloc_large_node(size, flags, NUMA_NO_NODE);
}

void *kmalloc_large_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc_large_node(size, flags, node);
}

static __always_inline void *__do_kmalloc_node(size_t size, gfp_t flags, int node, unsigned long caller)
{
	struct kmem_cache *s;

	if (unlikely(size > KMALLOC_MAX_CACHE_SIZE))
		return __kmalloc_large_node(size, flags, node);

	s = kmalloc_slab(size, flags);
	if (unlikely(ZERO_OR_NULL_PTR(s)))
		return s;
	return __kmem_cache_alloc_node(s, flags, node, size, caller);
}

void *__kmalloc(size_t size, gfp_t flags)
{
	return __do_kmalloc_node(size, flags, NUMA_NO_NODE, _RET_IP_);
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __do_kmalloc_node(size, flags, node, _RET_IP_);
}

void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller)
{
	return __do_kmalloc_node(size, flags, node, caller);
}

void *kmalloc_trace(struct kmem_cache *s, gfp_t gfpflags, size_t size)
{
	return __kmem_cache_alloc_node(s, gfpflags, NUMA_NO_NODE, size, _RET_IP_);
}

void *kmalloc_node_trace(struct kmem_cache *s, gfp_t gfpflags, int node, size_t size)
{
	return __kmem_cache_alloc_node(s, gfpflags, node, size, _RET_IP_);
}

void free_large_kmalloc(struct page *page, void *object)
{
	unsigned int order = compound_order(page);

	if (WARN_ON_ONCE(order == 0))
		pr_warn_once("object pointer: 0x%p\n", object);
	__free_pages(page, order);
}

void kfree(const void *object)
{
	struct page *page;
	struct slab *slab;

	if (unlikely(ZERO_OR_NULL_PTR(object)))
		return;

	page = compound_head(virt_to_page(object));
	if (unlikely(!PageFlag(page, PG_slab))) {
		free_large_kmalloc(page, (void *)object);
		return;
	}
	slab = page_slab(page);
	__kmem_cache_free(slab->slab_cache, (void *)object, _RET_IP_);
}

size_t __ksize(const void *object)
{
	struct page *page;
	struct kmem_cache *s;

	if (unlikely(object == KMALLOC_EMPTY_PTR))
		return 0;

	page = compound_head(virt_to_page(object));
	if (unlikely(!PageFlag(page, PG_slab))) {
		if (WARN_ON(compound_order(page) == 0 || (PAGE_SIZE << compound_order(page)) <= KMALLOC_MAX_CACHE_SIZE))
			return 0;
		if (WARN_ON(object != page_address(page)))
			return 0;
		return PAGE_SIZE << compound_order(page);
	}

	s = page_slab(page)->slab_cache;
	if (s->flags & (SLAB_RED_ZONE | SLAB_POISON))
		return s->object_size;
	if (s->flags & (SLAB_DESTROY_BY_RCU | SLAB_STORE_USER))
		return s->inuse;
	return s->size;
}

size_t ksize(const void *objp)
{
	if (unlikely(ZERO_OR_NULL_PTR(objp)))
		return 0;
	return __ksize(objp);
}

void kfree_sensitive(const void *p)
{
	size_t ks;
	void *mem = (void *)p;

	ks = ksize(mem);
	if (ks)
		memzero_explicit(mem, ks);
	kfree(mem);
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *ret;
	size_t ks;

	if (unlikely(!new_size)) {
		kfree(p);
		return KMALLOC_EMPTY_PTR;
	}

	ks = ZERO_OR_NULL_PTR(p) ? 0 : ksize(p);
	if (ks >= new_size)
		return (void *)p;

	ret = __kmalloc_node_track_caller(new_size, flags, NUMA_NO_NODE, _RET_IP_);
	if (!ret)
		return nullptr;
	/* An empty pointer (16 or below) has nothing to copy. */
	if (ks)
		memcpy(ret, p, ks);
	if (ret != p)
		kfree(p);
	return ret;
}

static struct kmem_cache *__init create_kmalloc_cache(const char *name, unsigned int size, slab_flags_t flags,
						      unsigned int useroffset, unsigned int usersize)
{
	struct kmem_cache *s = (struct kmem_cache *)kmem_cache_zalloc(kmem_cache, GFP_NOWAIT);

	if (!s)
		panic("Out of memory when creating slab %s\n", name);
	create_boot_cache(s, name, size, flags | SLAB_KMALLOC_CLASS, useroffset, usersize);
	list_add(&s->list, &slab_caches);
	s->refcount = 1;
	return s;
}

/* Kernel-memory accounting of memory cgroups does not exist: the cg classes are the plain ones. */
static inline bool mem_cgroup_kmem_disabled(void)
{
	return true;
}

static void __init new_kmalloc_cache(int idx, enum kmalloc_cache_type type, slab_flags_t flags)
{
	if (type == KMALLOC_RECLAIM) {
		flags |= SLAB_RECLAIM_ACCOUNT;
	} else if (type == KMALLOC_CGROUP) {
		if (mem_cgroup_kmem_disabled()) {
			kmalloc_caches[type][idx] = kmalloc_caches[KMALLOC_NORMAL][idx];
			return;
		}
		flags |= SLAB_MEMCG_CHARGE;
	}

	kmalloc_caches[type][idx] = create_kmalloc_cache(kmalloc_info[idx].name[type], kmalloc_info[idx].size, flags,
							 0, kmalloc_info[idx].size);
	/* The plain classes never merge with ordinary caches. */
	if (type == KMALLOC_NORMAL)
		kmalloc_caches[type][idx]->refcount = -1;
}

void __init create_kmalloc_caches(slab_flags_t flags)
{
	for (int type = KMALLOC_NORMAL; type < NR_KMALLOC_TYPES; type++) {
		for (int i = KMALLOC_SHIFT_LOW; i <= KMALLOC_SHIFT_HIGH; i++) {
			if (!kmalloc_caches[type][i])
				new_kmalloc_cache(i, (enum kmalloc_cache_type)type, flags);
			/* 96 after 64, 192 after 128. */
			if (i == 6 && !kmalloc_caches[type][1])
				new_kmalloc_cache(1, (enum kmalloc_cache_type)type, flags);
			if (i == 7 && !kmalloc_caches[type][2])
				new_kmalloc_cache(2, (enum kmalloc_cache_type)type, flags);
		}
	}
	slab_state = UP;
}
