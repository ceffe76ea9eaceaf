/*
 * Host stand-ins for the task services the library calls about another
 * task: the scheduling state, the stack reference and register frame,
 * and wait_task_inactive(). A task here is a vatok_host::fake_task that a
 * test owns.
 */
#include <vatok/capability.h>
#include <vatok/init.h>
#include <vatok/sched.h>
#include <vatok/sched/task_stack.h>

#include <vatok_host/task.h>

namespace {

vatok_host::fake_task *fake(struct task_struct *p)
{
	return reinterpret_cast<vatok_host::fake_task *>(p);
}

} // namespace

namespace vatok_host {

struct task_struct *as_task(fake_task *t)
{
	return reinterpret_cast<struct task_struct *>(t);
}

} // namespace vatok_host

unsigned int task_get_state(struct task_struct *p)
{
	return fake(p)->state;
}

unsigned long wait_task_inactive(struct task_struct *p, unsigned int match_state)
{
	vatok_host::fake_task *t = fake(p);

	t->waits++;
	if (t->on_wait)
		t->on_wait(*t);
	if (t->state != match_state)
		return 0;
	return t->switches | (1UL << 63);
}

void *try_get_task_stack(struct task_struct *tsk)
{
	vatok_host::fake_task *t = fake(tsk);

	if (t->stack_gone)
		return nullptr;
	t->stack_refs++;
	return &t->regs;
}

void put_task_stack(struct task_struct *tsk)
{
	fake(tsk)->stack_refs--;
}

struct pt_regs *task_pt_regs(struct task_struct *tsk)
{
	vatok_host::fake_task *t = fake(tsk);

	return t->no_frame ? nullptr : &t->regs;
}

/* Host test programs run as one "task" whose name warnings quote. */
const char *current_comm(void)
{
	return "vatok_host";
}

/* The test program's one "task" has no record: PID 0. */
pid_t task_pid_nr(struct task_struct *tsk)
{
	return 0;
}

/* Host test programs run as a booted system; a test may step it back. */
enum system_states system_state = SYSTEM_RUNNING;

namespace {
std::atomic<bool> admin{ true };
} // namespace

void vatok_host::set_capable(bool has)
{
	admin = has;
}

/* The test program holds every capability unless a test takes them away. */
bool capable(int cap)
{
	return admin;
}

/* The test program's one thread. */
pid_t task_pid_vnr(struct task_struct *tsk)
{
	return 1;
}
