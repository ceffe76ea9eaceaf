/*
 * Tick emulation and tickless idle. Once a CPU's tick device runs
 * one-shot, the periodic tick is emulated: by a per-CPU hrtimer in
 * high-resolution mode, or by reprogramming the device from its own
 * handler in the low-resolution tickless mode. An idle CPU may then stop
 * its tick for as long as nothing needs it; jiffies catch up in one step
 * on the next interrupt. Only idle CPUs stop their tick.
 *
 * All per-CPU state is touched by its own CPU with interrupts off;
 * check_clocks is set from other CPUs with atomic bit operations.
 */
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/clockchips.h>
#include <vatok/profile.h>
#include <vatok/cmdline.h>
#include <vatok/cpumask.h>
#include <vatok/hrtimer.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/kstrtox.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>

#include "tick-internal.h"
#include "timekeeping_internal.h"
#include "tick-sched.h"

static DEFINE_PER_CPU(struct tick_sched, tick_cpu_sched);

static ktime_t last_jiffies_update;
bool tick_nohz_enabled = true;
unsigned long tick_nohz_active;
static int sched_skew_tick;

#define MAX_STALLED_JIFFIES 5

/* Services of the scheduler, RCU, irq_work and softirqs that idle asks about. */
int __weak rcu_needs_cpu(void)
{
	return 0;
}

bool __weak irq_work_needs_cpu(void)
{
	return false;
}

unsigned int __weak local_softirq_pending(void)
{
	return 0;
}

bool __weak need_resched(void)
{
	return false;
}

bool __weak current_is_idle_task(void)
{
	return true;
}

void __weak calc_load_nohz_start(void)
{
}

void __weak calc_load_nohz_stop(void)
{
}

void __weak nohz_balance_enter_idle(int cpu)
{
}

void __weak account_idle_ticks(unsigned long ticks)
{
}

unsigned int __weak nr_iowait_cpu(int cpu)
{
	return 0;
}

void __weak sched_clock_idle_sleep_event(void)
{
}

void __weak sched_clock_idle_wakeup_event(void)
{
}

void __weak quiet_vmstat(void)
{
}

struct tick_sched *tick_get_tick_sched(int cpu)
{
	return &per_cpu(tick_cpu_sched, cpu);
}

void tick_do_update_jiffies64(ktime_t now)
{
	unsigned long ticks = 1;
	ktime_t delta, nextp;

	if (now < READ_ONCE(tick_next_period))
		return;

	raw_spin_lock(&jiffies_lock);
	/* Another CPU did it meanwhile. */
	if (now < tick_next_period) {
		raw_spin_unlock(&jiffies_lock);
		return;
	}

	write_seqcount_begin(&jiffies_seq);

	delta = ktime_sub(now, tick_next_period);
	if (unlikely(delta >= TICK_PERIOD_NS)) {
		/* A long sleep: catch up all missed periods in one step. */
		s64 incr = TICK_PERIOD_NS;

		ticks += (unsigned long)(delta / incr);
		last_jiffies_update = ktime_add_ns(last_jiffies_update, incr * (s64)ticks);
	} else {
		last_jiffies_update = ktime_add_ns(last_jiffies_update, TICK_PERIOD_NS);
	}

	jiffies_64 += ticks;

	nextp = ktime_add_ns(last_jiffies_update, TICK_PERIOD_NS);
	WRITE_ONCE(tick_next_period, nextp);

	write_seqcount_end(&jiffies_seq);
	calc_global_load();
	raw_spin_unlock(&jiffies_lock);
	update_wall_time();
}

static ktime_t tick_init_jiffy_update(void)
{
	ktime_t period;

	raw_spin_lock(&jiffies_lock);
	write_seqcount_begin(&jiffies_seq);
	if (last_jiffies_update == 0) {
		u64 rem = (u64)tick_next_period % TICK_NSEC;

		if (rem)
			tick_next_period += (ktime_t)(TICK_NSEC - rem);
		last_jiffies_update = tick_next_period;
	}
	period = last_jiffies_update;
	write_seqcount_end(&jiffies_seq);
	raw_spin_unlock(&jiffies_lock);
	return period;
}

static void tick_sched_do_timer(struct tick_sched *ts, ktime_t now)
{
	int cpu = smp_processor_id();

	/* Nobody holds the duty (its holder stopped its tick): take it. */
	if (unlikely(tick_do_timer_cpu == TICK_DO_TIMER_NONE))
		tick_do_timer_cpu = cpu;

	if (tick_do_timer_cpu == cpu)
		tick_do_update_jiffies64(now);

	/* Jiffies stuck for several ticks: advance them from here anyway. */
	if (ts->last_tick_jiffies != jiffies) {
		ts->stalled_jiffies = 0;
		ts->last_tick_jiffies = READ_ONCE(jiffies);
	} else {
		if (++ts->stalled_jiffies == MAX_STALLED_JIFFIES) {
			tick_do_update_jiffies64(now);
			ts->stalled_jiffies = 0;
			ts->last_tick_jiffies = READ_ONCE(jiffies);
		}
	}

	if (ts->inidle)
		ts->got_idle_tick = 1;
}

static void tick_sched_handle(struct tick_sched *ts)
{
	if (ts->tick_stopped) {
		touch_softlockup_watchdog_sched();
		if (current_is_idle_task())
			ts->idle_jiffies++;
		ts->next_tick = 0;
	}
	update_process_times(tick_interrupted_user_mode());
	profile_tick(CPU_PROFILING);
}

static enum hrtimer_restart tick_sched_timer(struct hrtimer *timer)
{
	struct tick_sched *ts = container_of(timer, struct tick_sched, sched_timer);
	ktime_t now = ktime_get();

	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);

	if (unlikely(ts->tick_stopped))
		return HRTIMER_NORESTART;

	hrtimer_forward(timer, now, TICK_PERIOD_NS);
	return HRTIMER_RESTART;
}

static void tick_nohz_activate(struct tick_sched *ts, int mode)
{
	if (!tick_nohz_enabled)
		return;
	ts->nohz_mode = mode;
	/* The first CPU to go tickless tells the timer wheel. */
	if (!test_and_set_bit(0, &tick_nohz_active))
		timers_update_nohz();
}

void tick_setup_sched_timer(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	ts->sched_timer.function = tick_sched_timer;

	hrtimer_set_expires(&ts->sched_timer, tick_init_jiffy_update());

	/* Spread the CPUs' ticks over half a period. */
	if (sched_skew_tick) {
		u64 offset = TICK_NSEC >> 1;

		offset /= num_possible_cpus();
		offset *= (u64)smp_processor_id();
		hrtimer_add_expires_ns(&ts->sched_timer, offset);
	}

	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD_NS);
	hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	tick_nohz_activate(ts, NOHZ_MODE_HIGHRES);
}

static void tick_nohz_handler(struct clock_event_device *dev)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now = ktime_get();

	dev->next_event = KTIME_MAX;

	tick_sched_do_timer(ts, now);
	tick_sched_handle(ts);

	if (unlikely(ts->tick_stopped)) {
		tick_program_event(KTIME_MAX, 1);
		return;
	}

	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD_NS);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
}

static void tick_nohz_switch_to_nohz(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t next;

	if (!tick_nohz_enabled)
		return;
	if (tick_switch_to_oneshot(tick_nohz_handler))
		return;

	hrtimer_init(&ts->sched_timer, CLOCK_MONOTONIC, HRTIMER_MODE_ABS_HARD);
	next = tick_init_jiffy_update();
	hrtimer_set_expires(&ts->sched_timer, next);
	hrtimer_forward_now(&ts->sched_timer, TICK_PERIOD_NS);
	tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	tick_nohz_activate(ts, NOHZ_MODE_LOWRES);
}

int tick_check_oneshot_change(int allow_nohz)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (!test_and_clear_bit(0, &ts->check_clocks))
		return 0;
	if (ts->nohz_mode != NOHZ_MODE_INACTIVE)
		return 0;
	if (!timekeeping_valid_for_hres() || !tick_is_oneshot_available())
		return 0;
	if (!allow_nohz)
		return 1;

	tick_nohz_switch_to_nohz();
	return 0;
}

void tick_clock_notify(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		set_bit(0, &per_cpu(tick_cpu_sched, cpu).check_clocks);
}

void tick_oneshot_notify(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	set_bit(0, &ts->check_clocks);
}

static int __init setup_tick_nohz(char *str)
{
	return kstrtobool(str, &tick_nohz_enabled) == 0;
}
__setup("nohz=", setup_tick_nohz);

static int __init skew_tick(char *str)
{
	return get_option(&str, &sched_skew_tick);
}
early_param("skew_tick", skew_tick);

/* Idle accounting. */

static void tick_nohz_start_idle(struct tick_sched *ts)
{
	ts->idle_entrytime = ktime_get();
	ts->idle_active = 1;
	sched_clock_idle_sleep_event();
}

static void tick_nohz_stop_idle(struct tick_sched *ts, ktime_t now)
{
	ktime_t delta = ktime_sub(now, ts->idle_entrytime);

	if (nr_iowait_cpu(smp_processor_id()) > 0)
		ts->iowait_sleeptime = ktime_add(ts->iowait_sleeptime, delta);
	else
		ts->idle_sleeptime = ktime_add(ts->idle_sleeptime, delta);
	ts->idle_entrytime = now;
	ts->idle_active = 0;
	sched_clock_idle_wakeup_event();
}

static u64 get_cpu_sleep_time_us(struct tick_sched *ts, ktime_t *sleeptime, bool compute_delta,
				 u64 *last_update_time)
{
	ktime_t now, idle;

	if (!(tick_nohz_active & 1))
		return (u64)-1;

	now = ktime_get();
	if (last_update_time) {
		if (ts->idle_active) {
			ktime_t delta = ktime_sub(now, ts->idle_entrytime);

			if (compute_delta)
				*sleeptime = ktime_add(*sleeptime, delta);
			ts->idle_entrytime = now;
		}
		*last_update_time = (u64)ktime_to_us(now);
		idle = *sleeptime;
	} else {
		idle = *sleeptime;
		if (ts->idle_active && compute_delta)
			idle = ktime_add(idle, ktime_sub(now, ts->idle_entrytime));
	}
	return (u64)ktime_to_us(idle);
}

u64 get_cpu_idle_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	return get_cpu_sleep_time_us(ts, &ts->idle_sleeptime, !nr_iowait_cpu(cpu), last_update_time);
}

u64 get_cpu_iowait_time_us(int cpu, u64 *last_update_time)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);

	return get_cpu_sleep_time_us(ts, &ts->iowait_sleeptime, nr_iowait_cpu(cpu) > 0, last_update_time);
}

/* Stopping and restarting the tick. */

static bool can_stop_idle_tick(int cpu, struct tick_sched *ts)
{
	static int ratelimit;

	if (unlikely(!cpu_online((unsigned int)cpu))) {
		if (cpu == tick_do_timer_cpu)
			tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->next_tick = 0;
		return false;
	}

	if (unlikely(ts->nohz_mode == NOHZ_MODE_INACTIVE))
		return false;
	if (need_resched())
		return false;

	if (unlikely(local_softirq_pending())) {
		unsigned int pending = local_softirq_pending();

		/* A CPU going down leaves its timer-like softirqs to the others. */
		if (!cpumask_test_cpu((unsigned int)cpu, cpu_active_mask))
			pending &= ~0x322U;
		if (pending && ratelimit < 10) {
			pr_warn("NOHZ tick-stop error: local softirq work is pending, handler #%02x!!!\n", pending);
			ratelimit++;
			return false;
		}
	}
	return true;
}

static ktime_t tick_nohz_next_event(struct tick_sched *ts, int cpu)
{
	u64 basemono, next_tick, delta, expires;
	unsigned long basejiff;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&jiffies_seq);
		basemono = (u64)last_jiffies_update;
		basejiff = jiffies;
	} while (read_seqcount_retry(&jiffies_seq, seq));
	ts->last_jiffies = basejiff;
	ts->timer_expires_base = basemono;

	if (rcu_needs_cpu() || irq_work_needs_cpu() || (local_softirq_pending() & (1U << TIMER_SOFTIRQ))) {
		next_tick = basemono + TICK_NSEC;
	} else {
		next_tick = get_next_timer_interrupt(basejiff, basemono);
		ts->next_timer = next_tick;
	}

	delta = next_tick - basemono;
	if (delta <= (u64)TICK_NSEC) {
		timer_clear_idle();
		if (!ts->tick_stopped) {
			ts->timer_expires = 0;
			return 0;
		}
	}

	/* The last jiffies holder limits its sleep so that timekeeping cannot overflow. */
	delta = KTIME_MAX;
	if (cpu == tick_do_timer_cpu || (tick_do_timer_cpu == TICK_DO_TIMER_NONE && ts->do_timer_last))
		delta = timekeeping_max_deferment();

	if (delta < (u64)(KTIME_MAX - (s64)basemono))
		expires = basemono + delta;
	else
		expires = KTIME_MAX;

	ts->timer_expires = min(next_tick, expires);
	return (ktime_t)ts->timer_expires;
}

static void tick_nohz_stop_tick(struct tick_sched *ts, int cpu)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;
	u64 basemono = ts->timer_expires_base;
	u64 expires = ts->timer_expires;

	ts->timer_expires_base = 0;

	if (cpu == tick_do_timer_cpu) {
		tick_do_timer_cpu = TICK_DO_TIMER_NONE;
		ts->do_timer_last = 1;
	} else if (tick_do_timer_cpu != TICK_DO_TIMER_NONE) {
		ts->do_timer_last = 0;
	}

	if (ts->tick_stopped && (ktime_t)expires == ts->next_tick) {
		if (expires == (u64)KTIME_MAX || ts->next_tick == hrtimer_get_expires(&ts->sched_timer))
			return;
		WARN_ON_ONCE(1);
		printk_once("basemono: %llu ts->next_tick: %llu dev->next_event: %llu timer->active: %d timer->expires: %llu\n",
			    basemono, (u64)ts->next_tick, (u64)dev->next_event, hrtimer_active(&ts->sched_timer),
			    (u64)hrtimer_get_expires(&ts->sched_timer));
	}

	if (!ts->tick_stopped) {
		calc_load_nohz_start();
		quiet_vmstat();
		ts->last_tick = hrtimer_get_expires(&ts->sched_timer);
		ts->tick_stopped = 1;
	}

	ts->next_tick = (ktime_t)expires;

	if (unlikely(expires == (u64)KTIME_MAX)) {
		if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
			hrtimer_cancel(&ts->sched_timer);
		else
			tick_program_event(KTIME_MAX, 1);
		return;
	}

	if (ts->nohz_mode == NOHZ_MODE_HIGHRES) {
		hrtimer_start(&ts->sched_timer, (ktime_t)expires, HRTIMER_MODE_ABS_PINNED_HARD);
	} else {
		hrtimer_set_expires(&ts->sched_timer, (ktime_t)expires);
		tick_program_event((ktime_t)expires, 1);
	}
}

static void tick_nohz_retain_tick(struct tick_sched *ts)
{
	ts->timer_expires_base = 0;
}

static void tick_nohz_restart(struct tick_sched *ts, ktime_t now)
{
	hrtimer_cancel(&ts->sched_timer);
	hrtimer_set_expires(&ts->sched_timer, ts->last_tick);
	hrtimer_forward(&ts->sched_timer, now, TICK_PERIOD_NS);

	if (ts->nohz_mode == NOHZ_MODE_HIGHRES)
		hrtimer_start_expires(&ts->sched_timer, HRTIMER_MODE_ABS_PINNED_HARD);
	else
		tick_program_event(hrtimer_get_expires(&ts->sched_timer), 1);
	ts->next_tick = 0;
}

static void tick_nohz_restart_sched_tick(struct tick_sched *ts, ktime_t now)
{
	tick_do_update_jiffies64(now);
	timer_clear_idle();
	calc_load_nohz_stop();
	touch_softlockup_watchdog_sched();
	ts->tick_stopped = 0;
	tick_nohz_restart(ts, now);
}

static void tick_nohz_account_idle_time(struct tick_sched *ts, ktime_t now)
{
	unsigned long ticks;

	ts->idle_exittime = now;
	ticks = jiffies - ts->idle_jiffies;
	if (ticks && ticks < (unsigned long)KTIME_MAX)
		account_idle_ticks(ticks);
}

void tick_nohz_idle_stop_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = smp_processor_id();
	ktime_t expires;

	if (ts->timer_expires_base)
		expires = (ktime_t)ts->timer_expires;
	else if (can_stop_idle_tick(cpu, ts))
		expires = tick_nohz_next_event(ts, cpu);
	else
		return;

	ts->idle_calls++;

	if (expires > 0LL) {
		int was_stopped = ts->tick_stopped;

		tick_nohz_stop_tick(ts, cpu);
		ts->idle_sleeps++;
		ts->idle_expires = expires;

		if (!was_stopped && ts->tick_stopped) {
			ts->idle_jiffies = ts->last_jiffies;
			nohz_balance_enter_idle(cpu);
		}
	} else {
		tick_nohz_retain_tick(ts);
	}
}

void tick_nohz_idle_retain_tick(void)
{
	tick_nohz_retain_tick(this_cpu_ptr(&tick_cpu_sched));
	timer_clear_idle();
}

void tick_nohz_idle_enter(void)
{
	struct tick_sched *ts;

	local_irq_disable();
	ts = this_cpu_ptr(&tick_cpu_sched);
	WARN_ON_ONCE(ts->timer_expires_base);
	ts->inidle = 1;
	tick_nohz_start_idle(ts);
	local_irq_enable();
}

void tick_nohz_irq_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->inidle)
		tick_nohz_start_idle(ts);
}

bool tick_nohz_idle_got_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->got_idle_tick) {
		ts->got_idle_tick = 0;
		return true;
	}
	return false;
}

ktime_t tick_nohz_get_next_hrtimer(void)
{
	return this_cpu_ptr(&tick_cpu_device)->evtdev->next_event;
}

ktime_t tick_nohz_get_sleep_length(ktime_t *delta_next)
{
	struct clock_event_device *dev = this_cpu_ptr(&tick_cpu_device)->evtdev;
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	int cpu = smp_processor_id();
	ktime_t now = ts->idle_entrytime;
	ktime_t next_event;

	WARN_ON_ONCE(!ts->inidle);

	*delta_next = ktime_sub(dev->next_event, now);

	if (!can_stop_idle_tick(cpu, ts))
		return *delta_next;

	next_event = tick_nohz_next_event(ts, cpu);
	if (!next_event)
		return *delta_next;

	next_event = min_t(u64, next_event, hrtimer_next_event_without(&ts->sched_timer));
	return ktime_sub(next_event, now);
}

unsigned long tick_nohz_get_idle_calls_cpu(int cpu)
{
	return per_cpu(tick_cpu_sched, cpu).idle_calls;
}

unsigned long tick_nohz_get_idle_calls(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->idle_calls;
}

void tick_nohz_idle_restart_tick(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);

	if (ts->tick_stopped) {
		ktime_t now = ktime_get();

		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}
}

void tick_nohz_idle_exit(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	bool idle_active, tick_stopped;
	ktime_t now = 0;

	local_irq_disable();

	WARN_ON_ONCE(!ts->inidle);
	WARN_ON_ONCE(ts->timer_expires_base);

	ts->inidle = 0;
	idle_active = ts->idle_active;
	tick_stopped = ts->tick_stopped;

	if (idle_active || tick_stopped)
		now = ktime_get();
	if (idle_active)
		tick_nohz_stop_idle(ts, now);
	if (tick_stopped) {
		tick_nohz_restart_sched_tick(ts, now);
		tick_nohz_account_idle_time(ts, now);
	}

	local_irq_enable();
}

void tick_irq_enter(void)
{
	struct tick_sched *ts = this_cpu_ptr(&tick_cpu_sched);
	ktime_t now;

	if (!ts->idle_active && !ts->tick_stopped)
		return;
	now = ktime_get();
	if (ts->idle_active)
		tick_nohz_stop_idle(ts, now);
	if (ts->tick_stopped) {
		unsigned long flags;

		ts->idle_waketime = now;
		local_irq_save(flags);
		tick_do_update_jiffies64(now);
		local_irq_restore(flags);
		touch_softlockup_watchdog_sched();
	}
}

int tick_nohz_tick_stopped(void)
{
	return this_cpu_ptr(&tick_cpu_sched)->tick_stopped;
}

int tick_nohz_tick_stopped_cpu(int cpu)
{
	return per_cpu(tick_cpu_sched, cpu).tick_stopped;
}

void tick_cancel_sched_timer(int cpu)
{
	struct tick_sched *ts = &per_cpu(tick_cpu_sched, cpu);
	ktime_t idle_sleeptime, iowait_sleeptime;
	unsigned long idle_calls, idle_sleeps;

	if (ts->sched_timer.base)
		hrtimer_cancel(&ts->sched_timer);

	idle_sleeptime = ts->idle_sleeptime;
	iowait_sleeptime = ts->iowait_sleeptime;
	idle_calls = ts->idle_calls;
	idle_sleeps = ts->idle_sleeps;
	memset(ts, 0, sizeof(*ts));
	ts->idle_sleeptime = idle_sleeptime;
	ts->iowait_sleeptime = iowait_sleeptime;
	ts->idle_calls = idle_calls;
	ts->idle_sleeps = idle_sleeps;
}
