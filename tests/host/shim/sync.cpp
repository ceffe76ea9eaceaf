/*
 * Host stand-ins for the sleeping locks and events kernel code waits on:
 * reader-writer semaphores, completions, blocking notifier chains, fatal
 * signals (set per thread by a test), page-fault disabling and clearing
 * frees. Sleeps are real (threads block on a condition variable), so
 * tests can run concurrent waiters and wakers.
 */
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/string.h>
#include <vatok/notifier.h>
#include <vatok/rwsem.h>
#include <vatok/sched/signal.h>
#include <vatok/slab.h>
#include <vatok/uaccess.h>

#include <malloc.h>

#include <vatok_host/sync.h>

namespace {

/* One lock and one condition variable for every semaphore and completion. */
std::mutex sync_lock;
std::condition_variable sync_cv;
thread_local bool fatal_pending;
thread_local int pagefault_depth;

} // namespace

void init_rwsem(struct rw_semaphore *sem)
{
	std::lock_guard<std::mutex> g(sync_lock);
	sem->count.counter = 0;
	sem->owner.counter = 0;
}

/* count: number of readers, or -1 while a writer holds it. */
void down_read(struct rw_semaphore *sem)
{
	std::unique_lock<std::mutex> g(sync_lock);
	sync_cv.wait(g, [&] { return sem->count.counter >= 0; });
	sem->count.counter++;
}

void up_read(struct rw_semaphore *sem)
{
	std::lock_guard<std::mutex> g(sync_lock);
	assert(sem->count.counter > 0);
	if (--sem->count.counter == 0)
		sync_cv.notify_all();
}

void down_write(struct rw_semaphore *sem)
{
	std::unique_lock<std::mutex> g(sync_lock);
	sync_cv.wait(g, [&] { return sem->count.counter == 0; });
	sem->count.counter = -1;
}

void up_write(struct rw_semaphore *sem)
{
	std::lock_guard<std::mutex> g(sync_lock);
	assert(sem->count.counter == -1);
	sem->count.counter = 0;
	sync_cv.notify_all();
}

void init_completion(struct completion *x)
{
	std::lock_guard<std::mutex> g(sync_lock);
	x->done = 0;
}

void complete(struct completion *x)
{
	std::lock_guard<std::mutex> g(sync_lock);
	if (x->done != COMPLETION_ALL_DONE)
		x->done++;
	sync_cv.notify_all();
}

void complete_all(struct completion *x)
{
	std::lock_guard<std::mutex> g(sync_lock);
	x->done = COMPLETION_ALL_DONE;
	sync_cv.notify_all();
}

static long wait_common(struct completion *x, long timeout_ticks, bool killable)
{
	std::unique_lock<std::mutex> g(sync_lock);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ticks * 4);
	for (;;) {
		if (x->done) {
			if (x->done != COMPLETION_ALL_DONE)
				x->done--;
			long left = std::chrono::duration_cast<std::chrono::milliseconds>(
					    deadline - std::chrono::steady_clock::now()).count() / 4;
			return left > 0 ? left : 1;
		}
		if (killable && fatal_pending)
			return -ERESTARTSYS;
		if (timeout_ticks >= 0 && std::chrono::steady_clock::now() >= deadline)
			return 0;
		sync_cv.wait_for(g, std::chrono::milliseconds(10));
	}
}

void wait_for_completion(struct completion *x)
{
	wait_common(x, -1, false);
}

long wait_for_completion_killable_timeout(struct completion *x, unsigned long timeout)
{
	return wait_common(x, (long)timeout, true);
}

int wait_for_completion_killable(struct completion *x)
{
	long r = wait_common(x, -1, true);
	return r < 0 ? (int)r : 0;
}

int blocking_notifier_chain_register(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	rwsem_write_guard g(&nh->rwsem);
	struct notifier_block **p = &nh->head;
	while (*p && (*p)->priority >= nb->priority) {
		if (*p == nb)
			return -EEXIST;
		p = &(*p)->next;
	}
	nb->next = *p;
	*p = nb;
	return 0;
}

int blocking_notifier_chain_unregister(struct blocking_notifier_head *nh, struct notifier_block *nb)
{
	rwsem_write_guard g(&nh->rwsem);
	for (struct notifier_block **p = &nh->head; *p; p = &(*p)->next) {
		if (*p == nb) {
			*p = nb->next;
			return 0;
		}
	}
	return -ENOENT;
}

int blocking_notifier_call_chain(struct blocking_notifier_head *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;
	rwsem_read_guard g(&nh->rwsem);
	for (struct notifier_block *nb = nh->head; nb; nb = nb->next) {
		ret = nb->notifier_call(nb, val, v);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

bool fatal_signal_pending(struct task_struct *p)
{
	return fatal_pending;
}

bool signal_pending(struct task_struct *p)
{
	return fatal_pending;
}

void cond_resched(void)
{
	std::this_thread::yield();
}

void pagefault_disable(void)
{
	pagefault_depth++;
}

void pagefault_enable(void)
{
	assert(pagefault_depth > 0);
	pagefault_depth--;
}

void kfree_sensitive(const void *obj)
{
	if (!obj)
		return;
	memset(const_cast<void *>(obj), 0, malloc_usable_size(const_cast<void *>(obj)));
	kfree(obj);
}

namespace vatok_host {

void set_fatal_signal_pending(bool pending)
{
	fatal_pending = pending;
	std::lock_guard<std::mutex> g(sync_lock);
	sync_cv.notify_all();
}

int pagefault_disabled_depth()
{
	return pagefault_depth;
}

} // namespace vatok_host
