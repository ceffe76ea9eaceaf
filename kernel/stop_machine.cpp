/*
 * Processor stoppers and stop-machine. Every processor has a stopper, the
 * "migration/%u" thread the scheduler runs above everything else, with a
 * queue of stop works it runs one after another without sleeping. On top,
 * the multi-processor stop: every participant enters a common state
 * machine in its stopper and advances through it in lock-step, so no
 * participant runs the function before all have interrupts off, and none
 * turns them back on before all have finished.
 */
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/smpboot.h>
#include <vatok/spinlock.h>
#include <vatok/stop_machine.h>

/* Services of the scheduler and the watchdogs; skipped until the image has them. */
extern void kthread_park(struct task_struct *k) __weak;
extern void kthread_unpark(struct task_struct *k) __weak;
extern void sched_set_stop_task(int cpu, struct task_struct *stop) __weak;
extern void touch_nmi_watchdog(void) __weak;
extern void rcu_momentary_dyntick_idle(void) __weak;
extern int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread) __weak;
extern const struct cpumask *topology_sibling_cpumask(unsigned int cpu) __weak;

struct cpu_stop_done {
	atomic_t nr_todo;
	int ret;
	struct completion completion;
};

struct cpu_stopper {
	struct task_struct *thread;
	raw_spinlock_t lock;
	bool enabled;
	struct list_head works;
	struct cpu_stop_work stop_work;
	unsigned long caller;
	cpu_stop_fn_t fn;
};

enum multi_stop_state {
	MULTI_STOP_NONE = 0,
	MULTI_STOP_PREPARE = 1,
	MULTI_STOP_DISABLE_IRQ = 2,
	MULTI_STOP_RUN = 3,
	MULTI_STOP_EXIT = 4,
};

struct multi_stop_data {
	cpu_stop_fn_t fn;
	void *data;
	unsigned int num_threads;
	const struct cpumask *active_cpus;
	enum multi_stop_state state;
	atomic_t thread_ack;
};

static DEFINE_PER_CPU(struct cpu_stopper, cpu_stopper);
static DEFINE_MUTEX(stop_cpus_mutex);
static bool stop_cpus_in_progress;
static bool stop_machine_initialized;

#define caller_address() ((unsigned long)__builtin_return_address(0))

static void cpu_stop_init_done(struct cpu_stop_done *done, unsigned int nr_todo)
{
	atomic_set(&done->nr_todo, nr_todo);
	done->ret = 0;
	init_completion(&done->completion);
}

/* One work of the counter finished (or could not be queued). */
static void cpu_stop_signal_done(struct cpu_stop_done *done)
{
	if (atomic_dec_and_test(&done->nr_todo))
		complete(&done->completion);
}

/* The stopper's lock is held. Returns whether the work was queued. */
static bool __cpu_stop_queue_work_locked(struct cpu_stopper *stopper, struct cpu_stop_work *work)
{
	if (stopper->enabled) {
		list_add_tail(&work->list, &stopper->works);
		return true;
	}
	if (work->done)
		cpu_stop_signal_done(work->done);
	return false;
}

static bool cpu_stop_queue_work(unsigned int cpu, struct cpu_stop_work *work)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	unsigned long flags;
	bool enabled;

	preempt_disable();
	raw_spin_lock_irqsave(&stopper->lock, flags);
	enabled = __cpu_stop_queue_work_locked(stopper, work);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	/* Woken after the lock is dropped: the stopper takes it at once. */
	if (enabled && stopper->thread)
		wake_up_process(stopper->thread);
	preempt_enable();
	return enabled;
}

void stop_machine_yield(const struct cpumask *cpumask)
{
	cpu_relax();
}

/* Every participant runs this in its stopper; the lock-step state machine. */
static int multi_cpu_stop(void *data)
{
	struct multi_stop_data *msdata = (struct multi_stop_data *)data;
	enum multi_stop_state newstate, curstate = MULTI_STOP_NONE;
	int cpu = smp_processor_id(), err = 0;
	const struct cpumask *cpumask;
	unsigned long flags;
	bool is_active;

	/*
	 * Only note the interrupt state here: interrupts go off together at
	 * MULTI_STOP_DISABLE_IRQ. A participant that turned them off at once
	 * could not answer another CPU's synchronous cross-CPU call (or TLB
	 * flush) made before that CPU reached its own stopper, and both
	 * would wait for ever.
	 */
	local_save_flags(flags);
	if (!msdata->active_cpus) {
		cpumask = cpu_online_mask;
		is_active = cpu == (int)cpumask_first(cpumask);
	} else {
		cpumask = msdata->active_cpus;
		is_active = cpumask_test_cpu(cpu, cpumask);
	}

	do {
		stop_machine_yield(cpumask);
		newstate = READ_ONCE(msdata->state);
		if (newstate != curstate) {
			curstate = newstate;
			switch (curstate) {
			case MULTI_STOP_DISABLE_IRQ:
				local_irq_disable();
				break;
			case MULTI_STOP_RUN:
				if (is_active)
					err = msdata->fn(msdata->data);
				break;
			default:
				break;
			}
			/* The last to acknowledge moves everyone on. */
			if (atomic_dec_and_test(&msdata->thread_ack)) {
				atomic_set(&msdata->thread_ack, msdata->num_threads);
				smp_wmb();
				WRITE_ONCE(msdata->state, (enum multi_stop_state)(curstate + 1));
			}
		} else if (curstate > MULTI_STOP_PREPARE) {
			if (touch_nmi_watchdog)
				touch_nmi_watchdog();
		}
		if (rcu_momentary_dyntick_idle)
			rcu_momentary_dyntick_idle();
	} while (curstate != MULTI_STOP_EXIT);

	local_irq_restore(flags);
	return err;
}

static void set_state(struct multi_stop_data *msdata, enum multi_stop_state newstate)
{
	/* The counter is reset before the state that others poll changes. */
	atomic_set(&msdata->thread_ack, msdata->num_threads);
	smp_wmb();
	WRITE_ONCE(msdata->state, newstate);
}

/* Runs fn(arg) on cpu in its stopper and waits: fn's result, or -ENOENT when the stopper is off. */
int stop_one_cpu(unsigned int cpu, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpu_stop_work work = { .list = {}, .fn = fn, .caller = caller_address(), .arg = arg, .done = &done };

	cpu_stop_init_done(&done, 1);
	if (!cpu_stop_queue_work(cpu, &work))
		return -ENOENT;
	cond_resched();
	wait_for_completion(&done.completion);
	return done.ret;
}

bool stop_one_cpu_nowait(unsigned int cpu, cpu_stop_fn_t fn, void *arg, struct cpu_stop_work *work_buf)
{
	*work_buf = (struct cpu_stop_work){ .list = {}, .fn = fn, .caller = caller_address(), .arg = arg,
					    .done = nullptr };
	return cpu_stop_queue_work(cpu, work_buf);
}

/*
 * Queues the same function on every processor of cpumask as one unit:
 * preemption stays off until each has its work.
 */
static bool queue_stop_cpus_work(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg,
				 struct cpu_stop_done *done)
{
	unsigned int cpu;
	bool queued = false;

	preempt_disable();
	stop_cpus_in_progress = true;
	barrier();
	for_each_cpu(cpu, cpumask) {
		struct cpu_stop_work *work = &per_cpu_ptr(&cpu_stopper, cpu)->stop_work;

		work->fn = fn;
		work->arg = arg;
		work->done = done;
		work->caller = caller_address();
		if (cpu_stop_queue_work(cpu, work))
			queued = true;
	}
	barrier();
	stop_cpus_in_progress = false;
	preempt_enable();
	return queued;
}

static int stop_cpus(const struct cpumask *cpumask, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	int ret;

	mutex_lock(&stop_cpus_mutex);
	cpu_stop_init_done(&done, cpumask_weight(cpumask));
	if (!queue_stop_cpus_work(cpumask, fn, arg, &done)) {
		ret = -ENOENT;
	} else {
		wait_for_completion(&done.completion);
		ret = done.ret;
	}
	mutex_unlock(&stop_cpus_mutex);
	return ret;
}

int stop_two_cpus(unsigned int cpu1, unsigned int cpu2, cpu_stop_fn_t fn, void *arg)
{
	struct cpu_stop_done done;
	struct cpumask *active = nullptr;
	struct multi_stop_data msdata = { .fn = fn, .data = arg, .num_threads = 2,
					  .active_cpus = nullptr, .state = MULTI_STOP_NONE, .thread_ack = {} };
	struct cpu_stop_work work1 = { .list = {}, .fn = multi_cpu_stop, .caller = caller_address(), .arg = &msdata,
				       .done = &done };
	struct cpu_stop_work work2 = work1;
	struct cpu_stopper *stopper1, *stopper2;
	int err = 0;

	/* fn runs on cpu1 only, as the caller gave it. */
	static struct cpumask two_cpus_active;
	mutex_lock(&stop_cpus_mutex);
	cpumask_clear(&two_cpus_active);
	cpumask_set_cpu(cpu1, &two_cpus_active);
	active = &two_cpus_active;
	msdata.active_cpus = active;

	cpu_stop_init_done(&done, 2);
	set_state(&msdata, MULTI_STOP_PREPARE);

	if (cpu1 > cpu2) {
		unsigned int t = cpu1;
		cpu1 = cpu2;
		cpu2 = t;
	}
retry:
	stopper1 = per_cpu_ptr(&cpu_stopper, cpu1);
	stopper2 = per_cpu_ptr(&cpu_stopper, cpu2);
	preempt_disable();
	raw_spin_lock_irq(&stopper1->lock);
	raw_spin_lock(&stopper2->lock);

	if (!stopper1->enabled || !stopper2->enabled) {
		err = -ENOENT;
		goto unlock;
	}
	/* A multi-processor stop is queueing: let it finish so the works do not interleave. */
	if (stop_cpus_in_progress) {
		raw_spin_unlock(&stopper2->lock);
		raw_spin_unlock_irq(&stopper1->lock);
		preempt_enable();
		while (READ_ONCE(stop_cpus_in_progress))
			cpu_relax();
		goto retry;
	}
	list_add_tail(&work1.list, &stopper1->works);
	list_add_tail(&work2.list, &stopper2->works);
unlock:
	raw_spin_unlock(&stopper2->lock);
	raw_spin_unlock_irq(&stopper1->lock);

	if (!err) {
		if (stopper1->thread)
			wake_up_process(stopper1->thread);
		if (stopper2->thread)
			wake_up_process(stopper2->thread);
	}
	preempt_enable();
	if (!err) {
		wait_for_completion(&done.completion);
		err = done.ret;
	}
	mutex_unlock(&stop_cpus_mutex);
	return err;
}

int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = { .fn = fn, .data = data, .num_threads = num_online_cpus(),
					  .active_cpus = cpus, .state = MULTI_STOP_NONE, .thread_ack = {} };

	if (!stop_machine_initialized) {
		/* Early start-up: one processor, no stoppers yet. Run it here. */
		unsigned long flags;
		int ret;

		WARN_ON_ONCE(msdata.num_threads != 1);
		local_irq_save(flags);
		ret = fn(data);
		local_irq_restore(flags);
		return ret;
	}

	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(cpu_online_mask, multi_cpu_stop, &msdata);
}

int stop_machine(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	int ret;

	cpus_read_lock();
	ret = stop_machine_cpuslocked(fn, data, cpus);
	cpus_read_unlock();
	return ret;
}

/* Stops the SMT siblings of cpu; fn runs on all of them. */
int stop_core_cpuslocked(unsigned int cpu, cpu_stop_fn_t fn, void *data)
{
	static struct cpumask single;
	const struct cpumask *smt_mask;

	if (topology_sibling_cpumask) {
		smt_mask = topology_sibling_cpumask(cpu);
	} else {
		cpumask_clear(&single);
		cpumask_set_cpu(cpu, &single);
		smt_mask = &single;
	}

	struct multi_stop_data msdata = { .fn = fn, .data = data, .num_threads = cpumask_weight(smt_mask),
					  .active_cpus = smt_mask, .state = MULTI_STOP_NONE, .thread_ack = {} };

	set_state(&msdata, MULTI_STOP_PREPARE);
	return stop_cpus(smt_mask, multi_cpu_stop, &msdata);
}

/*
 * For a processor coming up and not yet active: it has no task context to
 * sleep in, so it spins for the mutex and for the others, and takes part
 * in the state machine directly.
 */
int stop_machine_from_inactive_cpu(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus)
{
	struct multi_stop_data msdata = { .fn = fn, .data = data, .num_threads = 0, .active_cpus = cpus,
					  .state = MULTI_STOP_NONE, .thread_ack = {} };
	struct cpu_stop_done done;
	int ret;

	BUG_ON(cpumask_test_cpu(smp_processor_id(), cpu_active_mask));
	msdata.num_threads = cpumask_weight(cpu_active_mask) + 1;

	while (!mutex_trylock(&stop_cpus_mutex))
		cpu_relax();

	set_state(&msdata, MULTI_STOP_PREPARE);
	cpu_stop_init_done(&done, cpumask_weight(cpu_active_mask));
	queue_stop_cpus_work(cpu_active_mask, multi_cpu_stop, &msdata, &done);
	ret = multi_cpu_stop(&msdata);

	while (!READ_ONCE(done.completion.done))
		cpu_relax();
	mutex_unlock(&stop_cpus_mutex);
	return ret ?: done.ret;
}

/* The stopper thread. */

static int cpu_stop_should_run(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	unsigned long flags;
	int run;

	raw_spin_lock_irqsave(&stopper->lock, flags);
	run = !list_empty(&stopper->works);
	raw_spin_unlock_irqrestore(&stopper->lock, flags);
	return run;
}

static void cpu_stopper_thread(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);
	struct cpu_stop_work *work;

repeat:
	work = nullptr;
	raw_spin_lock_irq(&stopper->lock);
	if (!list_empty(&stopper->works)) {
		work = list_first_entry(&stopper->works, struct cpu_stop_work, list);
		list_del_init(&work->list);
	}
	raw_spin_unlock_irq(&stopper->lock);

	if (work) {
		cpu_stop_fn_t fn = work->fn;
		void *arg = work->arg;
		struct cpu_stop_done *done = work->done;
		int ret;

		stopper->caller = work->caller;
		stopper->fn = fn;
		/* Stop functions must not sleep. */
		preempt_disable();
		ret = fn(arg);
		if (done) {
			if (ret)
				done->ret = ret;
			cpu_stop_signal_done(done);
		}
		preempt_enable();
		stopper->fn = nullptr;
		stopper->caller = 0;
#ifndef VATOK_HOST
		WARN_ONCE(preempt_count(), "cpu_stop: %ps(%p) leaked preempt count\n", fn, arg);
#endif
		goto repeat;
	}
}

static void cpu_stop_create(unsigned int cpu)
{
	if (sched_set_stop_task)
		sched_set_stop_task(cpu, per_cpu_ptr(&cpu_stopper, cpu)->thread);
}

static void cpu_stop_park(unsigned int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	WARN_ON(!list_empty(&stopper->works));
}

void stop_machine_park(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	/* Works already queued still run: the thread drains them before it parks. */
	stopper->enabled = false;
	if (stopper->thread && kthread_park)
		kthread_park(stopper->thread);
}

void stop_machine_unpark(int cpu)
{
	struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

	stopper->enabled = true;
	if (stopper->thread && kthread_unpark)
		kthread_unpark(stopper->thread);
}

/* For task dumps: what a stopper is running and who asked for it. */
void print_stop_info(const char *log_lvl, struct task_struct *task)
{
	struct cpu_stopper *stopper = this_cpu_ptr(&cpu_stopper);

	if (task != stopper->thread)
		return;
	printk("%sStopper: %pS <- %pS\n", log_lvl, stopper->fn, (void *)stopper->caller);
}

struct smp_hotplug_thread cpu_stop_threads = {
	.store = &cpu_stopper.thread,
	.list = {},
	.thread_should_run = cpu_stop_should_run,
	.thread_fn = cpu_stopper_thread,
	.create = cpu_stop_create,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = cpu_stop_park,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "migration/%u",
};

int __init cpu_stop_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpu_stopper *stopper = per_cpu_ptr(&cpu_stopper, cpu);

		raw_spin_lock_init(&stopper->lock);
		INIT_LIST_HEAD(&stopper->works);
	}
	if (smpboot_register_percpu_thread)
		BUG_ON(smpboot_register_percpu_thread(&cpu_stop_threads));
	stop_machine_unpark(smp_processor_id());
	stop_machine_initialized = true;
	return 0;
}
early_initcall(cpu_stop_init);
