/*
 * Services the test image supplies to library code until the memory
 * allocators, the locking core and RCU exist: a page-classed heap in a
 * static arena, mutexes that remember which ones a case took, and a single-processor RCU whose grace period ends as soon as
 * no read-side section is open. Only the test image links this file.
 */
#include <asm/page_types.h>
#include <asm/special_insns.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/preempt.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/mutex.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>

/* Heap: 32 MiB of pages; each page serves one power-of-two size class. */
#define HEAP_PAGES 8192
#define MIN_SHIFT 4
#define NR_CLASSES 24

/*
 * The arena sits in its own section that start-up does not clear: pages
 * are touched only when handed out, which keeps boots quick where first
 * touches of guest memory are expensive.
 */
static char heap[HEAP_PAGES * PAGE_SIZE] __aligned(PAGE_SIZE) __section(".ktest_heap");
static u8 page_class[HEAP_PAGES];
static unsigned long next_page;
static void *free_list[NR_CLASSES];
static long live_objects;

static unsigned int size_class(size_t size)
{
	unsigned int shift = MIN_SHIFT;

	while (((size_t)1 << shift) < size)
		shift++;
	return shift;
}

static void *alloc_pages_from_arena(unsigned long npages)
{
	if (next_page + npages > HEAP_PAGES)
		return nullptr;
	void *p = heap + next_page * PAGE_SIZE;
	next_page += npages;
	return p;
}

void *__kmalloc(size_t size, gfp_t flags)
{
	unsigned int shift = size_class(size ? size : 1);
	void *p;

	if (shift >= NR_CLASSES)
		return nullptr;
	if (free_list[shift]) {
		p = free_list[shift];
		free_list[shift] = *(void **)p;
	} else if (shift >= PAGE_SHIFT) {
		p = alloc_pages_from_arena(1UL << (shift - PAGE_SHIFT));
		if (!p)
			return nullptr;
		page_class[((char *)p - heap) / PAGE_SIZE] = (u8)shift;
	} else {
		/* Carve a fresh page into objects of this class. */
		char *page = (char *)alloc_pages_from_arena(1);
		size_t obj = (size_t)1 << shift;

		if (!page)
			return nullptr;
		page_class[(page - heap) / PAGE_SIZE] = (u8)shift;
		for (size_t off = PAGE_SIZE - obj; off > 0; off -= obj) {
			*(void **)(page + off) = free_list[shift];
			free_list[shift] = page + off;
		}
		p = page;
	}
	live_objects++;
	if (flags & __GFP_ZERO)
		memset(p, 0, (size_t)1 << shift);
	return p;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}

size_t ksize(const void *obj)
{
	if (!obj)
		return 0;
	return (size_t)1 << page_class[((const char *)obj - heap) / PAGE_SIZE];
}

void kfree(const void *obj)
{
	unsigned int shift;

	if (!obj)
		return;
	if ((const char *)obj < heap || (const char *)obj >= heap + sizeof(heap)) {
		WARN_ON(1);
		return;
	}
	shift = page_class[((const char *)obj - heap) / PAGE_SIZE];
	*(void **)obj = free_list[shift];
	free_list[shift] = (void *)obj;
	live_objects--;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	void *n;
	size_t old = ksize(p);

	if (!new_size) {
		kfree(p);
		return nullptr;
	}
	if (p && new_size <= old)
		return (void *)p;
	n = __kmalloc(new_size, flags);
	if (n && p) {
		memcpy(n, p, old);
		kfree(p);
	}
	return n;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}

void kvfree(const void *addr)
{
	kfree(addr);
}

void *vmalloc(unsigned long size)
{
	return __kmalloc(size, GFP_KERNEL);
}

void *vzalloc(unsigned long size)
{
	return __kmalloc(size, GFP_KERNEL | __GFP_ZERO);
}

void vfree(const void *addr)
{
	kfree(addr);
}

struct kmem_cache {
	const char *name;
	unsigned int size;
	void (*ctor)(void *);
};

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	struct kmem_cache *s = (struct kmem_cache *)__kmalloc(sizeof(*s), GFP_KERNEL);

	if (!s)
		return nullptr;
	/* Size classes are naturally aligned, so rounding up honours the alignment. */
	s->name = name;
	s->size = max(size, align);
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	kfree(s);
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	void *p = __kmalloc(s->size, flags);

	if (p && s->ctor)
		s->ctor(p);
	return p;
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc(s, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	kfree(obj);
}

int kmem_cache_alloc_bulk(struct kmem_cache *s, gfp_t flags, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++) {
		p[i] = kmem_cache_alloc(s, flags);
		if (!p[i]) {
			kmem_cache_free_bulk(s, i, p);
			return 0;
		}
	}
	return (int)size;
}

void kmem_cache_free_bulk(struct kmem_cache *s, size_t size, void **p)
{
	for (size_t i = 0; i < size; i++)
		kmem_cache_free(s, p[i]);
}

/* Sleeping locks. One processor and no preemption: a held lock here is a bug. */
extern "C" char init_stack[];
#define MAX_TRACKED_LOCKS 64
static void *taken_locks[MAX_TRACKED_LOCKS];
static unsigned int nr_taken;

static void track_lock(void *lock)
{
	for (unsigned int i = 0; i < nr_taken; i++)
		if (taken_locks[i] == lock)
			return;
	if (nr_taken < MAX_TRACKED_LOCKS)
		taken_locks[nr_taken++] = lock;
}

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

void mutex_lock(struct mutex *lock)
{
	s64 expected = 0;

	track_lock(&lock->owner);
	if (!atomic64_try_cmpxchg(&lock->owner, &expected, 1)) {
		early_printk("ktest: mutex %p taken twice by one task\n", (void *)lock);
		halt_forever();
	}
}

int mutex_trylock(struct mutex *lock)
{
	s64 expected = 0;

	track_lock(&lock->owner);
	return atomic64_try_cmpxchg(&lock->owner, &expected, 1);
}

void mutex_unlock(struct mutex *lock)
{
	atomic64_set_release(&lock->owner, 0);
}

bool mutex_is_locked(struct mutex *lock)
{
	return atomic64_read(&lock->owner) != 0;
}

/* RCU on one processor without preemption. */
static int rcu_nesting;
static struct rcu_head *rcu_pending;

void __rcu_read_lock(void)
{
	rcu_nesting++;
}

void __rcu_read_unlock(void)
{
	rcu_nesting--;
}

bool rcu_read_lock_held(void)
{
	return rcu_nesting > 0;
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = rcu_pending;
	rcu_pending = head;
}

static void rcu_run_callbacks(void)
{
	while (rcu_pending) {
		struct rcu_head *list = rcu_pending;

		rcu_pending = nullptr;
		while (list) {
			struct rcu_head *next = list->next;

			list->func(list);
			list = next;
		}
	}
}

void synchronize_rcu(void)
{
	WARN_ON(rcu_nesting);
	if (!rcu_nesting)
		rcu_run_callbacks();
}

void rcu_barrier(void)
{
	synchronize_rcu();
}

void ktest_services_reset(void)
{
	nr_taken = 0;
	rcu_nesting = 0;
}

const char *ktest_services_check(void)
{
	if (rcu_nesting)
		return "RCU read-side section left open";
	rcu_run_callbacks();

	/*
	 * Locks that lived in the finished case's stack frame are gone; only
	 * those that outlive the case can be checked.
	 */
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	unsigned long stack_bottom = (unsigned long)init_stack;

	for (unsigned int i = 0; i < nr_taken; i++) {
		unsigned long addr = (unsigned long)taken_locks[i];

		if (addr >= stack_bottom && addr < sp)
			continue;
		if (*(u8 *)taken_locks[i])
			return "a lock was left held";
	}
	return nullptr;
}

/*
 * Hot-plug states: the only processor is online for good, so a startup
 * callback runs once when asked for and teardowns never do.
 */
static int next_dynamic_state = CPUHP_AP_ONLINE_DYN;

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	int ret = 0;

	if (state == CPUHP_AP_ONLINE_DYN)
		ret = ++next_dynamic_state;
	if (invoke && startup) {
		int err = startup(0);

		if (err)
			return err;
	}
	return ret;
}

/* No tasks yet: every request comes from the start-up thread. */
const char *current_comm(void)
{
	return "swapper/0";
}

pid_t task_pid_vnr(struct task_struct *tsk)
{
	return 0;
}
