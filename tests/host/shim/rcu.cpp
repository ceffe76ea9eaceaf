/*
 * Host RCU with real grace periods. Each thread publishes the grace-period
 * number current when it entered its outermost read-side section (0 when
 * outside); synchronize_rcu() starts a new grace period and waits until no
 * thread is still inside a section entered before it. call_rcu() queues
 * callbacks for a reclaim thread that waits a grace period and runs them.
 */
#include <vatok/rcupdate.h>
#include <vatok_host/shim.h>

namespace {

struct reader_state {
	std::atomic<unsigned long> since{0};
	unsigned int nesting = 0;
};

std::mutex readers_mutex;
std::set<reader_state *> readers;
std::atomic<unsigned long> gp_seq{1};

struct reader_registration {
	reader_state state;
	reader_registration()
	{
		std::lock_guard<std::mutex> g(readers_mutex);
		readers.insert(&state);
	}
	~reader_registration()
	{
		std::lock_guard<std::mutex> g(readers_mutex);
		readers.erase(&state);
	}
};

reader_state &me()
{
	static thread_local reader_registration reg;
	return reg.state;
}

/*
 * Never destroyed: the detached reclaim thread still waits on them while the
 * program's exit handlers run, and destroying a waited-on condition variable
 * blocks for ever.
 */
std::mutex &cb_mutex = *new std::mutex;
std::condition_variable &cb_cv = *new std::condition_variable;
std::vector<std::pair<rcu_head *, rcu_callback_t>> pending;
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
	reader_state &r = me();
	if (r.nesting++ == 0)
		r.since.store(gp_seq.load(std::memory_order_seq_cst), std::memory_order_seq_cst);
	std::atomic_thread_fence(std::memory_order_seq_cst);
}

void __rcu_read_unlock(void)
{
	reader_state &r = me();
	std::atomic_thread_fence(std::memory_order_seq_cst);
	if (--r.nesting == 0)
		r.since.store(0, std::memory_order_seq_cst);
}

bool rcu_read_lock_held(void)
{
	return me().nesting > 0;
}

void synchronize_rcu(void)
{
	unsigned long target = gp_seq.fetch_add(1, std::memory_order_seq_cst) + 1;
	reader_state *self = &me();
	for (;;) {
		bool busy = false;
		{
			std::lock_guard<std::mutex> g(readers_mutex);
			for (reader_state *r : readers) {
				if (r == self)
					continue;
				unsigned long s = r->since.load(std::memory_order_seq_cst);
				if (s && s < target) {
					busy = true;
					break;
				}
			}
		}
		if (!busy)
			return;
		std::this_thread::yield();
	}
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
