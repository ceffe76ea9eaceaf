/*
 * Host stand-ins for the task-state calls. Test threads have no task
 * record (get_current() is null on the host), so a sleeper queues itself
 * on one shared wait queue when it sets a sleeping state and
 * wake_up_process() wakes every such sleeper; callers re-check their
 * condition after each wake-up, so the extra wake-ups are harmless.
 */
#include <vatok/sched.h>

namespace {

DECLARE_WAIT_QUEUE_HEAD(host_sleepers);

struct host_sleeper {
	bool ready = false;
	struct wait_queue_entry entry;
};

host_sleeper &this_sleeper()
{
	static thread_local host_sleeper s;
	if (!s.ready) {
		init_wait_entry(&s.entry, 0);
		s.ready = true;
	}
	return s;
}

} // namespace

void set_current_state(unsigned int state)
{
	host_sleeper &s = this_sleeper();

	if (state == TASK_RUNNING)
		finish_wait(&host_sleepers, &s.entry);
	else
		prepare_to_wait_event(&host_sleepers, &s.entry, (int)state);
}

void __set_current_state(unsigned int state)
{
	set_current_state(state);
}

int wake_up_process(struct task_struct *p)
{
	(void)p;
	__wake_up(&host_sleepers, TASK_NORMAL, 0, nullptr);
	return 1;
}
