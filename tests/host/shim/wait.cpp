/*
 * Host stand-ins for wait queues and sleeping. Each test thread is a task
 * with a state word and a condition variable: schedule() blocks while the
 * state is not running, and the default wake function sets it running.
 */
#include <vatok/wait.h>

namespace {

struct host_task {
	std::mutex m;
	std::condition_variable cv;
	int state = TASK_RUNNING;
};

host_task &current_task()
{
	static thread_local host_task t;
	return t;
}

void set_state(host_task *t, int state)
{
	std::lock_guard<std::mutex> g(t->m);
	t->state = state;
}

} // namespace

int default_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int flags, void *key)
{
	host_task *t = (host_task *)wq_entry->private_;
	(void)flags;
	(void)key;
	std::lock_guard<std::mutex> g(t->m);
	if (!(t->state & (int)mode))
		return 0;
	t->state = TASK_RUNNING;
	t->cv.notify_all();
	return 1;
}

/* The wake function used by init_wait_entry: wake, then dequeue on success. */
int autoremove_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *key)
{
	int ret = default_wake_function(wq_entry, mode, sync, key);
	if (ret)
		list_del_init(&wq_entry->entry);
	return ret;
}

void __init_waitqueue_head(struct wait_queue_head *wq_head, const char *name, struct lock_class_key *key)
{
	(void)name;
	(void)key;
	spin_lock_init(&wq_head->lock);
	INIT_LIST_HEAD(&wq_head->head);
}

void init_wait_entry(struct wait_queue_entry *wq_entry, int flags)
{
	wq_entry->flags = flags;
	wq_entry->private_ = &current_task();
	wq_entry->func = autoremove_wake_function;
	INIT_LIST_HEAD(&wq_entry->entry);
}

long prepare_to_wait_event(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	spin_guard_irqsave g(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		if (wq_entry->flags & WQ_FLAG_EXCLUSIVE)
			list_add_tail(&wq_entry->entry, &wq_head->head);
		else
			list_add(&wq_entry->entry, &wq_head->head);
	}
	set_state((host_task *)wq_entry->private_, state);
	return 0;
}

bool prepare_to_wait_exclusive(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry, int state)
{
	bool was_empty = false;

	wq_entry->flags |= WQ_FLAG_EXCLUSIVE;
	spin_guard_irqsave g(&wq_head->lock);
	if (list_empty(&wq_entry->entry)) {
		was_empty = list_empty(&wq_head->head);
		list_add_tail(&wq_entry->entry, &wq_head->head);
	}
	set_state((host_task *)wq_entry->private_, state);
	return was_empty;
}

void finish_wait(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	set_state(&current_task(), TASK_RUNNING);
	if (!list_empty_careful(&wq_entry->entry)) {
		spin_guard_irqsave g(&wq_head->lock);
		list_del_init(&wq_entry->entry);
	}
}

void add_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	wq_entry->flags &= ~WQ_FLAG_EXCLUSIVE;
	spin_guard_irqsave g(&wq_head->lock);
	list_add(&wq_entry->entry, &wq_head->head);
}

void remove_wait_queue(struct wait_queue_head *wq_head, struct wait_queue_entry *wq_entry)
{
	spin_guard_irqsave g(&wq_head->lock);
	list_del_init(&wq_entry->entry);
}

int __wake_up(struct wait_queue_head *wq_head, unsigned int mode, int nr_exclusive, void *key)
{
	struct wait_queue_entry *curr, *next;
	int woken = 0;
	int remaining = nr_exclusive;

	spin_guard_irqsave g(&wq_head->lock);
	list_for_each_entry_safe(curr, next, &wq_head->head, entry) {
		unsigned int flags = curr->flags;
		int ret = curr->func(curr, mode, 0, key);

		if (ret < 0)
			break;
		if (ret && (flags & WQ_FLAG_EXCLUSIVE)) {
			woken++;
			if (!--remaining)
				break;
		}
	}
	return woken;
}

void schedule(void)
{
	host_task &t = current_task();
	std::unique_lock<std::mutex> lk(t.m);
	t.cv.wait(lk, [&] { return t.state == TASK_RUNNING; });
}

/* One tick is 4 ms, as in the kernel. */
long io_schedule_timeout(long timeout)
{
	host_task &t = current_task();
	std::unique_lock<std::mutex> lk(t.m);
	auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout * 4);

	if (!t.cv.wait_until(lk, deadline, [&] { return t.state == TASK_RUNNING; })) {
		t.state = TASK_RUNNING;
		return 0;
	}
	auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
	return std::max(1L, (long)(left.count() / 4));
}
