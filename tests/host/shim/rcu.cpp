/*
 * Host RCU on liburcu's membarrier flavour (urcu-memb): readers and grace
 * periods are liburcu's, so synchronize_rcu() really waits for every reader
 * that was inside a section when it started. A thread registers with
 * liburcu the first time it enters a section and leaves at thread exit.
 *
 * Of liburcu's flavours this one costs readers what a kernel's do: a
 * thread-local counter and no fence, as the writer's grace period forces
 * the ordering on all readers at once (the membarrier system call). The
 * memory-barrier flavour (urcu-mb) puts a full fence on each side of every
 * read-side section instead, which made an XArray load five times slower
 * here and turned the benchmarks into fence counts. Where the system call
 * is missing, liburcu itself falls back to those fences.
 *
 * call_rcu() queues callbacks for one reclaim thread that waits a grace
 * period per batch and then runs them, so callbacks run in the order they
 * were queued and rcu_barrier() can wait for everything queued before it.
 *
 * Under ThreadSanitizer liburcu is not instrumented, so the ordering its
 * grace periods give is stated to the race detector: the end of every
 * read-side section releases, and the end of a grace period acquires.
 */
#if defined(__has_feature) && __has_feature(thread_sanitizer)
#include <sanitizer/tsan_interface.h>
#define VATOK_RCU_TSAN 1
#else
/* liburcu's read-side fast paths inlined here, as a kernel inlines its own. */
#define _LGPL_SOURCE 1
#endif
/* liburcu has a struct rcu_head of its own: the kernel's, a macro here, stays out of its headers. */
#undef rcu_head
/*
 * liburcu declares its per-thread reader state thread_local under C++,
 * which makes every access from here call a TLS wrapper first in case the
 * variable had a dynamic initialiser; it has none (the library is C), and
 * __thread, which it is in the library, reaches it directly. That wrapper
 * was a third of the read-side cost of an XArray load.
 */
#define thread_local __thread
#include <urcu/urcu-memb.h>
#undef thread_local
#define rcu_head callback_head
/* The kernel's own pointer accessors replace liburcu's. */
#undef rcu_dereference
#undef rcu_assign_pointer

#include <vatok/rcupdate.h>
#include <vatok_host/shim.h>

namespace {

/* Unregisters the thread from liburcu when it exits. */
struct urcu_registration {
	urcu_registration() { urcu_memb_register_thread(); }
	~urcu_registration() { urcu_memb_unregister_thread(); }
};

/* Plain thread-local flag: no construction guard on the read-side fast path. */
thread_local bool registered;

__attribute__((__noinline__)) void register_reader()
{
	static thread_local urcu_registration reg;
	(void)&reg;
	registered = true;
}

#ifdef VATOK_RCU_TSAN
/* The address readers release to and grace periods acquire from. */
char tsan_grace_period;
#endif

/*
 * Never destroyed: the detached reclaim thread still waits on them while the
 * program's exit handlers run, and destroying a waited-on condition variable
 * blocks for ever.
 */
std::mutex &cb_mutex = *new std::mutex;
std::condition_variable &cb_cv = *new std::condition_variable;
std::vector<std::pair<rcu_head *, rcu_callback_t>> &pending = *new std::vector<std::pair<rcu_head *, rcu_callback_t>>;
unsigned long queued, completed;
bool reclaimer_started;

void reclaimer()
{
	std::unique_lock<std::mutex> lk(cb_mutex);
	for (;;) {
		cb_cv.wait(lk, [] { return !pending.empty(); });
		auto batch = std::move(pending);
		pending.clear();
		lk.unlock();
		synchronize_rcu();
		for (auto &cb : batch)
			cb.second(cb.first);
		lk.lock();
		completed += batch.size();
		cb_cv.notify_all();
	}
}

void drain_at_exit()
{
	vatok_host::rcu_drain();
}

} // namespace

void __rcu_read_lock(void)
{
	if (!registered) [[unlikely]]
		register_reader();
	urcu_memb_read_lock();
}

void __rcu_read_unlock(void)
{
#ifdef VATOK_RCU_TSAN
	__tsan_release(&tsan_grace_period);
#endif
	urcu_memb_read_unlock();
}

bool rcu_read_lock_held(void)
{
	return registered && urcu_memb_read_ongoing();
}

void synchronize_rcu(void)
{
	/* liburcu would wait for this thread's own section for ever. */
	if (rcu_read_lock_held()) {
		fprintf(stderr, "synchronize_rcu() called inside an RCU read-side section\n");
		abort();
	}
	urcu_memb_synchronize_rcu();
#ifdef VATOK_RCU_TSAN
	__tsan_acquire(&tsan_grace_period);
#endif
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	std::lock_guard<std::mutex> g(cb_mutex);
	if (!reclaimer_started) {
		reclaimer_started = true;
		std::thread(reclaimer).detach();
		atexit(drain_at_exit);
	}
	pending.emplace_back(head, func);
	queued++;
	cb_cv.notify_all();
}

void rcu_barrier(void)
{
	vatok_host::rcu_drain();
}

namespace vatok_host {

void rcu_drain()
{
	std::unique_lock<std::mutex> lk(cb_mutex);
	unsigned long target = queued;
	cb_cv.wait(lk, [&] { return completed >= target; });
}

} // namespace vatok_host
