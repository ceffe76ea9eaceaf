/*
 * The lockup detectors. Each watched CPU runs a timer that counts itself
 * (for the hard-lockup check) and asks the CPU's stopper thread, the
 * highest-priority task, to refresh a time stamp; a stamp older than twice
 * watchdog_thresh seconds is a soft lockup. The hard-lockup side needs a
 * cycle counter that raises NMIs: without a performance-monitoring unit its
 * probe fails and the soft-lockup detector runs alone.
 *
 * The timer and the NMI use only per-CPU state and the two all-CPU dump
 * bits; a touch is one per-CPU store.
 */
#include <asm/hw_irq.h>
#include <asm/kdebug.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/hrtimer.h>
#include <vatok/init.h>
#include <vatok/ktime.h>
#include <vatok/limits.h>
#include <vatok/time64.h>
#include <vatok/mutex.h>
#include <vatok/nmi.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/stop_machine.h>

void dump_stack(void);
u64 running_clock(void);
void sched_clock_tick(void);

/* The timer period: a fifth of the soft-lockup limit, so the limit is crossed between two ticks. */
static u64 sample_period;
static struct cpumask watchdog_cpumask;
static struct cpumask watchdog_allowed_mask;
static bool softlockup_initialized;
static DEFINE_MUTEX(watchdog_mutex);
static unsigned long soft_lockup_nmi_warn;

/* The delay marker: this CPU was touched and measures afresh from its next tick. */
#define SOFTLOCKUP_DELAY_REPORT ULONG_MAX

static DEFINE_PER_CPU(unsigned long, watchdog_touch_ts);
static DEFINE_PER_CPU(unsigned long, watchdog_report_ts);
static DEFINE_PER_CPU(struct hrtimer, watchdog_hrtimer);
static DEFINE_PER_CPU(bool, softlockup_touch_sync);
static DEFINE_PER_CPU(unsigned long, hrtimer_interrupts);
static DEFINE_PER_CPU(unsigned long, hrtimer_interrupts_saved);
static DEFINE_PER_CPU(struct completion, softlockup_completion);
static DEFINE_PER_CPU(struct cpu_stop_work, softlockup_stop_work);
static DEFINE_PER_CPU(bool, watchdog_nmi_touch);

/* A paravirtual clock that saw the host pause this guest; none here yet. */
bool __weak kvm_check_and_clear_guest_paused(void)
{
	return false;
}

/* Touches ---------------------------------------------------------------- */

void touch_softlockup_watchdog_sched(void)
{
	raw_cpu_write(watchdog_report_ts, SOFTLOCKUP_DELAY_REPORT);
}

void touch_softlockup_watchdog(void)
{
	touch_softlockup_watchdog_sched();
}

void touch_softlockup_watchdog_sync(void)
{
	raw_cpu_write(softlockup_touch_sync, true);
	raw_cpu_write(watchdog_report_ts, SOFTLOCKUP_DELAY_REPORT);
}

/* Racy but harmless: another CPU's stamp is only ever reset. */
void touch_all_softlockup_watchdogs(void)
{
	unsigned int cpu;

	for_each_cpu(cpu, &watchdog_allowed_mask)
		WRITE_ONCE(per_cpu(watchdog_report_ts, cpu), SOFTLOCKUP_DELAY_REPORT);
}

void arch_touch_nmi_watchdog(void)
{
	raw_cpu_write(watchdog_nmi_touch, true);
}

void touch_nmi_watchdog(void)
{
	arch_touch_nmi_watchdog();
	touch_softlockup_watchdog();
}

/* True when this CPU's timer has not run since the previous check. */
bool is_hardlockup(void)
{
	unsigned long hrint = raw_cpu_read(hrtimer_interrupts);

	if (raw_cpu_read(hrtimer_interrupts_saved) == hrint)
		return true;
	raw_cpu_write(hrtimer_interrupts_saved, hrint);
	return false;
}

/* The hard-lockup side ----------------------------------------------------- */

/*
 * The cycle counter needs the performance-events core and a PMU; neither
 * exists here, so creating the counter event fails.
 */
static int hardlockup_detector_event_create(void)
{
	pr_debug("NMI watchdog: Perf event create on CPU %d failed with %ld\n", smp_processor_id(),
		 (long)-ENOENT);
	return -ENOENT;
}

static int watchdog_nmi_probe(void)
{
	int ret = hardlockup_detector_event_create();

	if (ret) {
		pr_info("NMI watchdog: Perf NMI watchdog permanently disabled\n");
		return ret;
	}
	return 0;
}

void hardlockup_detector_disable(void)
{
	nmi_watchdog_user_enabled = 0;
}

/* The soft-lockup side ----------------------------------------------------- */

/* Units of 2^30 ns (about a second): a shift instead of a division. */
static unsigned long get_timestamp(void)
{
	return (unsigned long)(running_clock() >> 30);
}

static void update_touch_ts(void)
{
	unsigned long now = get_timestamp();

	raw_cpu_write(watchdog_touch_ts, now);
	raw_cpu_write(watchdog_report_ts, now);
}

/* In the stopper thread: the scheduler ran this CPU's highest-priority task. */
static int softlockup_fn(void *data)
{
	update_touch_ts();
	complete(raw_cpu_ptr(&softlockup_completion));
	return 0;
}

static int get_softlockup_thresh(void)
{
	return watchdog_thresh * 2;
}

static int is_softlockup(unsigned long touch_ts, unsigned long period_ts, unsigned long now)
{
	if ((watchdog_enabled & 2) && watchdog_thresh) {
		if ((long)(now - (period_ts + (unsigned long)get_softlockup_thresh())) > 0)
			return (int)(now - touch_ts);
	}
	return 0;
}

static enum hrtimer_restart watchdog_timer_fn(struct hrtimer *hrtimer)
{
	unsigned long touch_ts, period_ts, now;
	struct pt_regs *regs = get_irq_regs();
	struct completion *done = raw_cpu_ptr(&softlockup_completion);
	int duration;

	if (!watchdog_enabled)
		return HRTIMER_NORESTART;

	__atomic_fetch_add(raw_cpu_ptr(&hrtimer_interrupts), 1, __ATOMIC_RELAXED);

	if (completion_done(done)) {
		reinit_completion(done);
		stop_one_cpu_nowait((unsigned int)smp_processor_id(), softlockup_fn, nullptr,
				    raw_cpu_ptr(&softlockup_stop_work));
	}

	hrtimer_forward_now(hrtimer, ns_to_ktime(sample_period));

	now = get_timestamp();
	kvm_check_and_clear_guest_paused();

	touch_ts = raw_cpu_read(watchdog_touch_ts);
	period_ts = READ_ONCE(*raw_cpu_ptr(&watchdog_report_ts));

	if (period_ts == SOFTLOCKUP_DELAY_REPORT) {
		if (raw_cpu_read(softlockup_touch_sync)) {
			raw_cpu_write(softlockup_touch_sync, false);
			sched_clock_tick();
		}
		raw_cpu_write(watchdog_report_ts, now);
		return HRTIMER_RESTART;
	}

	duration = is_softlockup(touch_ts, period_ts, now);
	if (duration) {
		/* One all-CPU dump at a time; the other CPU's report waits for the next tick. */
		if (sysctl_softlockup_all_cpu_backtrace && test_and_set_bit(0, &soft_lockup_nmi_warn))
			return HRTIMER_RESTART;

		raw_cpu_write(watchdog_report_ts, now);

		pr_emerg("watchdog: BUG: soft lockup - CPU#%d stuck for %us! [%s:%d]\n", smp_processor_id(),
			 (unsigned int)duration, get_current()->comm, get_current()->pid);
		/* No modules can be loaded: the module list is empty. */
		if (regs)
			show_regs(regs);
		else
			dump_stack();

		if (sysctl_softlockup_all_cpu_backtrace) {
			struct cpumask others;

			cpumask_copy(&others, cpu_online_mask);
			cpumask_clear_cpu((unsigned int)smp_processor_id(), &others);
			arch_trigger_cpumask_backtrace(&others, 1);
			clear_bit(0, &soft_lockup_nmi_warn);
		}

		add_taint(TAINT_SOFTLOCKUP, LOCKDEP_STILL_OK);
		if (softlockup_panic)
			panic("softlockup: hung tasks");
	}

	return HRTIMER_RESTART;
}

/* On the CPU itself, from a cross-CPU call or the CPU's hot-plug callback. */
static void watchdog_enable(unsigned int cpu)
{
	struct hrtimer *hrtimer = raw_cpu_ptr(&watchdog_hrtimer);
	struct completion *done = raw_cpu_ptr(&softlockup_completion);

	WARN_ON_ONCE(cpu != (unsigned int)smp_processor_id());

	init_completion(done);
	complete(done);

	hrtimer_init(hrtimer, CLOCK_MONOTONIC, HRTIMER_MODE_REL_PINNED_HARD);
	hrtimer->function = watchdog_timer_fn;
	hrtimer_start(hrtimer, ns_to_ktime(sample_period), HRTIMER_MODE_REL_PINNED_HARD);

	update_touch_ts();
	/* The counter event would be enabled here, after the timer, when one exists. */
}

/* On the CPU itself: no new stopper work is queued once the timer is gone. */
static void watchdog_disable_timer(unsigned int cpu)
{
	WARN_ON_ONCE(cpu != (unsigned int)smp_processor_id());
	hrtimer_cancel(raw_cpu_ptr(&watchdog_hrtimer));
}

static void softlockup_start_fn(void *data)
{
	watchdog_enable((unsigned int)smp_processor_id());
}

static void softlockup_stop_fn(void *data)
{
	watchdog_disable_timer((unsigned int)smp_processor_id());
}

/*
 * The timers are started and cancelled on their CPUs by cross-CPU calls;
 * the wait for the stopper work to go idle happens here, in a thread that
 * is not that CPU's stopper.
 */
static void softlockup_stop_all(void)
{
	unsigned int cpu;

	if (!softlockup_initialized)
		return;
	for_each_cpu(cpu, &watchdog_allowed_mask) {
		smp_call_function_single((int)cpu, softlockup_stop_fn, nullptr, 1);
		wait_for_completion(&per_cpu(softlockup_completion, cpu));
	}
	cpumask_clear(&watchdog_allowed_mask);
}

static void softlockup_start_all(void)
{
	unsigned int cpu;

	cpumask_and(&watchdog_allowed_mask, &watchdog_cpumask, cpu_online_mask);
	for_each_cpu(cpu, &watchdog_allowed_mask)
		smp_call_function_single((int)cpu, softlockup_start_fn, nullptr, 1);
}

static void set_sample_period(void)
{
	sample_period = (u64)get_softlockup_thresh() * (NSEC_PER_SEC / 5);
}

static void lockup_detector_update_enable(void)
{
	watchdog_enabled = 0;
	if (!watchdog_user_enabled)
		return;
	if (nmi_watchdog_available && nmi_watchdog_user_enabled)
		watchdog_enabled |= 1;
	if (soft_watchdog_user_enabled)
		watchdog_enabled |= 2;
}

/* watchdog_mutex held. */
static void __lockup_detector_reconfigure(void)
{
	cpus_read_lock();
	softlockup_stop_all();
	set_sample_period();
	lockup_detector_update_enable();
	if (watchdog_enabled && watchdog_thresh)
		softlockup_start_all();
	cpus_read_unlock();
}

void lockup_detector_reconfigure(void)
{
	mutex_lock(&watchdog_mutex);
	__lockup_detector_reconfigure();
	mutex_unlock(&watchdog_mutex);
}

/* Timers stop at their next tick. */
void lockup_detector_soft_poweroff(void)
{
	watchdog_enabled = 0;
}

/*
 * Hot-plug callbacks of the "lockup_detector:online" state, on the CPU
 * itself: a CPU coming up after start-up is watched when the mask allows it.
 */
int lockup_detector_online_cpu(unsigned int cpu)
{
	if (cpumask_test_cpu(cpu, &watchdog_cpumask) && watchdog_enabled && watchdog_thresh) {
		cpumask_set_cpu(cpu, &watchdog_allowed_mask);
		watchdog_enable(cpu);
	}
	return 0;
}

int lockup_detector_offline_cpu(unsigned int cpu)
{
	if (cpumask_test_cpu(cpu, &watchdog_allowed_mask)) {
		watchdog_disable_timer(cpu);
		wait_for_completion(raw_cpu_ptr(&softlockup_completion));
		cpumask_clear_cpu(cpu, &watchdog_allowed_mask);
	}
	return 0;
}

/* Start-up, from the first kernel thread once the other CPUs are up. */
void __init lockup_detector_init(void)
{
	/* Every CPU keeps timers until CPU isolation exists. */
	cpumask_copy(&watchdog_cpumask, cpu_possible_mask);

	if (!watchdog_nmi_probe())
		nmi_watchdog_available = 1;

	mutex_lock(&watchdog_mutex);
	__lockup_detector_reconfigure();
	softlockup_initialized = true;
	mutex_unlock(&watchdog_mutex);
}
