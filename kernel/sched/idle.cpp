/*
 * The idle class and the idle loop. Every CPU's idle task runs here when
 * nothing else is runnable: it polls or halts until a reschedule is
 * requested, then calls the scheduler. While it polls, a waker only sets
 * the reschedule flag and sends no interrupt. Each pass tells the tick
 * that the CPU idles, so that it can stop while nothing needs it, and
 * the halt itself runs outside RCU's sight.
 */
#include <asm/irqflags.h>
#include <asm/special_insns.h>
#include <vatok/bug.h>
#include <vatok/context_tracking.h>
#include <vatok/cpuhotplug.h>
#include <vatok/kernel.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/tick.h>

#include "sched.h"

void arch_cpu_idle(void);
void arch_cpu_idle_enter(void);
void arch_cpu_idle_exit(void);
void arch_cpu_idle_prepare(void);
[[noreturn]] void arch_cpu_idle_dead(void);
/* The hot-plug core learns here that a started processor reached its idle loop. */
extern void cpuhp_online_idle(enum cpuhp_state state) __weak;
/* ... and that a processor taken down has left it for good. */
extern void cpuhp_report_idle_dead(void) __weak;

static int cpu_idle_force_poll;

void cpu_idle_poll_ctrl(bool enable)
{
	if (enable) {
		cpu_idle_force_poll++;
	} else {
		cpu_idle_force_poll--;
		WARN_ON_ONCE(cpu_idle_force_poll < 0);
	}
}

static void set_polling(void)
{
	set_tsk_thread_flag(get_current(), TIF_POLLING_NRFLAG);
}

/* Clear the polling flag, then look at the reschedule flag once more (a full barrier between). */
static bool current_clr_polling_and_test(void)
{
	clear_tsk_thread_flag(get_current(), TIF_POLLING_NRFLAG);
	smp_mb();
	return test_tsk_need_resched(get_current());
}

bool need_resched(void)
{
	return test_tsk_need_resched(get_current());
}

bool current_is_idle_task(void)
{
	return is_idle_task(get_current());
}

static noinline __section(".cpuidle.text") void cpu_idle_poll(void)
{
	ct_idle_enter();
	native_irq_enable();
	while (!need_resched() && READ_ONCE(cpu_idle_force_poll))
		cpu_relax();
	ct_idle_exit();
}

/* The fallback idle entry: halt until an interrupt, unless a reschedule is already pending. */
noinline __section(".cpuidle.text") void default_idle_call(void)
{
	if (current_clr_polling_and_test()) {
		native_irq_enable();
		return;
	}
	ct_idle_enter();
	arch_cpu_idle();
	native_irq_disable();
	ct_idle_exit();
	native_irq_enable();
}

extern "C" char __cpuidle_text_start[], __cpuidle_text_end[];

bool cpu_in_idle(unsigned long pc)
{
	return pc >= (unsigned long)__cpuidle_text_start && pc < (unsigned long)__cpuidle_text_end;
}

/* Without a CPU-idle driver every idle period goes to the architecture's routine. */
static void cpuidle_idle_call(void)
{
	if (need_resched()) {
		native_irq_enable();
		return;
	}
	/* No idle governor: every idle period may stop the tick. */
	tick_nohz_idle_stop_tick();
	default_idle_call();
	set_polling();
	if (WARN_ON_ONCE(irqs_disabled()))
		native_irq_enable();
}

/* One pass of the idle loop: idle until a reschedule is requested, then schedule. */
static void do_idle(void)
{
	int cpu = smp_processor_id();

	set_polling();
	tick_nohz_idle_enter();
	while (!need_resched()) {
		smp_rmb();
		native_irq_disable();
		if (!cpu_online(cpu)) {
			tick_nohz_idle_stop_tick();
			if (cpuhp_report_idle_dead)
				cpuhp_report_idle_dead();
			arch_cpu_idle_dead();
		}
		arch_cpu_idle_enter();
		if (cpu_idle_force_poll) {
			tick_nohz_idle_restart_tick();
			cpu_idle_poll();
		} else {
			cpuidle_idle_call();
		}
		arch_cpu_idle_exit();
	}
	__atomic_fetch_and(raw_cpu_ptr(&__preempt_count), (int)~PREEMPT_NEED_RESCHED, __ATOMIC_RELAXED);
	tick_nohz_idle_exit();
	clear_tsk_thread_flag(get_current(), TIF_POLLING_NRFLAG);
	flush_smp_call_function_queue();
	schedule_idle();
}

[[noreturn]] void cpu_startup_entry(int state)
{
	get_current()->flags |= PF_IDLE;
	arch_cpu_idle_prepare();
	if (cpuhp_online_idle)
		cpuhp_online_idle((enum cpuhp_state)state);
	for (;;)
		do_idle();
}

static void dequeue_task_idle(struct rq *rq, struct task_struct *p, int flags)
{
	raw_spin_rq_unlock(rq);
	printk(KERN_ERR "bad: scheduling from the idle thread!\n");
	dump_stack();
	raw_spin_rq_lock(rq);
}

static void check_preempt_curr_idle(struct rq *rq, struct task_struct *p, int flags)
{
	resched_curr(rq);
}

static void put_prev_task_idle(struct rq *rq, struct task_struct *prev)
{
}

static void set_next_task_idle(struct rq *rq, struct task_struct *next, bool first)
{
	rq->sched_goidle++;
}

struct task_struct *pick_next_task_idle(struct rq *rq)
{
	struct task_struct *next = rq->idle;

	set_next_task_idle(rq, next, true);
	return next;
}

static int balance_idle(struct rq *rq, struct task_struct *prev, struct rq_flags *rf)
{
	WARN_ON_ONCE(1);
	return 1;
}

static int select_task_rq_idle(struct task_struct *p, int cpu, int flags)
{
	return (int)task_cpu(p);
}

static struct task_struct *pick_task_idle(struct rq *rq)
{
	return rq->idle;
}

static void task_tick_idle(struct rq *rq, struct task_struct *curr, int queued)
{
}

static void switched_to_idle(struct rq *rq, struct task_struct *p)
{
	BUG();
}

static void prio_changed_idle(struct rq *rq, struct task_struct *p, int oldprio)
{
	BUG();
}

static void update_curr_idle(struct rq *rq)
{
}

__section("__idle_sched_class") __used const struct sched_class idle_sched_class = {
	.dequeue_task = dequeue_task_idle,
	.check_preempt_curr = check_preempt_curr_idle,
	.pick_next_task = pick_next_task_idle,
	.put_prev_task = put_prev_task_idle,
	.set_next_task = set_next_task_idle,
	.balance = balance_idle,
	.select_task_rq = select_task_rq_idle,
	.pick_task = pick_task_idle,
	.set_cpus_allowed = set_cpus_allowed_common,
	.task_tick = task_tick_idle,
	.switched_to = switched_to_idle,
	.prio_changed = prio_changed_idle,
	.update_curr = update_curr_idle,
};
