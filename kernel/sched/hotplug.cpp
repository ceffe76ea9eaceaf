/*
 * The scheduler's steps of CPU hot-plug. Coming up, a CPU becomes active
 * (it may take new tasks) and its queue goes online. Going down, it stops
 * taking new tasks, a push callback on its queue hands every task that
 * may run elsewhere to the stopper, which moves it away, and the hot-plug
 * thread sleeps until only per-CPU threads and pinned tasks that have
 * left remain; the last step, inside stop-machine, checks that the queue
 * is empty.
 */
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/kthread.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/stop_machine.h>
#include <vatok/topology.h>

#include "sched.h"

extern const struct cpumask *topology_sibling_cpumask(unsigned int cpu) __weak;

/* Cores whose SMT mask has reached two CPUs: the idle-core search looks for whole idle cores only then. */
atomic_t sched_smt_present = ATOMIC_INIT(0);

static DEFINE_PER_CPU(struct cpu_stop_work, push_work);
static DEFINE_PER_CPU(bool, push_queued);

static bool cpu_smt_pair(unsigned int cpu)
{
	return topology_sibling_cpumask && cpumask_weight(topology_sibling_cpumask(cpu)) == 2;
}

void set_rq_online(struct rq *rq)
{
	const struct sched_class *klass;

	if (rq->online)
		return;
	rq->online = 1;
	for_each_class(klass) {
		if (klass->rq_online)
			klass->rq_online(rq);
	}
}

void set_rq_offline(struct rq *rq)
{
	const struct sched_class *klass;

	if (!rq->online)
		return;
	for_each_class(klass) {
		if (klass->rq_offline)
			klass->rq_offline(rq);
	}
	rq->online = 0;
}

/* In the stopper of the dying CPU: move p, which was running here, to a CPU it may use. */
static int __balance_push_cpu_stop(void *arg)
{
	struct task_struct *p = (struct task_struct *)arg;
	struct rq *rq = this_rq();
	struct rq_flags rf;
	int cpu;

	this_cpu_write(push_queued, false);
	raw_spin_lock_irq(&p->pi_lock);
	rq_lock(rq, &rf);
	update_rq_clock(rq);
	if (task_rq(p) == rq && task_on_rq_queued(p)) {
		cpu = select_fallback_rq(rq->cpu, p);
		if (is_cpu_allowed(p, cpu))
			rq = move_queued_task(rq, &rf, p, cpu);
	}
	rq_unlock(rq, &rf);
	raw_spin_unlock_irq(&p->pi_lock);
	put_task_struct(p);
	return 0;
}

static void balance_push(struct rq *rq);

struct balance_callback balance_push_callback = { .next = nullptr, .func = balance_push };

/*
 * Runs at every switch on a queue whose push callback is installed, with
 * the queue locked. On the dying CPU it hands the task now running to the
 * stopper unless that task must stay (a per-CPU thread or a pinned task),
 * and wakes the hot-plug thread once nothing else is left.
 */
static void balance_push(struct rq *rq)
{
	struct task_struct *push_task = rq->curr;

	/* The run consumed the list: stay installed. */
	rq->balance_callback = &balance_push_callback;

	if (!cpumask_test_cpu((unsigned int)rq->cpu, cpu_dying_mask) || rq != this_rq())
		return;

	if (push_task == rq->idle || kthread_is_per_cpu(push_task) || is_migration_disabled(push_task)) {
		if (!rq->nr_running && !rq->nr_pinned && rq->hotplug_wait) {
			struct task_struct *waiter = rq->hotplug_wait;

			raw_spin_rq_unlock(rq);
			wake_up_process(waiter);
			raw_spin_rq_lock(rq);
		}
		return;
	}

	/* One push at a time: the stopper runs before anything else and the next switch looks again. */
	if (this_cpu_read(push_queued))
		return;
	this_cpu_write(push_queued, true);
	get_task_struct(push_task);
	raw_spin_rq_unlock(rq);
	if (!stop_one_cpu_nowait((unsigned int)rq->cpu, __balance_push_cpu_stop, push_task,
				 this_cpu_ptr(&push_work))) {
		this_cpu_write(push_queued, false);
		put_task_struct(push_task);
	}
	raw_spin_rq_lock(rq);
}

static void balance_push_set(int cpu, bool on)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (on) {
		WARN_ON_ONCE(rq->balance_callback);
		rq->balance_callback = &balance_push_callback;
	} else if (rq->balance_callback == &balance_push_callback) {
		rq->balance_callback = nullptr;
	}
	rq_unlock_irqrestore(rq, &rf);
}

int sched_cpu_starting(unsigned int cpu)
{
	return 0;
}

int sched_cpu_activate(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	balance_push_set((int)cpu, false);
	if (cpu_smt_pair(cpu))
		atomic_inc(&sched_smt_present);
	set_cpu_active(cpu, true);

	rq_lock_irqsave(rq, &rf);
	set_rq_online(rq);
	rq_unlock_irqrestore(rq, &rf);
	return 0;
}

int sched_cpu_deactivate(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	set_cpu_active(cpu, false);
	balance_push_set((int)cpu, true);
	/* From here every wake-up and placement sees the CPU inactive and the callback installed. */
	synchronize_rcu();

	rq_lock_irqsave(rq, &rf);
	update_rq_clock(rq);
	set_rq_offline(rq);
	rq_unlock_irqrestore(rq, &rf);

	if (cpu_smt_pair(cpu))
		atomic_dec(&sched_smt_present);
	return 0;
}

/* The hot-plug thread on the outgoing CPU sleeps until it is the only task left. */
int sched_cpu_wait_empty(unsigned int cpu)
{
	struct rq *rq = this_rq();

	WRITE_ONCE(rq->hotplug_wait, get_current());
	for (;;) {
		set_current_state(TASK_UNINTERRUPTIBLE);
		if (READ_ONCE(rq->nr_running) == 1 && !READ_ONCE(rq->nr_pinned))
			break;
		schedule();
	}
	__set_current_state(TASK_RUNNING);
	WRITE_ONCE(rq->hotplug_wait, nullptr);
	return 0;
}

static void dump_rq_tasks(struct rq *rq, const char *loglvl)
{
	struct task_struct *g;
	int cpu = cpu_of(rq);

	printk("%sCPU%d enqueued tasks (%u total):\n", loglvl, cpu, rq->nr_running);
	g = rq->curr;
	if (g && task_cpu(g) == (unsigned int)cpu && task_on_rq_queued(g))
		printk("%s\tpid: %d, name: %s\n", loglvl, g->pid, g->comm);
}

/* On the outgoing CPU inside stop-machine, with only the stopper running. */
int sched_cpu_dying(unsigned int cpu)
{
	struct rq *rq = cpu_rq(cpu);
	struct rq_flags rf;

	rq_lock_irqsave(rq, &rf);
	if (rq->nr_running != 1 || rq->nr_pinned) {
		WARN(true, "Dying CPU not properly vacated!");
		dump_rq_tasks(rq, KERN_WARNING);
	}
	rq_unlock_irqrestore(rq, &rf);
	return 0;
}

int task_can_attach(struct task_struct *p)
{
	return (p->flags & PF_NO_SETAFFINITY) ? -EINVAL : 0;
}
