/*
 * Processor hot-plug: the states table, each processor's progress through
 * it, the walks that bring a processor up or take it down (and roll a
 * failed walk back), registration of callbacks at run time, the global
 * processor masks and the SMT switch.
 *
 * A walk up runs the prepare section on the controlling processor, starts
 * the processor, which runs the atomic section itself, and then lets its
 * "cpuhp/%u" thread run the online section. A walk down mirrors it, with
 * the atomic section run by the dying processor inside stop-machine.
 *
 * Lock order: cpu_add_remove_lock, then cpu_hotplug_lock, then
 * cpuhp_state_mutex.
 */
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/stop_machine.h>
#include <vatok/string.h>
#include <vatok/topology.h>

/*
 * Services of other subsystems this file calls. Until each one exists in
 * the image its reference stays null and the step or hook it serves is
 * skipped, so the state machine runs on whatever the image has.
 */
extern int __cpu_up(unsigned int cpu, struct task_struct *tidle) __weak;
extern int __cpu_disable(void) __weak;
extern void __cpu_die(unsigned int cpu) __weak;
extern void arch_smt_update(void) __weak;
extern void arch_thaw_secondary_cpus_begin(void) __weak;
extern void arch_thaw_secondary_cpus_end(void) __weak;
extern bool cc_platform_has_hotplug_disabled(void) __weak;
extern bool pm_wakeup_pending(void) __weak;
extern void kthread_park(struct task_struct *k) __weak;
extern void kthread_unpark(struct task_struct *k) __weak;
extern long work_on_cpu(int cpu, long (*fn)(void *), void *arg) __weak;
extern void irq_lock_sparse(void) __weak;
extern void irq_unlock_sparse(void) __weak;
extern void rcutree_report_cpu_starting(unsigned int cpu) __weak;
extern void rcutree_report_cpu_dead(void) __weak;
extern void rcutree_migrate_callbacks(int cpu) __weak;
extern int tick_cleanup_dead_cpu(int cpu) __weak;
extern void tick_handover_do_timer(void) __weak;
extern void tick_offline_cpu(unsigned int cpu) __weak;
extern const struct cpumask *topology_sibling_cpumask(unsigned int cpu) __weak;

/* Per-CPU threads, idle tasks and stoppers: they need the scheduler. */
extern struct task_struct *idle_thread_get(unsigned int cpu) __weak;
extern int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread) __weak;
extern int smpboot_create_threads(unsigned int cpu) __weak;
extern int smpboot_unpark_threads(unsigned int cpu) __weak;
extern int smpboot_park_threads(unsigned int cpu) __weak;
extern int stop_machine_cpuslocked(cpu_stop_fn_t fn, void *data, const struct cpumask *cpus) __weak;
extern void stop_machine_park(int cpu) __weak;
extern void stop_machine_unpark(int cpu) __weak;

/* Callbacks of the fixed steps, owned by their subsystems. */
extern int perf_event_init_cpu(unsigned int cpu) __weak;
extern int perf_event_exit_cpu(unsigned int cpu) __weak;
extern int random_prepare_cpu(unsigned int cpu) __weak;
extern int random_online_cpu(unsigned int cpu) __weak;
extern int workqueue_prepare_cpu(unsigned int cpu) __weak;
extern int workqueue_online_cpu(unsigned int cpu) __weak;
extern int workqueue_offline_cpu(unsigned int cpu) __weak;
extern int hrtimers_prepare_cpu(unsigned int cpu) __weak;
extern int hrtimers_cpu_dying(unsigned int cpu) __weak;
extern int relay_prepare_cpu(unsigned int cpu) __weak;
extern int rcutree_prepare_cpu(unsigned int cpu) __weak;
extern int rcutree_dead_cpu(unsigned int cpu) __weak;
extern int rcutree_dying_cpu(unsigned int cpu) __weak;
extern int rcutree_online_cpu(unsigned int cpu) __weak;
extern int rcutree_offline_cpu(unsigned int cpu) __weak;
extern int timers_prepare_cpu(unsigned int cpu) __weak;
extern int timers_dead_cpu(unsigned int cpu) __weak;
extern int sched_cpu_starting(unsigned int cpu) __weak;
extern int sched_cpu_dying(unsigned int cpu) __weak;
extern int sched_cpu_wait_empty(unsigned int cpu) __weak;
extern int sched_cpu_activate(unsigned int cpu) __weak;
extern int sched_cpu_deactivate(unsigned int cpu) __weak;
extern int irq_affinity_online_cpu(unsigned int cpu) __weak;
extern int lockup_detector_online_cpu(unsigned int cpu) __weak;
extern int lockup_detector_offline_cpu(unsigned int cpu) __weak;

/* Global processor masks. */
struct cpumask __cpu_possible_mask;
struct cpumask __cpu_online_mask;
struct cpumask __cpu_present_mask;
struct cpumask __cpu_active_mask;
struct cpumask __cpu_dying_mask;
atomic_t __num_online_cpus;
struct cpumask cpus_booted_once_mask;
static struct cpumask frozen_cpus;

int __boot_cpu_id;
bool cpuhp_tasks_frozen;
static int cpu_hotplug_disabled;

DEFINE_MUTEX(cpu_add_remove_lock);
static DECLARE_RWSEM(cpu_hotplug_lock);
static DEFINE_MUTEX(cpuhp_state_mutex);

static DEFINE_PER_CPU(struct cpuhp_cpu_state, cpuhp_state) = {
	.state = CPUHP_OFFLINE,
	.target = CPUHP_OFFLINE,
	.fail = CPUHP_INVALID,
};

enum cpuhp_smt_control cpu_smt_control = CPU_SMT_ENABLED;
static enum cpu_mitigations cpu_mitigations = CPU_MITIGATIONS_AUTO;

static int bringup_cpu(unsigned int cpu);
static int finish_cpu(unsigned int cpu);
static int takedown_cpu(unsigned int cpu);

#define STEP(nm, up, down, stop)                                                    \
	{ .name = (nm), .startup = { .single = (up) }, .teardown = { .single = (down) }, \
	  .list = {}, .cant_stop = (stop), .multi_instance = false }

struct cpuhp_step cpuhp_hp_states[CPUHP_ONLINE + 1] = {
	[CPUHP_OFFLINE] = STEP("offline", nullptr, nullptr, false),
	[CPUHP_CREATE_THREADS] = STEP("threads:prepare", smpboot_create_threads, nullptr, true),
	[CPUHP_PERF_PREPARE] = STEP("perf:prepare", perf_event_init_cpu, perf_event_exit_cpu, false),
	[CPUHP_RANDOM_PREPARE] = STEP("random:prepare", random_prepare_cpu, nullptr, false),
	[CPUHP_WORKQUEUE_PREP] = STEP("workqueue:prepare", workqueue_prepare_cpu, nullptr, false),
	[CPUHP_HRTIMERS_PREPARE] = STEP("hrtimers:prepare", hrtimers_prepare_cpu, nullptr, false),
	[CPUHP_SMPCFD_PREPARE] = STEP("smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu, false),
	[CPUHP_RELAY_PREPARE] = STEP("relay:prepare", relay_prepare_cpu, nullptr, false),
	[CPUHP_SLAB_PREPARE] = STEP("slab:prepare", nullptr, nullptr, false),
	[CPUHP_RCUTREE_PREP] = STEP("RCU/tree:prepare", rcutree_prepare_cpu, rcutree_dead_cpu, false),
	[CPUHP_TIMERS_PREPARE] = STEP("timers:prepare", timers_prepare_cpu, timers_dead_cpu, false),
	[CPUHP_BRINGUP_CPU] = STEP("cpu:bringup", bringup_cpu, finish_cpu, true),
	[CPUHP_AP_IDLE_DEAD] = STEP("idle:dead", nullptr, nullptr, false),
	[CPUHP_AP_OFFLINE] = STEP("ap:offline", nullptr, nullptr, true),
	[CPUHP_AP_SCHED_STARTING] = STEP("sched:starting", sched_cpu_starting, sched_cpu_dying, false),
	[CPUHP_AP_RCUTREE_DYING] = STEP("RCU/tree:dying", nullptr, rcutree_dying_cpu, false),
	[CPUHP_AP_SMPCFD_DYING] = STEP("smpcfd:dying", nullptr, smpcfd_dying_cpu, false),
	[CPUHP_AP_HRTIMERS_DYING] = STEP("hrtimers:dying", nullptr, hrtimers_cpu_dying, false),
	[CPUHP_AP_ONLINE] = STEP("ap:online", nullptr, nullptr, false),
	[CPUHP_TEARDOWN_CPU] = STEP("cpu:teardown", nullptr, takedown_cpu, true),
	[CPUHP_AP_SCHED_WAIT_EMPTY] = STEP("sched:waitempty", nullptr, sched_cpu_wait_empty, false),
	[CPUHP_AP_SMPBOOT_THREADS] = STEP("smpboot/threads:online", smpboot_unpark_threads,
					  smpboot_park_threads, false),
	[CPUHP_AP_IRQ_AFFINITY_ONLINE] = STEP("irq/affinity:online", irq_affinity_online_cpu, nullptr, false),
	[CPUHP_AP_PERF_ONLINE] = STEP("perf:online", perf_event_init_cpu, perf_event_exit_cpu, false),
	[CPUHP_AP_WATCHDOG_ONLINE] = STEP("lockup_detector:online", lockup_detector_online_cpu,
					  lockup_detector_offline_cpu, false),
	[CPUHP_AP_WORKQUEUE_ONLINE] = STEP("workqueue:online", workqueue_online_cpu, workqueue_offline_cpu,
					   false),
	[CPUHP_AP_RANDOM_ONLINE] = STEP("random:online", random_online_cpu, nullptr, false),
	[CPUHP_AP_RCUTREE_ONLINE] = STEP("RCU/tree:online", rcutree_online_cpu, rcutree_offline_cpu, false),
	[CPUHP_AP_ACTIVE] = STEP("sched:active", sched_cpu_activate, sched_cpu_deactivate, false),
	[CPUHP_ONLINE] = STEP("online", nullptr, nullptr, false),
};

struct cpuhp_cpu_state *cpuhp_cpu_state_of(unsigned int cpu)
{
	return per_cpu_ptr(&cpuhp_state, cpu);
}

static struct cpuhp_step *cpuhp_get_step(enum cpuhp_state state)
{
	return &cpuhp_hp_states[state];
}

static bool cpuhp_step_empty(bool bringup, struct cpuhp_step *step)
{
	return bringup ? !step->startup.single : !step->teardown.single;
}

/* The processor's idle task; a processor without one cannot start. */
static struct task_struct *cpu_idle_task(unsigned int cpu)
{
	if (!idle_thread_get)
		return nullptr;
	return idle_thread_get(cpu);
}

/* Masks. */

void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else {
		if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask))
			atomic_dec(&__num_online_cpus);
	}
}

#define DEFINE_MASK_SETTER(name, mask)              \
	void name(unsigned int cpu, bool set)       \
	{                                           \
		if (set)                            \
			cpumask_set_cpu(cpu, &(mask));   \
		else                                \
			cpumask_clear_cpu(cpu, &(mask)); \
	}
DEFINE_MASK_SETTER(set_cpu_possible, __cpu_possible_mask)
DEFINE_MASK_SETTER(set_cpu_present, __cpu_present_mask)
DEFINE_MASK_SETTER(set_cpu_active, __cpu_active_mask)
DEFINE_MASK_SETTER(set_cpu_dying, __cpu_dying_mask)

void init_cpu_present(const struct cpumask *src)
{
	cpumask_copy(&__cpu_present_mask, src);
}

void init_cpu_possible(const struct cpumask *src)
{
	cpumask_copy(&__cpu_possible_mask, src);
}

void init_cpu_online(const struct cpumask *src)
{
	cpumask_copy(&__cpu_online_mask, src);
	atomic_set(&__num_online_cpus, cpumask_weight(src));
}

/* Called early by the boot processor, before anything looks at the masks. */
void boot_cpu_init(void)
{
	int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

void boot_cpu_hotplug_init(void)
{
	cpumask_set_cpu(smp_processor_id(), &cpus_booted_once_mask);
	this_cpu_ptr(&cpuhp_state)->state = CPUHP_ONLINE;
	this_cpu_ptr(&cpuhp_state)->target = CPUHP_ONLINE;
}

/* Locks. */

void cpu_maps_update_begin(void)
{
	mutex_lock(&cpu_add_remove_lock);
}

void cpu_maps_update_done(void)
{
	mutex_unlock(&cpu_add_remove_lock);
}

void cpus_read_lock(void)
{
	down_read(&cpu_hotplug_lock);
}

void cpus_read_unlock(void)
{
	up_read(&cpu_hotplug_lock);
}

void cpus_write_lock(void)
{
	down_write(&cpu_hotplug_lock);
}

void cpus_write_unlock(void)
{
	up_write(&cpu_hotplug_lock);
}

void cpu_hotplug_disable(void)
{
	cpu_maps_update_begin();
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

static void __cpu_hotplug_enable(void)
{
	if (WARN_ONCE(!cpu_hotplug_disabled, "Unbalanced cpu hotplug enable\n"))
		return;
	cpu_hotplug_disabled--;
}

void cpu_hotplug_enable(void)
{
	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	cpu_maps_update_done();
}

/* Invoking steps. */

/*
 * Run one step for one processor. For a multi-instance step without a
 * given node, lastp (when given) records the instance that failed so that
 * the caller's rollback undoes only the instances before it; without lastp
 * the instances already done are undone here.
 */
static int cpuhp_invoke_callback(unsigned int cpu, enum cpuhp_state state, bool bringup,
				 struct hlist_node *node, struct hlist_node **lastp)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	struct cpuhp_step *step = cpuhp_get_step(state);
	int (*cbm)(unsigned int cpu, struct hlist_node *node);
	int (*cb)(unsigned int cpu);
	int ret, cnt;

	if (st->fail == state) {
		st->fail = CPUHP_INVALID;
		return -EAGAIN;
	}

	if (cpuhp_step_empty(bringup, step)) {
		WARN_ON_ONCE(1);
		return 0;
	}

	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		cb = bringup ? step->startup.single : step->teardown.single;
		return cb(cpu);
	}
	cbm = bringup ? step->startup.multi : step->teardown.multi;

	if (node)
		return cbm(cpu, node);

	cnt = 0;
	hlist_for_each(node, &step->list) {
		if (lastp && node == *lastp)
			break;
		ret = cbm(cpu, node);
		if (ret) {
			if (!lastp)
				goto err;
			*lastp = node;
			return ret;
		}
		cnt++;
	}
	if (lastp)
		*lastp = nullptr;
	return 0;
err:
	/* Undo the instances that succeeded: the first cnt of the list. */
	cbm = !bringup ? step->startup.multi : step->teardown.multi;
	if (!cbm)
		return ret;
	hlist_for_each(node, &step->list) {
		if (!cnt--)
			break;
		WARN_ON_ONCE(cbm(cpu, node));
	}
	return ret;
}

/* Hands out the next step with a callback in the walking direction. */
static bool cpuhp_next_state(bool bringup, enum cpuhp_state *state_to_run, struct cpuhp_cpu_state *st,
			     enum cpuhp_state target)
{
	do {
		if (bringup) {
			if (st->state >= target)
				return false;
			*state_to_run = (enum cpuhp_state)(st->state + 1);
			st->state = *state_to_run;
		} else {
			if (st->state <= target)
				return false;
			*state_to_run = st->state;
			st->state = (enum cpuhp_state)(st->state - 1);
		}
	} while (cpuhp_step_empty(bringup, cpuhp_get_step(*state_to_run)));
	return true;
}

static int __cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st,
					 enum cpuhp_state target, bool nofail)
{
	enum cpuhp_state state;
	int ret = 0;

	while (cpuhp_next_state(bringup, &state, st, target)) {
		int err = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);

		if (!err)
			continue;
		if (nofail) {
			pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
				cpuhp_get_step(st->state)->name, st->state, err);
			ret = -1;
		} else {
			ret = err;
			break;
		}
	}
	return ret;
}

static inline int cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, struct cpuhp_cpu_state *st,
					      enum cpuhp_state target)
{
	return __cpuhp_invoke_callback_range(bringup, cpu, st, target, false);
}

static inline void cpuhp_invoke_callback_range_nofail(bool bringup, unsigned int cpu,
						      struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	__cpuhp_invoke_callback_range(bringup, cpu, st, target, true);
}

static enum cpuhp_state cpuhp_set_state(int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state = st->state;
	bool bringup = st->state < target;

	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	set_cpu_dying(cpu, !bringup);
	return prev_state;
}

static void cpuhp_reset_state(int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state prev_state)
{
	bool bringup = !st->bringup;

	st->target = prev_state;
	if (st->rollback)
		return;
	st->rollback = true;

	/*
	 * Without partial progress inside a multi-instance step the failed
	 * step did nothing: step past it so the rollback does not undo it.
	 */
	if (!st->last) {
		if (st->bringup)
			st->state = (enum cpuhp_state)(st->state - 1);
		else
			st->state = (enum cpuhp_state)(st->state + 1);
	}
	st->bringup = bringup;
	set_cpu_dying(cpu, !bringup);
}

/* The hot-plug thread's body: one step per call, or one single call. */
static void cpuhp_thread_fun(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	bool bringup = st->bringup;
	enum cpuhp_state state;

	if (WARN_ON_ONCE(!st->should_run))
		return;
	smp_mb();

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));

	if (cpuhp_is_atomic_state(state)) {
		unsigned long flags;

		local_irq_save(flags);
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_restore(flags);
		/* Atomic-section callbacks must not fail. */
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}

	if (st->result) {
		/* A failed rollback cannot be undone again. */
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete(bringup ? &st->done_up : &st->done_down);
}

static int cpuhp_should_run(unsigned int cpu)
{
	return per_cpu_ptr(&cpuhp_state, cpu)->should_run;
}

static struct smp_hotplug_thread cpuhp_threads = {
	.store = &cpuhp_state.thread,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

static void wait_for_ap_thread(struct cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

/*
 * Let the processor's thread run its part. Before the thread exists (early
 * start-up) the calling processor runs the steps in its place.
 */
static void __cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;

	st->result = 0;
	smp_mb();
	st->should_run = true;
	if (st->thread) {
		wake_up_process(st->thread);
	} else {
		while (st->should_run)
			cpuhp_thread_fun(cpu);
	}
	wait_for_ap_thread(st, st->bringup);
}

static int cpuhp_kick_ap(unsigned int cpu, struct cpuhp_cpu_state *st, enum cpuhp_state target)
{
	enum cpuhp_state prev_state;
	int ret;

	prev_state = cpuhp_set_state(cpu, st, target);
	__cpuhp_kick_ap(cpu, st);
	ret = st->result;
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(cpu, st);
	}
	return ret;
}

static int cpuhp_kick_ap_work(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

	return cpuhp_kick_ap(cpu, st, st->target);
}

/*
 * One call of one state on one processor outside a walk; the single-call
 * hand-over to the processor's thread. Returns the callback's result.
 */
static int cpuhp_invoke_ap_callback(int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int ret;

	if (!cpu_online(cpu))
		return 0;

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	__cpuhp_kick_ap(cpu, st);

	/* A multi-instance call that failed part-way undoes what it did. */
	if ((ret = st->result) && st->last) {
		st->rollback = true;
		st->bringup = !bringup;
		__cpuhp_kick_ap(cpu, st);
	}

	st->node = st->last = nullptr;
	return ret;
}

/* SMT policy: whether this processor may be brought up. */
static bool cpu_smt_thread_allowed(unsigned int cpu)
{
	/* The primary thread of a core is the first of its siblings. */
	return !topology_sibling_cpumask || cpumask_first(topology_sibling_cpumask(cpu)) == cpu;
}

static bool cpu_bootable(unsigned int cpu)
{
	if (cpu_smt_control == CPU_SMT_ENABLED || cpu_smt_control == CPU_SMT_NOT_SUPPORTED ||
	    cpu_smt_control == CPU_SMT_NOT_IMPLEMENTED)
		return true;
	if (cpu_smt_thread_allowed(cpu))
		return true;
	/* Every logical processor runs its one-time start-up once. */
	return !cpumask_test_cpu(cpu, &cpus_booted_once_mask);
}

/* Bring-up. */

static int bringup_wait_for_ap_online(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

	wait_for_ap_thread(st, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;

	if (st->thread && kthread_unpark)
		kthread_unpark(st->thread);

	/* Booted only to pass its one-time initialisation: roll it back. */
	if (!cpu_bootable(cpu))
		return -ECANCELED;
	return 0;
}

static int bringup_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	struct task_struct *idle = cpu_idle_task(cpu);
	int ret;

	if (IS_ERR(idle))
		return PTR_ERR(idle);
	if (!__cpu_up)
		return -EOPNOTSUPP;

	if (irq_lock_sparse)
		irq_lock_sparse();
	ret = __cpu_up(cpu, idle);
	if (irq_unlock_sparse)
		irq_unlock_sparse();
	if (ret)
		return ret;

	ret = bringup_wait_for_ap_online(cpu);
	if (ret)
		return ret;
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

static int finish_cpu(unsigned int cpu)
{
	/* The dead processor's idle task held no address space of its own here. */
	return 0;
}

/* Called on the new processor, interrupts off, before it enables them. */
void notify_cpu_starting(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state target = st->target < CPUHP_AP_ONLINE ? st->target : CPUHP_AP_ONLINE;

	if (rcutree_report_cpu_starting)
		rcutree_report_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	cpuhp_invoke_callback_range_nofail(true, cpu, st, target);
}

/* Called by the new processor's idle task when it first enters the idle loop. */
void cpuhp_online_idle(enum cpuhp_state state)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	if (stop_machine_unpark)
		stop_machine_unpark(smp_processor_id());
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete(&st->done_up);
}

static void cpu_up_walk_done(void)
{
	if (arch_smt_update)
		arch_smt_update();
}

static int _cpu_up(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state prev_state;
	int ret = 0;

	cpus_write_lock();

	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;

	if (st->state == CPUHP_OFFLINE) {
		struct task_struct *idle = cpu_idle_task(cpu);

		if (IS_ERR(idle)) {
			ret = PTR_ERR(idle);
			goto out;
		}
	}

	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = cpuhp_set_state(cpu, st, target);

	/* Already started: its thread walks the online section (and rolls back). */
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
	}

	ret = cpuhp_invoke_callback_range(true, cpu, st, target < CPUHP_BRINGUP_CPU ? target : CPUHP_BRINGUP_CPU);
	if (ret) {
		pr_debug("CPU UP failed (%d) CPU %u state %s (%d)\n", ret, cpu,
			 cpuhp_get_step(st->state)->name, st->state);
		cpuhp_reset_state(cpu, st, prev_state);
		WARN_ON(cpuhp_invoke_callback_range(false, cpu, st, prev_state));
	}
out:
	cpus_write_unlock();
	cpu_up_walk_done();
	return ret;
}

int cpu_up(unsigned int cpu, enum cpuhp_state target)
{
	int err;

	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}

	cpu_maps_update_begin();
	if (cpu_hotplug_disabled) {
		err = -EBUSY;
		goto out;
	}
	if (!cpu_bootable(cpu)) {
		err = -EPERM;
		goto out;
	}
	err = _cpu_up(cpu, 0, target);
out:
	cpu_maps_update_done();
	return err;
}

/* Tear-down. */

static int take_cpu_down(void *_param)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);
	enum cpuhp_state target = st->target > CPUHP_AP_OFFLINE ? st->target : CPUHP_AP_OFFLINE;
	int err, cpu = smp_processor_id();

	if (__cpu_disable) {
		err = __cpu_disable();
		if (err < 0)
			return err;
	}

	WARN_ON(st->state != (CPUHP_TEARDOWN_CPU - 1));
	cpuhp_invoke_callback_range_nofail(false, cpu, st, target);

	if (tick_handover_do_timer)
		tick_handover_do_timer();
	if (tick_offline_cpu)
		tick_offline_cpu(cpu);
	if (stop_machine_park)
		stop_machine_park(cpu);
	return 0;
}

static struct cpumask takedown_mask;

static int takedown_cpu(unsigned int cpu)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int err;

	if (st->thread && kthread_park)
		kthread_park(st->thread);

	if (!stop_machine_cpuslocked)
		return -EOPNOTSUPP;
	if (irq_lock_sparse)
		irq_lock_sparse();
	/* Only this walk uses the mask: cpu_add_remove_lock is held. */
	cpumask_clear(&takedown_mask);
	cpumask_set_cpu(cpu, &takedown_mask);
	err = stop_machine_cpuslocked(take_cpu_down, nullptr, &takedown_mask);
	if (err) {
		if (irq_unlock_sparse)
			irq_unlock_sparse();
		if (st->thread && kthread_unpark)
			kthread_unpark(st->thread);
		return err;
	}
	BUG_ON(cpu_online(cpu));

	wait_for_ap_thread(st, false);
	BUG_ON(st->state != CPUHP_AP_IDLE_DEAD);

	if (irq_unlock_sparse)
		irq_unlock_sparse();
	if (__cpu_die)
		__cpu_die(cpu);
	if (tick_cleanup_dead_cpu)
		tick_cleanup_dead_cpu(cpu);
	if (rcutree_migrate_callbacks)
		rcutree_migrate_callbacks(cpu);
	return 0;
}

static void cpuhp_complete_idle_dead(void *arg)
{
	struct cpuhp_cpu_state *st = (struct cpuhp_cpu_state *)arg;

	complete(&st->done_down);
}

/* The dying processor's idle task, as its last act. */
void cpuhp_report_idle_dead(void)
{
	struct cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	BUG_ON(st->state != CPUHP_AP_OFFLINE);
	if (rcutree_report_cpu_dead)
		rcutree_report_cpu_dead();
	st->state = CPUHP_AP_IDLE_DEAD;
	/* The dead processor can no longer sleep-wake anyone: a live one completes. */
	smp_call_function_single(cpumask_first(cpu_online_mask), cpuhp_complete_idle_dead, st, 0);
}

static int _cpu_down(unsigned int cpu, int tasks_frozen, enum cpuhp_state target)
{
	struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	enum cpuhp_state prev_state, walk_start;
	int ret = 0;

	if (num_online_cpus() == 1)
		return -EBUSY;
	if (!cpu_present(cpu))
		return -EINVAL;

	cpus_write_lock();
	cpuhp_tasks_frozen = tasks_frozen;
	prev_state = cpuhp_set_state(cpu, st, target);

	if (st->state > CPUHP_TEARDOWN_CPU) {
		st->target = target > CPUHP_TEARDOWN_CPU ? target : CPUHP_TEARDOWN_CPU;
		ret = cpuhp_kick_ap_work(cpu);
		if (ret)
			goto out;
		/* The target lay in the online section: done. */
		if (st->state > CPUHP_TEARDOWN_CPU)
			goto out;
		st->target = target;
	}

	walk_start = st->state;
	ret = cpuhp_invoke_callback_range(false, cpu, st, target);
	if (ret) {
		pr_debug("CPU DOWN failed (%d) CPU %u state %s (%d)\n", ret, cpu,
			 cpuhp_get_step(st->state)->name, st->state);
		/* This walk undoes itself here; the online section belongs to the thread. */
		cpuhp_reset_state(cpu, st, walk_start);
		if (st->state < walk_start)
			WARN_ON(cpuhp_invoke_callback_range(true, cpu, st, walk_start));
		if (st->state < prev_state) {
			if (st->state == CPUHP_TEARDOWN_CPU) {
				cpuhp_reset_state(cpu, st, prev_state);
				__cpuhp_kick_ap(cpu, st);
			} else {
				WARN(1, "DEAD callback error for CPU%d", cpu);
			}
		}
	}
out:
	cpus_write_unlock();
	cpu_up_walk_done();
	return ret;
}

struct cpu_down_work {
	unsigned int cpu;
	enum cpuhp_state target;
};

static long __cpu_down_maps_locked(void *arg)
{
	struct cpu_down_work *work = (struct cpu_down_work *)arg;

	return _cpu_down(work->cpu, 0, work->target);
}

int cpu_down_maps_locked(unsigned int cpu, enum cpuhp_state target)
{
	struct cpu_down_work work = { .cpu = cpu, .target = target };
	unsigned int other;

	if (cc_platform_has_hotplug_disabled && cc_platform_has_hotplug_disabled())
		return -EOPNOTSUPP;
	if (cpu_hotplug_disabled)
		return -EBUSY;

	/* The walk must not run on the processor that goes away. */
	for_each_online_cpu(other) {
		if (other == cpu)
			continue;
		if (work_on_cpu)
			return work_on_cpu(other, __cpu_down_maps_locked, &work);
		return __cpu_down_maps_locked(&work);
	}
	return -EBUSY;
}

/* Takes cpu down to target; the entry of the device-level offline and of tests. */
int cpu_down(unsigned int cpu, enum cpuhp_state target)
{
	int err;

	cpu_maps_update_begin();
	err = cpu_down_maps_locked(cpu, target);
	cpu_maps_update_done();
	return err;
}

void smp_shutdown_nonboot_cpus(unsigned int primary_cpu)
{
	unsigned int cpu;
	int error;

	cpu_maps_update_begin();
	if (!cpu_online(primary_cpu))
		primary_cpu = cpumask_first(cpu_online_mask);

	for_each_online_cpu(cpu) {
		if (cpu == primary_cpu)
			continue;
		error = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
		if (error) {
			pr_err("Failed to offline CPU%d - error=%d", cpu, error);
			break;
		}
	}
	/* A processor that refused to stop stays running: the caller decides. */
	WARN_ON(num_online_cpus() > 1);
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
}

/* Resuming from an image saved on a processor that is now offline. */
int bringup_hibernate_cpu(unsigned int sleep_cpu)
{
	int ret;

	if (cpu_online(sleep_cpu))
		return 0;
	pr_info("Hibernated on a CPU that is offline! Bringing CPU up.\n");
	ret = cpu_up(sleep_cpu, CPUHP_ONLINE);
	if (ret)
		pr_err("Failed to bring hibernate-CPU up!\n");
	return ret;
}

void bringup_nonboot_cpus(unsigned int max_cpus)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (num_online_cpus() >= max_cpus)
			break;
		if (!cpu_online(cpu))
			(void)cpu_up(cpu, CPUHP_ONLINE);
	}
}

int freeze_secondary_cpus(int primary)
{
	unsigned int cpu;
	int error = 0;

	cpu_maps_update_begin();
	if (primary == -1 || !cpu_online(primary))
		primary = cpumask_first(cpu_online_mask);

	cpumask_clear(&frozen_cpus);
	pr_info("Disabling non-boot CPUs ...\n");
	for_each_online_cpu(cpu) {
		if ((int)cpu == primary)
			continue;
		if (pm_wakeup_pending && pm_wakeup_pending()) {
			pr_info("Wakeup pending. Abort CPU freeze\n");
			error = -EBUSY;
			break;
		}
		error = _cpu_down(cpu, 1, CPUHP_OFFLINE);
		if (!error) {
			cpumask_set_cpu(cpu, &frozen_cpus);
		} else {
			pr_err("Error taking CPU%d down: %d\n", cpu, error);
			break;
		}
	}

	if (!error)
		BUG_ON(num_online_cpus() > 1);
	else
		pr_err("Non-boot CPUs are not disabled\n");

	/* Nothing brings processors back until the thaw, successful or not. */
	cpu_hotplug_disabled++;
	cpu_maps_update_done();
	return error;
}

void thaw_secondary_cpus(void)
{
	unsigned int cpu;
	int error;

	cpu_maps_update_begin();
	__cpu_hotplug_enable();
	if (cpumask_empty(&frozen_cpus))
		goto out;

	pr_info("Enabling non-boot CPUs ...\n");
	if (arch_thaw_secondary_cpus_begin)
		arch_thaw_secondary_cpus_begin();
	for_each_cpu(cpu, &frozen_cpus) {
		error = _cpu_up(cpu, 1, CPUHP_ONLINE);
		if (!error) {
			pr_info("CPU%d is up\n", cpu);
			continue;
		}
		pr_warn("Error taking CPU%d up: %d\n", cpu, error);
	}
	if (arch_thaw_secondary_cpus_end)
		arch_thaw_secondary_cpus_end();
	cpumask_clear(&frozen_cpus);
out:
	cpu_maps_update_done();
}

/* Start-up of the hot-plug threads. */
void cpuhp_threads_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		init_completion(&st->done_up);
		init_completion(&st->done_down);
	}
	if (smpboot_register_percpu_thread)
		BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	if (kthread_unpark && this_cpu_ptr(&cpuhp_state)->thread)
		kthread_unpark(this_cpu_ptr(&cpuhp_state)->thread);
}

/* Registration. */

static bool cpuhp_valid_state(int state)
{
	return state > CPUHP_OFFLINE && state < CPUHP_ONLINE;
}

static int cpuhp_reserve_state(enum cpuhp_state state)
{
	enum cpuhp_state i, end;
	struct cpuhp_step *step;

	switch (state) {
	case CPUHP_AP_ONLINE_DYN:
		step = cpuhp_hp_states + CPUHP_AP_ONLINE_DYN;
		end = CPUHP_AP_ONLINE_DYN_END;
		break;
	case CPUHP_BP_PREPARE_DYN:
		step = cpuhp_hp_states + CPUHP_BP_PREPARE_DYN;
		end = CPUHP_BP_PREPARE_DYN_END;
		break;
	default:
		return -EINVAL;
	}

	for (i = state; i <= end; i = (enum cpuhp_state)(i + 1), step++) {
		if (!step->name)
			return i;
	}
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

static int cpuhp_store_callbacks(enum cpuhp_state state, const char *name, int (*startup)(unsigned int cpu),
				 int (*teardown)(unsigned int cpu), bool multi_instance)
{
	struct cpuhp_step *sp;
	int ret = 0;

	if (state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = (enum cpuhp_state)ret;
	}
	sp = cpuhp_get_step(state);
	if (name && sp->name)
		return -EBUSY;

	sp->startup.single = startup;
	sp->teardown.single = teardown;
	sp->name = name;
	sp->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&sp->list);
	return ret;
}

static void cpuhp_clear_step(enum cpuhp_state state)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);

	sp->startup.single = nullptr;
	sp->teardown.single = nullptr;
	sp->name = nullptr;
	sp->multi_instance = false;
	INIT_HLIST_HEAD(&sp->list);
}

/* One call of a state on one processor, from registration. */
static int cpuhp_issue_call(int cpu, enum cpuhp_state state, bool bringup, struct hlist_node *node)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	int ret;

	if (cpuhp_step_empty(bringup, sp))
		return 0;

	if (cpuhp_is_ap_state(state)) {
		if (!cpu_online(cpu))
			ret = 0;
		else if (!per_cpu_ptr(&cpuhp_state, cpu)->thread)
			ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
		else
			ret = cpuhp_invoke_ap_callback(cpu, state, bringup, node);
	} else {
		ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	}
	BUG_ON(ret && !bringup);
	return ret;
}

static void cpuhp_rollback_install(int failedcpu, enum cpuhp_state state, struct hlist_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if ((int)cpu >= failedcpu)
			break;
		if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, node);
	}
}

int __cpuhp_setup_state_cpuslocked(enum cpuhp_state state, const char *name, bool invoke,
				   int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
				   bool multi_instance)
{
	unsigned int cpu;
	int ret = 0;
	bool dynstate;

	if (!cpuhp_valid_state(state) || !name)
		return -EINVAL;

	mutex_guard g(&cpuhp_state_mutex);

	ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	dynstate = state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN;
	if (ret > 0 && dynstate) {
		state = (enum cpuhp_state)ret;
		ret = 0;
	}
	if (ret || !invoke || !startup)
		goto out;
	/* A prepare-range slot is handed out without calling anything. */
	if (dynstate && state <= CPUHP_BP_PREPARE_DYN_END)
		goto out;

	for_each_present_cpu(cpu) {
		enum cpuhp_state cpustate = per_cpu_ptr(&cpuhp_state, cpu)->state;

		if (cpustate < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install(cpu, state, nullptr);
			cpuhp_clear_step(state);
			goto out;
		}
	}
out:
	if (!ret && dynstate)
		return state;
	return ret;
}

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu), bool multi_instance)
{
	int ret;

	cpus_read_lock();
	ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

void __cpuhp_remove_state_cpuslocked(enum cpuhp_state state, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(!cpuhp_valid_state(state));

	mutex_guard g(&cpuhp_state_mutex);
	if (sp->multi_instance) {
		WARN(!hlist_empty(&sp->list), "Error: Removing state %d which has instances left.\n", state);
		goto remove;
	}
	if (!invoke || cpuhp_step_empty(false, sp))
		goto remove;

	for_each_present_cpu(cpu) {
		if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, nullptr);
	}
remove:
	cpuhp_clear_step(state);
}

void __cpuhp_remove_state(enum cpuhp_state state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

int __cpuhp_state_add_instance_cpuslocked(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;
	int ret;

	if (!cpuhp_valid_state(state) || !sp->multi_instance)
		return -EINVAL;

	mutex_guard g(&cpuhp_state_mutex);
	if (!invoke || !sp->startup.multi)
		goto add_node;

	for_each_present_cpu(cpu) {
		if (per_cpu_ptr(&cpuhp_state, cpu)->state < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, node);
		if (ret) {
			if (sp->teardown.multi)
				cpuhp_rollback_install(cpu, state, node);
			return ret;
		}
	}
add_node:
	hlist_add_head(node, &sp->list);
	return 0;
}

int __cpuhp_state_add_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	int ret;

	cpus_read_lock();
	ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(enum cpuhp_state state, struct hlist_node *node, bool invoke)
{
	struct cpuhp_step *sp = cpuhp_get_step(state);
	unsigned int cpu;

	BUG_ON(!cpuhp_valid_state(state));
	if (!sp->multi_instance)
		return -EINVAL;

	cpus_read_lock();
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && !cpuhp_step_empty(false, sp)) {
		for_each_present_cpu(cpu) {
			if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, node);
		}
	}
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	cpus_read_unlock();
	return 0;
}

/* SMT control. */

bool cpu_smt_possible(void)
{
	return cpu_smt_control != CPU_SMT_FORCE_DISABLED && cpu_smt_control != CPU_SMT_NOT_SUPPORTED;
}

void cpu_smt_disable(bool force)
{
	if (!cpu_smt_possible())
		return;
	if (force) {
		pr_info("SMT: Force disabled\n");
		cpu_smt_control = CPU_SMT_FORCE_DISABLED;
	} else {
		pr_info("SMT: disabled\n");
		cpu_smt_control = CPU_SMT_DISABLED;
	}
}

void cpu_smt_check_topology(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		if (topology_sibling_cpumask && cpumask_weight(topology_sibling_cpumask(cpu)) > 1)
			return;
	}
	cpu_smt_control = CPU_SMT_NOT_SUPPORTED;
}

static int __init smt_cmdline_disable(char *str)
{
	cpu_smt_disable(str && !strcmp(str, "force"));
	return 0;
}
early_param("nosmt", smt_cmdline_disable);

int cpuhp_smt_disable(enum cpuhp_smt_control ctrlval)
{
	unsigned int cpu;
	int ret = 0;

	cpu_maps_update_begin();
	for_each_online_cpu(cpu) {
		if (ctrlval == CPU_SMT_ENABLED || cpu_smt_thread_allowed(cpu))
			continue;
		ret = cpu_down_maps_locked(cpu, CPUHP_OFFLINE);
		if (ret)
			break;
	}
	if (!ret)
		cpu_smt_control = ctrlval;
	cpu_maps_update_done();
	return ret;
}

int cpuhp_smt_enable(void)
{
	unsigned int cpu;
	int ret = 0;

	cpu_maps_update_begin();
	cpu_smt_control = CPU_SMT_ENABLED;
	for_each_present_cpu(cpu) {
		if (cpu_online(cpu))
			continue;
		ret = _cpu_up(cpu, 0, CPUHP_ONLINE);
		if (ret)
			break;
	}
	cpu_maps_update_done();
	return ret;
}

/* The mitigation choice. */

int mitigations_parse_cmdline(char *arg)
{
	if (!arg)
		arg = (char *)"";
	if (!strcmp(arg, "off"))
		cpu_mitigations = CPU_MITIGATIONS_OFF;
	else if (!strcmp(arg, "auto"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO;
	else if (!strcmp(arg, "auto,nosmt"))
		cpu_mitigations = CPU_MITIGATIONS_AUTO_NOSMT;
	else
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);

bool cpu_mitigations_off(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

bool cpu_mitigations_auto_nosmt(void)
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}
