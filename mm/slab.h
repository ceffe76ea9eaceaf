/*
 * What the object allocator's files share: the records of a cache, its
 * per-CPU and per-node state and of a slab (which overlays the first page
 * descriptor of its pages), the slot layout arithmetic, the free-pointer
 * encoding and the generic cache layer's state.
 */
#ifndef _MM_SLAB_H
#define _MM_SLAB_H

#include <asm/page_types.h>
#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/kobject.h>
#include <vatok/list.h>
#include <vatok/log2.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/reciprocal_div.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/topology.h>
#include <vatok/types.h>

/* SLUB's own flags in the two highest bits of a cache's flags. */
#define SLAB_CMPXCHG_DOUBLE 0x40000000u
#define SLAB_OBJECT_POISON 0x80000000u

/* Flag sets of the generic cache layer. */
#define SLAB_ACCEPTED_FLAGS 0x14bfed00u
#define SLAB_CREATE_FLAGS 0x14afed00u
#define SLAB_DEBUG_FLAGS 0x00210d00u
#define SLAB_NEVER_MERGE 0x00a90c00u
#define SLAB_MERGE_SAME 0x0402c000u

/* At most this many objects fit in a slab: 15 bits of the counters word. */
#define MAX_OBJS_PER_PAGE 32767
/* The largest slab order the last resort of the order search may use. */
#define SLUB_MAX_LAST_ORDER 10

/* Order in the upper 16 bits, objects per slab in the lower 16. */
struct kmem_cache_order_objects {
	unsigned int x;
};

static inline struct kmem_cache_order_objects oo_make(unsigned int order, unsigned int size)
{
	unsigned int objects = (unsigned int)((PAGE_SIZE << order) / size);

	return { (order << 16) + objects };
}

static inline unsigned int oo_order(struct kmem_cache_order_objects x)
{
	return x.x >> 16;
}

static inline unsigned int oo_objects(struct kmem_cache_order_objects x)
{
	return x.x & 0xffff;
}

/*
 * The CPU's active slab state. freelist and tid are one 16-byte word that
 * the fast paths replace with one compare-exchange on the current CPU.
 */
struct kmem_cache_cpu {
	union {
		struct {
			void *freelist;		/* first free object the fast path hands out */
			unsigned long tid;	/* changes with every operation on this record */
		};
		unsigned __int128 freelist_tid;
	};
	struct slab *slab;		/* the active (frozen) slab, or NULL */
	struct slab *partial;		/* chain of frozen partial slabs */
	/* No data: holding it means interrupts are off on this CPU. */
	struct {
	} lock;
} __aligned(16);

struct kmem_cache_node {
	spinlock_t list_lock;
	unsigned long nr_partial;
	struct list_head partial;
	atomic_long_t nr_slabs;
	atomic_long_t total_objects;
	struct list_head full;
};

struct kmem_cache {
	struct kmem_cache_cpu *cpu_slab;	/* per-CPU */
	slab_flags_t flags;
	unsigned long min_partial;
	unsigned int size;		/* slot size: distance between objects */
	unsigned int object_size;	/* size the cache was created with */
	struct reciprocal_value reciprocal_size;
	unsigned int offset;		/* free pointer offset in a slot */
	unsigned int cpu_partial;	/* per-CPU partial limit in objects */
	unsigned int cpu_partial_slabs; /* the same in slabs: the limit enforced */
	struct kmem_cache_order_objects oo;
	struct kmem_cache_order_objects min;
	gfp_t allocflags;
	int refcount;
	void (*ctor)(void *);
	unsigned int inuse;		/* object and right red zone: where metadata starts */
	unsigned int align;
	unsigned int red_left_pad;
	const char *name;
	struct list_head list;
	struct kobject kobj;
	unsigned long random;		/* secret of the free-pointer encoding */
	unsigned int remote_node_defrag_ratio;
	unsigned int *random_seq;
	unsigned int useroffset;
	unsigned int usersize;
	struct kmem_cache_node *node[MAX_NUMNODES];
};

/*
 * A slab overlays the descriptor of its first page, keeping the flags
 * word, the reference count and the memory-cgroup word where the page
 * allocator reads them.
 */
struct slab {
	unsigned long __page_flags;
	union {
		struct list_head slab_list;
		struct callback_head callback_head;
		struct {
			struct slab *next;
			int slabs;	/* slabs in a CPU partial chain, kept in its head */
		};
	};
	struct kmem_cache *slab_cache;
	union {
		struct {
			void *freelist;
			union {
				unsigned long counters;
				struct {
					unsigned inuse : 16;
					unsigned objects : 15;
					unsigned frozen : 1;
				};
			};
		};
		unsigned __int128 freelist_counters;
	};
	unsigned int __unused;
	atomic_t __page_refcount;
	unsigned long memcg_data;
};

#define SLAB_MATCH(pg, sl) \
	static_assert(__builtin_offsetof(struct page, pg) == __builtin_offsetof(struct slab, sl), #pg " and " #sl)
SLAB_MATCH(flags, __page_flags);
SLAB_MATCH(mapping, slab_cache);
SLAB_MATCH(_refcount, __page_refcount);
SLAB_MATCH(memcg_data, memcg_data);
#undef SLAB_MATCH
static_assert(sizeof(struct slab) <= sizeof(struct page), "a slab fits its page descriptor");
static_assert(__builtin_offsetof(struct slab, freelist) % 16 == 0, "freelist and counters are one 16-byte word");

/* Boot progress of the allocator. */
enum slab_state {
	DOWN,
	PARTIAL,
	PARTIAL_NODE,
	UP,
	FULL,
};

extern enum slab_state slab_state;
extern struct mutex slab_mutex;
extern struct list_head slab_caches;
extern struct kmem_cache *kmem_cache;
extern bool slab_nomerge;

/* Order-search tunables (boot options). */
extern unsigned int slub_min_order;
extern unsigned int slub_max_order;
extern unsigned int slub_min_objects;

/*
 * Free pointers: the next free object's address XOR the cache's secret
 * XOR the byte-swapped address of the word holding it, so that a stray
 * write or a leaked value does not give a usable pointer.
 */
static __always_inline unsigned long freelist_ptr_encode(unsigned long secret, void *ptr, unsigned long ptr_addr)
{
	return (unsigned long)ptr ^ secret ^ __builtin_bswap64(ptr_addr);
}

static __always_inline void *freelist_ptr_decode(unsigned long secret, unsigned long encoded, unsigned long ptr_addr)
{
	return (void *)(encoded ^ secret ^ __builtin_bswap64(ptr_addr));
}

static __always_inline void *get_freepointer(struct kmem_cache *s, void *object)
{
	unsigned long ptr_addr = (unsigned long)object + s->offset;

	return freelist_ptr_decode(s->random, *(unsigned long *)ptr_addr, ptr_addr);
}

/* Fatal on an object that would point at itself: an immediate double free. */
void set_freepointer(struct kmem_cache *s, void *object, void *fp);

/* The index of an object in its slab, through the reciprocal of the slot size. */
static __always_inline unsigned int __obj_to_index(const struct kmem_cache *cache, void *addr, void *obj)
{
	return reciprocal_divide((u32)((char *)obj - (char *)addr), cache->reciprocal_size);
}

static inline bool kmem_cache_debug_flags(const struct kmem_cache *s, slab_flags_t flags)
{
	return s->flags & flags;
}

static inline bool kmem_cache_debug(const struct kmem_cache *s)
{
	return kmem_cache_debug_flags(s, SLAB_DEBUG_FLAGS);
}

static inline bool kmem_cache_has_cpu_partial(const struct kmem_cache *s)
{
	return !kmem_cache_debug(s);
}

/* Layout and tuning (computed once when a cache is opened). */
/* 1 when a layout exists for the cache (flags, object_size, align, ctor set), else 0. */
int calculate_sizes_for(struct kmem_cache *s, unsigned int nr_cpus);
int calculate_sizes(struct kmem_cache *s);
/* The slab order for slots of size bytes, sized for nr_cpus processors; -ENOSYS when none fits. */
int calculate_order_for(unsigned int size, unsigned int nr_cpus);
unsigned int calc_slab_order(unsigned int size, unsigned int min_objects, unsigned int max_order,
			     unsigned int fract_leftover);
void set_min_partial(struct kmem_cache *s, unsigned long min);
void set_cpu_partial(struct kmem_cache *s);
unsigned int calculate_alignment_for(slab_flags_t flags, unsigned int align, unsigned int size,
				     unsigned int cache_line);
unsigned int calculate_alignment(slab_flags_t flags, unsigned int align, unsigned int size);

/* kmalloc classes. */
extern struct kmem_cache *kmalloc_caches[NR_KMALLOC_TYPES][KMALLOC_SHIFT_HIGH + 1];
extern const u8 kmalloc_size_index[24];
unsigned int kmalloc_index_of(size_t size);
struct kmem_cache *kmalloc_slab(size_t size, gfp_t flags);
void create_kmalloc_caches(slab_flags_t flags);

/* What /proc/slabinfo shows of a cache. */
struct slabinfo {
	unsigned long active_objs;
	unsigned long num_objs;
	unsigned long active_slabs;
	unsigned long num_slabs;
	unsigned int objects_per_slab;
	unsigned int cache_order;
};

void get_slabinfo(struct kmem_cache *s, struct slabinfo *sinfo);
bool __kmem_cache_empty(struct kmem_cache *s);
/* The fault-injection point asked before every allocation; non-zero fails it. */
int should_failslab(struct kmem_cache *s, gfp_t gfpflags);

/* The generic layer's calls into SLUB. */
int __kmem_cache_create(struct kmem_cache *s, slab_flags_t flags);
struct kmem_cache *__kmem_cache_alias(const char *name, unsigned int size, unsigned int align, slab_flags_t flags,
				      void (*ctor)(void *));
int __kmem_cache_shutdown(struct kmem_cache *s);
void __kmem_cache_release(struct kmem_cache *s);
int __kmem_cache_shrink(struct kmem_cache *s);
slab_flags_t kmem_cache_flags(unsigned int object_size, slab_flags_t flags, const char *name);
void *__kmem_cache_alloc_node(struct kmem_cache *s, gfp_t gfpflags, int node, size_t orig_size,
			      unsigned long caller);
void __kmem_cache_free(struct kmem_cache *s, void *x, unsigned long caller);
void free_large_kmalloc(struct page *page, void *object);

/* The generic layer itself. */
void create_boot_cache(struct kmem_cache *s, const char *name, unsigned int size, slab_flags_t flags,
		       unsigned int useroffset, unsigned int usersize);
struct kmem_cache *find_mergeable(unsigned int size, unsigned int align, slab_flags_t flags, const char *name,
				  void (*ctor)(void *));
int slab_unmergeable(struct kmem_cache *s);
int cache_random_seq_create(struct kmem_cache *cachep, unsigned int count, gfp_t gfp);
void cache_random_seq_destroy(struct kmem_cache *cachep);
void slab_kmem_cache_release(struct kmem_cache *s);
gfp_t kmalloc_fix_flags(gfp_t flags);

/* The slab of an object: the compound head of its page, if that is a slab page. */
static inline struct slab *page_slab(struct page *page)
{
	return (struct slab *)page;
}

static inline struct page *slab_page(struct slab *slab)
{
	return (struct page *)slab;
}

#endif /* _MM_SLAB_H */
