/*
 * Host stand-ins for the kernel services that library code calls:
 * allocation, locks, messages and warnings. Only test programs link this.
 */
#include <malloc.h>
#include <vatok/init.h>
#include <vatok/bug.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/rwlock.h>
#include <vatok/spinlock.h>
#include <vatok_host/shim.h>

#undef vsnprintf
#undef snprintf
#undef memset
#undef memcpy
#undef strlen

namespace {

std::atomic<long> fail_after{-1};
std::atomic<long> live{0};
std::mutex log_mutex;
std::string log_text;
constexpr size_t kLogLimit = 1 << 20;
std::mutex warn_mutex;
int warnings;
std::string last_warn;
std::set<std::string> warned_once;

bool should_fail()
{
	long n = fail_after.load();
	if (n < 0)
		return false;
	if (n == 0)
		return true;
	fail_after.compare_exchange_strong(n, n - 1);
	return false;
}

void append_log(const char *fmt, va_list args)
{
	char buf[4096];
	::vsnprintf(buf, sizeof(buf), fmt, args);
	const char *text = buf;
	/* Drop the level prefix, as a console would. */
	if (text[0] == KERN_SOH_ASCII && text[1])
		text += 2;
	std::lock_guard<std::mutex> g(log_mutex);
	log_text += text;
	/*
	 * Nobody may take the log for hours (a fuzz target calls into code
	 * that prints on every input): keep its newest part only, as a
	 * kernel ring would, so that memory stays bounded.
	 */
	if (log_text.size() > kLogLimit)
		log_text.erase(0, log_text.size() - kLogLimit / 2);
	if (getenv("VATOK_HOST_PRINTK"))
		fputs(text, stderr);
}

} // namespace

namespace vatok_host {

void fail_allocations_after(long n)
{
	fail_after = n;
}
void reset_allocation_failures()
{
	fail_after = -1;
}
long live_allocations()
{
	return live.load();
}
std::string take_log()
{
	std::lock_guard<std::mutex> g(log_mutex);
	std::string s;
	s.swap(log_text);
	return s;
}
int warning_count()
{
	std::lock_guard<std::mutex> g(warn_mutex);
	return warnings;
}
std::string last_warning()
{
	std::lock_guard<std::mutex> g(warn_mutex);
	return last_warn;
}
void reset_warnings()
{
	std::lock_guard<std::mutex> g(warn_mutex);
	warnings = 0;
	last_warn.clear();
	warned_once.clear();
}

} // namespace vatok_host

/* Allocation. */
void *__kmalloc(size_t size, gfp_t flags)
{
	if (should_fail())
		return nullptr;
	void *p = (flags & __GFP_ZERO) ? calloc(1, size ? size : 1) : malloc(size ? size : 1);
	if (p)
		live++;
	return p;
}

void *__kmalloc_node(size_t size, gfp_t flags, int node)
{
	return __kmalloc(size, flags);
}

/* Start-up code under test sees the boot state: boot memory, not the object allocator. */
bool slab_is_available(void)
{
	return false;
}

void kfree(const void *obj)
{
	if (!obj)
		return;
	live--;
	free(const_cast<void *>(obj));
}

size_t ksize(const void *obj)
{
	return obj ? malloc_usable_size(const_cast<void *>(obj)) : 0;
}

void *krealloc(const void *p, size_t new_size, gfp_t flags)
{
	if (!new_size) {
		kfree(p);
		return nullptr;
	}
	if (should_fail())
		return nullptr;
	size_t old = ksize(p);
	void *n = realloc(const_cast<void *>(p), new_size);
	if (!n)
		return nullptr;
	if (!p)
		live++;
	if ((flags & __GFP_ZERO) && new_size > old)
		::memset((char *)n + old, 0, new_size - old);
	return n;
}

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc(len, gfp);
	if (p)
		::memcpy(p, src, len);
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

/*
 * Under a sanitizer every object is its own allocation, so that a use after
 * free or an overrun is caught at once. Without one (the benchmarks), freed
 * objects are kept for reuse, as a kernel's slab caches keep them: the C
 * library's aligned allocation path (taken for the 256-byte aligned maple
 * nodes, for one) otherwise costs more than the tree operation itself.
 */
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VATOK_HOST_SANITIZED 1
#endif
#endif

struct kmem_cache {
	std::string name;
	unsigned int size;
	unsigned int align;
	void (*ctor)(void *);
	std::atomic<long> objects{0};
#ifndef VATOK_HOST_SANITIZED
	std::mutex free_lock;
	std::vector<void *> free_objects;
#endif
};

namespace {

/* A freed object of s for reuse, or a new allocation. */
void *cache_object(struct kmem_cache *s)
{
#ifndef VATOK_HOST_SANITIZED
	{
		std::lock_guard<std::mutex> g(s->free_lock);
		if (!s->free_objects.empty()) {
			void *p = s->free_objects.back();
			s->free_objects.pop_back();
			return p;
		}
	}
#endif
	size_t size = (s->size + s->align - 1) / s->align * s->align;
	return aligned_alloc(s->align, size ? size : s->align);
}

void release_object(struct kmem_cache *s, void *obj)
{
#ifndef VATOK_HOST_SANITIZED
	std::lock_guard<std::mutex> g(s->free_lock);
	s->free_objects.push_back(obj);
#else
	free(obj);
#endif
}

} // namespace

struct kmem_cache *kmem_cache_create(const char *name, unsigned int size, unsigned int align,
				     slab_flags_t flags, void (*ctor)(void *))
{
	auto *s = new kmem_cache;
	s->name = name;
	s->size = size;
	s->align = align < alignof(void *) ? alignof(void *) : align;
	if (flags & SLAB_HWCACHE_ALIGN)
		s->align = std::max(s->align, 64u);
	s->ctor = ctor;
	return s;
}

void kmem_cache_destroy(struct kmem_cache *s)
{
	if (!s)
		return;
	WARN_ON(s->objects.load() != 0);
#ifndef VATOK_HOST_SANITIZED
	for (void *p : s->free_objects)
		free(p);
#endif
	delete s;
}

void *kmem_cache_alloc(struct kmem_cache *s, gfp_t flags)
{
	if (should_fail())
		return nullptr;
	void *p = cache_object(s);
	if (!p)
		return nullptr;
	live++;
	s->objects++;
	if (s->ctor)
		s->ctor(p);
	else if (flags & __GFP_ZERO)
		::memset(p, 0, s->size);
	else
		::memset(p, 0xa5, s->size); /* catch reads of uninitialised objects */
	return p;
}

void *kmem_cache_alloc_lru(struct kmem_cache *s, struct list_lru *lru, gfp_t flags)
{
	return kmem_cache_alloc(s, flags);
}

void *kmem_cache_alloc_node(struct kmem_cache *s, gfp_t flags, int node)
{
	return kmem_cache_alloc(s, flags);
}

void kmem_cache_free(struct kmem_cache *s, void *obj)
{
	if (!obj)
		return;
	live--;
	s->objects--;
	release_object(s, obj);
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

/* Host processes run as guests would: the queued slow path is chosen by the test that exercises it. */
bool virt_spin_lock_key = true;

/* Locks: spinning on the lock word, yielding so oversubscribed test threads progress. */
void _raw_spin_lock(raw_spinlock_t *lock)
{
	u8 *word = &lock->raw_lock.locked;
	for (unsigned int spins = 0;; spins++) {
		u8 expected = 0;
		if (__atomic_compare_exchange_n(word, &expected, (u8)1, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
			return;
		if (spins > 64)
			std::this_thread::yield();
	}
}

int _raw_spin_trylock(raw_spinlock_t *lock)
{
	u8 expected = 0;
	return __atomic_compare_exchange_n(&lock->raw_lock.locked, &expected, (u8)1, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

int _raw_spin_trylock_bh(raw_spinlock_t *lock)
{
	return _raw_spin_trylock(lock);
}

void _raw_spin_lock_irq(raw_spinlock_t *lock)
{
	_raw_spin_lock(lock);
}

void _raw_spin_unlock_irq(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
}

unsigned long _raw_spin_lock_irqsave(raw_spinlock_t *lock)
{
	_raw_spin_lock(lock);
	return 0;
}

void _raw_spin_unlock_irqrestore(raw_spinlock_t *lock, unsigned long flags)
{
	_raw_spin_unlock(lock);
}

void _raw_spin_lock_bh(raw_spinlock_t *lock)
{
	_raw_spin_lock(lock);
}

void _raw_spin_unlock_bh(raw_spinlock_t *lock)
{
	_raw_spin_unlock(lock);
}

/*
 * Read-write locks on the kernel's count word (a reader adds 0x200, a
 * writer holds 0xff), without the queue: test threads yield instead.
 */
static bool host_read_trylock(rwlock_t *lock)
{
	int v = atomic_read(&lock->raw_lock.cnts);

	return !(v & (int)_QW_WMASK) &&
	       __atomic_compare_exchange_n(&lock->raw_lock.cnts.counter, &v, v + (int)_QR_BIAS, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

static bool host_write_trylock(rwlock_t *lock)
{
	int v = 0;

	return __atomic_compare_exchange_n(&lock->raw_lock.cnts.counter, &v, (int)_QW_LOCKED, false,
					   __ATOMIC_ACQUIRE, __ATOMIC_RELAXED);
}

void _raw_read_lock(rwlock_t *lock)
{
	for (unsigned int spins = 0; !host_read_trylock(lock); spins++)
		if (spins > 64)
			std::this_thread::yield();
}

void _raw_write_lock(rwlock_t *lock)
{
	for (unsigned int spins = 0; !host_write_trylock(lock); spins++)
		if (spins > 64)
			std::this_thread::yield();
}

int _raw_read_trylock(rwlock_t *lock)
{
	return host_read_trylock(lock);
}

int _raw_write_trylock(rwlock_t *lock)
{
	return host_write_trylock(lock);
}

void _raw_read_lock_irq(rwlock_t *lock) { _raw_read_lock(lock); }
void _raw_read_lock_bh(rwlock_t *lock) { _raw_read_lock(lock); }
unsigned long _raw_read_lock_irqsave(rwlock_t *lock) { _raw_read_lock(lock); return 0; }
void _raw_read_unlock_irq(rwlock_t *lock) { _raw_read_unlock(lock); }
void _raw_read_unlock_bh(rwlock_t *lock) { _raw_read_unlock(lock); }
void _raw_read_unlock_irqrestore(rwlock_t *lock, unsigned long flags) { _raw_read_unlock(lock); }
void _raw_write_lock_nested(rwlock_t *lock, int subclass) { _raw_write_lock(lock); }
void _raw_write_lock_irq(rwlock_t *lock) { _raw_write_lock(lock); }
void _raw_write_lock_bh(rwlock_t *lock) { _raw_write_lock(lock); }
unsigned long _raw_write_lock_irqsave(rwlock_t *lock) { _raw_write_lock(lock); return 0; }
void _raw_write_unlock_irq(rwlock_t *lock) { _raw_write_unlock(lock); }
void _raw_write_unlock_bh(rwlock_t *lock) { _raw_write_unlock(lock); }
void _raw_write_unlock_irqrestore(rwlock_t *lock, unsigned long flags) { _raw_write_unlock(lock); }

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

void mutex_lock(struct mutex *lock)
{
	s64 expected;
	do {
		expected = 0;
		if (atomic64_try_cmpxchg(&lock->owner, &expected, 1))
			return;
		std::this_thread::yield();
	} while (true);
}

int mutex_trylock(struct mutex *lock)
{
	s64 expected = 0;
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

/* Messages. */
int _printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	append_log(fmt, args);
	va_end(args);
	return 0;
}

int vprintk(const char *fmt, va_list args)
{
	append_log(fmt, args);
	return 0;
}

int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	append_log(fmt, args);
	va_end(args);
	return 0;
}

void early_printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	append_log(fmt, args);
	va_end(args);
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	append_log(fmt, args);
	va_end(args);
}

/* Warnings are counted and logged; a fatal assertion ends the test program. */
void __host_bug(const char *file, int line, unsigned int flags)
{
	char where[512];
	::snprintf(where, sizeof(where), "%s:%d", file, line);
	if (!(flags & BUGFLAG_WARNING)) {
		fprintf(stderr, "kernel BUG at %s!\n", where);
		abort();
	}
	std::lock_guard<std::mutex> g(warn_mutex);
	if ((flags & BUGFLAG_ONCE) && !warned_once.insert(where).second)
		return;
	warnings++;
	last_warn = std::string("WARNING: at ") + where;
	{
		std::lock_guard<std::mutex> lg(log_mutex);
		log_text += last_warn + "\n";
	}
}

/* The permanent copy of the boot command line; tests that need one set it. */
char *saved_command_line;

/* Host processes have no kernel TLB: flushes of kernel ranges are only counted, for tests. */
unsigned long vatok_host_kernel_tlb_flushes;

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	vatok_host_kernel_tlb_flushes++;
}
