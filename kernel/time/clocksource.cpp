/*
 * The clock-source registry: keeps the registered counters in rating
 * order, computes their conversion factors and idle limits, hands the best
 * one (or the one named by "clocksource=") to the timekeeper, picks the
 * source that times suspend, and runs the watchdog that compares sources
 * needing verification against a trusted one every half second.
 *
 * clocksource_mutex serialises registration, selection and the watchdog's
 * deferred work; watchdog_lock (interrupts off) nests inside it and
 * guards the list links, flags and the watchdog's timer state.
 */
#include <vatok/bug.h>
#include <vatok/clocksource.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/moduleparam.h>
#include <vatok/mutex.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/tick.h>
#include <vatok/timer.h>
#include <vatok/workqueue.h>

#include "timekeeping_internal.h"

#undef pr_fmt
#define pr_fmt(fmt) "clocksource: " fmt

/* Threads come with the scheduler; the host build links without them. */
extern struct task_struct *kthread_create_on_node(int (*threadfn)(void *data), void *data, int node,
						  const char namefmt[], ...) __weak;
extern int wake_up_process(struct task_struct *p) __weak;

/* Longest idle time used for the conversion factors of counters wider than 32 bits. */
#define MAX_UPDATE_LENGTH 600
#define WATCHDOG_INTERVAL (HZ >> 1)
#define WATCHDOG_INTERVAL_MAX_NS ((2 * WATCHDOG_INTERVAL) * (NSEC_PER_SEC / HZ))
#define WATCHDOG_THRESHOLD (NSEC_PER_SEC >> 5)
#define WATCHDOG_MAX_SKEW (100 * NSEC_PER_USEC)
#define WATCHDOG_MAX_SKEW_MIN (2 * WATCHDOG_MAX_SKEW)
#define WATCHDOG_SKIP_WAIT (300 * HZ)

static u32 clocksource_max_adjustment(struct clocksource *cs)
{
	return (u32)((u64)cs->mult * 11 / 100);
}

static bool mult_adj_overflows(u32 mult, u32 maxadj)
{
	return (u64)mult + maxadj > 0xffffffffULL || mult < maxadj;
}

void __clocksource_update_freq_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	u64 sec;

	if (freq) {
		/* The wrap period in seconds, capped for wide counters. */
		sec = cs->mask;
		sec /= freq;
		sec /= scale;
		if (!sec)
			sec = 1;
		else if (sec > MAX_UPDATE_LENGTH && cs->mask > 0xffffffffULL)
			sec = MAX_UPDATE_LENGTH;

		clocks_calc_mult_shift(&cs->mult, &cs->shift, freq, NSEC_PER_SEC / scale, (u32)(sec * scale));
	}

	if (scale && freq && !cs->uncertainty_margin) {
		cs->uncertainty_margin = (u32)(NSEC_PER_SEC / ((u64)scale * freq));
		if (cs->uncertainty_margin < 2 * WATCHDOG_MAX_SKEW)
			cs->uncertainty_margin = 2 * WATCHDOG_MAX_SKEW;
	} else if (!cs->uncertainty_margin) {
		cs->uncertainty_margin = WATCHDOG_THRESHOLD;
	}
	WARN_ON_ONCE(cs->uncertainty_margin < 2 * WATCHDOG_MAX_SKEW);

	/* Leave room for NTP's 11% in either direction. */
	cs->maxadj = clocksource_max_adjustment(cs);
	while (freq && mult_adj_overflows(cs->mult, cs->maxadj)) {
		cs->mult >>= 1;
		cs->shift--;
		cs->maxadj = clocksource_max_adjustment(cs);
	}

	WARN_ONCE(mult_adj_overflows(cs->mult, cs->maxadj),
		  "timekeeping: Clocksource %s might overflow on 11%% adjustment\n", cs->name);

	cs->max_idle_ns = clocks_calc_max_nsecs(cs->mult, cs->shift, cs->maxadj, cs->mask, &cs->max_cycles);

	pr_info("%s: mask: 0x%llx max_cycles: 0x%llx, max_idle_ns: %lld ns\n", cs->name, cs->mask,
		cs->max_cycles, (long long)cs->max_idle_ns);
}

static LIST_HEAD(clocksource_list);
static DEFINE_MUTEX(clocksource_mutex);
static struct clocksource *curr_clocksource;
static struct clocksource *suspend_clocksource;
static u64 suspend_start;
static int finished_booting;
static char override_name[32];

static LIST_HEAD(watchdog_list);
static struct clocksource *watchdog;
static struct timer_list watchdog_timer;
static DEFINE_SPINLOCK(watchdog_lock);
static int watchdog_running;
static atomic_t watchdog_reset_pending;
static s64 watchdog_max_interval;

static unsigned long max_cswd_read_retries = 2;
__module_param_call("clocksource.", max_cswd_read_retries, &param_ops_ulong, &max_cswd_read_retries, 0644, -1, 0);
static int verify_n_cpus = 8;
__module_param_call("clocksource.", verify_n_cpus, &param_ops_int, &verify_n_cpus, 0644, -1, 0);

static void clocksource_watchdog_work(struct work_struct *work);
static struct work_struct watchdog_work = {
	.data = { 0 },
	.entry = { &watchdog_work.entry, &watchdog_work.entry },
	.func = clocksource_watchdog_work,
};

static void clocksource_select(void);
static void __clocksource_select(bool skipcur);

static bool clocksource_is_registered(struct clocksource *cs)
{
	return cs->list.next && cs->list.next != &cs->list && cs->list.next != (struct list_head *)LIST_POISON1;
}

static void __clocksource_unstable(struct clocksource *cs)
{
	cs->flags &= ~(CS_FLAG_HRES_VALID | CS_FLAG_WATCHDOG);
	cs->flags |= CS_FLAG_UNSTABLE;

	/* Not registered yet: it simply will never be chosen. */
	if (!clocksource_is_registered(cs)) {
		cs->rating = 0;
		return;
	}

	if (cs->mark_unstable)
		cs->mark_unstable(cs);

	if (finished_booting)
		schedule_work(&watchdog_work);
}

void clocksource_mark_unstable(struct clocksource *cs)
{
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	if (!(cs->flags & CS_FLAG_UNSTABLE)) {
		if (clocksource_is_registered(cs) && list_empty(&cs->wd_list))
			list_add(&cs->wd_list, &watchdog_list);
		__clocksource_unstable(cs);
	}
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_reset_watchdog(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &watchdog_list, wd_list)
		cs->flags &= ~CS_FLAG_WATCHDOG;
}

enum wd_read_status {
	WD_READ_SUCCESS,
	WD_READ_UNSTABLE,
	WD_READ_SKIP,
};

static s64 cs_delta_ns(struct clocksource *cs, u64 now, u64 last)
{
	return clocksource_cyc2ns(clocksource_delta(now, last, cs->mask), cs->mult, cs->shift);
}

static enum wd_read_status cs_watchdog_read(struct clocksource *cs, u64 *csnow, u64 *wdnow)
{
	unsigned int nretries;
	u64 wd_end, wd_end2;
	s64 wd_delay, wd_seq_delay;
	unsigned long flags;

	for (nretries = 0; nretries <= max_cswd_read_retries; nretries++) {
		local_irq_save(flags);
		*wdnow = watchdog->read(watchdog);
		*csnow = cs->read(cs);
		wd_end = watchdog->read(watchdog);
		wd_end2 = watchdog->read(watchdog);
		local_irq_restore(flags);

		wd_delay = cs_delta_ns(watchdog, wd_end, *wdnow);
		if (wd_delay <= WATCHDOG_MAX_SKEW) {
			if (nretries > 1 || nretries >= max_cswd_read_retries)
				pr_warn("timekeeping watchdog on CPU%d: %s retried %d times before success\n",
					raw_smp_processor_id(), watchdog->name, nretries);
			return WD_READ_SUCCESS;
		}

		/* Two back-to-back watchdog reads that far apart: the machine is too busy to judge. */
		wd_seq_delay = cs_delta_ns(watchdog, wd_end2, wd_end);
		if (wd_seq_delay > WATCHDOG_MAX_SKEW / 2)
			goto skip_test;
	}

	pr_warn("timekeeping watchdog on CPU%d: %s read-back delay of %lldns, attempt %d, marking unstable\n",
		raw_smp_processor_id(), watchdog->name, (long long)wd_delay, nretries);
	return WD_READ_UNSTABLE;

skip_test:
	pr_info("timekeeping watchdog on CPU%d: %s wd-wd read-back delay of %lldns\n", raw_smp_processor_id(),
		watchdog->name, (long long)wd_seq_delay);
	pr_info("wd-%s-wd read-back delay of %lldns, clock-skew test skipped!\n", cs->name, (long long)wd_delay);
	return WD_READ_SKIP;
}

static void clocksource_watchdog(struct timer_list *unused)
{
	u64 csnow, wdnow, cslast, wdlast;
	int next_cpu, reset_pending;
	s64 wd_nsec, cs_nsec, interval;
	struct clocksource *cs;
	enum wd_read_status read_ret;
	unsigned long extra_wait = 0;
	u32 md;

	spin_lock(&watchdog_lock);
	if (!watchdog_running)
		goto out;

	reset_pending = atomic_read(&watchdog_reset_pending);

	list_for_each_entry(cs, &watchdog_list, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			if (finished_booting)
				schedule_work(&watchdog_work);
			continue;
		}

		read_ret = cs_watchdog_read(cs, &csnow, &wdnow);
		if (read_ret == WD_READ_UNSTABLE) {
			__clocksource_unstable(cs);
			continue;
		}
		if (read_ret == WD_READ_SKIP) {
			/* Retake every reading once the machine calmed down. */
			clocksource_reset_watchdog();
			extra_wait = WATCHDOG_SKIP_WAIT;
			break;
		}

		/* First reading since (re)start: only remember it. */
		if (!(cs->flags & CS_FLAG_WATCHDOG) || atomic_read(&watchdog_reset_pending)) {
			cs->flags |= CS_FLAG_WATCHDOG;
			cs->wd_last = wdnow;
			cs->cs_last = csnow;
			continue;
		}

		wd_nsec = cs_delta_ns(watchdog, wdnow, cs->wd_last);
		cs_nsec = cs_delta_ns(cs, csnow, cs->cs_last);
		wdlast = cs->wd_last;
		cslast = cs->cs_last;
		cs->cs_last = csnow;
		cs->wd_last = wdnow;

		if (atomic_read(&watchdog_reset_pending))
			continue;

		/* The timer ran late: the interval says nothing about skew. */
		interval = max(cs_nsec, wd_nsec);
		if (unlikely(interval > (s64)WATCHDOG_INTERVAL_MAX_NS)) {
			if (system_state > SYSTEM_SCHEDULING && interval > 2 * watchdog_max_interval) {
				watchdog_max_interval = interval;
				pr_warn("Long readout interval, skipping watchdog check: cs_nsec: %lld wd_nsec: %lld\n",
					(long long)cs_nsec, (long long)wd_nsec);
			}
			watchdog_timer.expires = jiffies;
			continue;
		}

		md = cs->uncertainty_margin + watchdog->uncertainty_margin;
		if (abs(cs_nsec - wd_nsec) > (s64)md) {
			pr_warn("timekeeping watchdog on CPU%d: Marking clocksource '%s' as unstable because the skew is too large:\n",
				raw_smp_processor_id(), cs->name);
			pr_warn("                      '%s' wd_nsec: %lld wd_now: %llx wd_last: %llx mask: %llx\n",
				watchdog->name, (long long)wd_nsec, wdnow, wdlast, watchdog->mask);
			pr_warn("                      '%s' cs_nsec: %lld cs_now: %llx cs_last: %llx mask: %llx\n",
				cs->name, (long long)cs_nsec, csnow, cslast, cs->mask);
			if (curr_clocksource == cs)
				pr_warn("                      '%s' is current clocksource.\n", cs->name);
			else if (curr_clocksource)
				pr_warn("                      '%s' (not '%s') is current clocksource.\n",
					curr_clocksource->name, cs->name);
			else
				pr_warn("                      No current clocksource.\n");
			__clocksource_unstable(cs);
			continue;
		}

		if (cs == curr_clocksource && cs->tick_stable)
			cs->tick_stable(cs);

		if (!(cs->flags & CS_FLAG_HRES_VALID) && (cs->flags & CS_FLAG_CONTINUOUS) &&
		    (watchdog->flags & CS_FLAG_CONTINUOUS)) {
			cs->flags |= CS_FLAG_HRES_VALID;
			if (!finished_booting)
				continue;
			/* The current source earned high resolution: let the tick code look again. */
			if (cs != curr_clocksource) {
				cs->flags |= CS_FLAG_RESELECT;
				schedule_work(&watchdog_work);
			} else {
				tick_clock_notify();
			}
		}
	}

	/* A reset clears only after one whole pass. */
	if (reset_pending)
		atomic_dec(&watchdog_reset_pending);

	/* Walk the check over the online CPUs. */
	next_cpu = (int)cpumask_next(raw_smp_processor_id(), cpu_online_mask);
	if (next_cpu >= (int)nr_cpu_ids)
		next_cpu = (int)cpumask_first(cpu_online_mask);

	if (!timer_pending(&watchdog_timer)) {
		watchdog_timer.expires += WATCHDOG_INTERVAL + extra_wait;
		add_timer_on(&watchdog_timer, next_cpu);
	}
out:
	spin_unlock(&watchdog_lock);
}

static void clocksource_start_watchdog(void)
{
	if (watchdog_running || !watchdog || list_empty(&watchdog_list))
		return;
	timer_setup(&watchdog_timer, clocksource_watchdog, 0);
	watchdog_timer.expires = jiffies + WATCHDOG_INTERVAL;
	add_timer_on(&watchdog_timer, (int)cpumask_first(cpu_online_mask));
	watchdog_running = 1;
}

static void clocksource_stop_watchdog(void)
{
	if (!watchdog_running || (watchdog && !list_empty(&watchdog_list)))
		return;
	del_timer(&watchdog_timer);
	watchdog_running = 0;
}

static void clocksource_resume_watchdog(void)
{
	atomic_inc(&watchdog_reset_pending);
}

static void clocksource_enqueue_watchdog(struct clocksource *cs)
{
	INIT_LIST_HEAD(&cs->wd_list);

	if (cs->flags & CS_FLAG_MUST_VERIFY) {
		/* Watched: it earns high resolution from the watchdog. */
		list_add(&cs->wd_list, &watchdog_list);
		cs->flags &= ~CS_FLAG_WATCHDOG;
	} else {
		/* A candidate watchdog itself. */
		if (cs->flags & CS_FLAG_CONTINUOUS)
			cs->flags |= CS_FLAG_HRES_VALID;
	}
}

static void clocksource_select_watchdog(bool fallback)
{
	struct clocksource *cs, *old_wd;
	unsigned long flags;

	spin_lock_irqsave(&watchdog_lock, flags);
	old_wd = watchdog;
	if (fallback)
		watchdog = nullptr;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (cs->flags & CS_FLAG_MUST_VERIFY)
			continue;
		if (fallback && cs == old_wd)
			continue;
		if (!watchdog || cs->rating > watchdog->rating)
			watchdog = cs;
	}
	if (!watchdog)
		watchdog = old_wd;

	/* Saved readings refer to the old watchdog. */
	if (watchdog != old_wd)
		clocksource_reset_watchdog();

	clocksource_start_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
}

static void clocksource_dequeue_watchdog(struct clocksource *cs)
{
	if (cs != watchdog) {
		if (cs->flags & CS_FLAG_MUST_VERIFY) {
			list_del_init(&cs->wd_list);
			clocksource_stop_watchdog();
		}
	}
}

static void clocksource_change_rating_locked(struct clocksource *cs, int rating);

/* Work of the watchdog's deferred step; clocksource_mutex held. */
static int __clocksource_watchdog_kthread(void)
{
	struct clocksource *cs, *tmp;
	unsigned long flags;
	int select = 0;

	spin_lock_irqsave(&watchdog_lock, flags);
	list_for_each_entry_safe(cs, tmp, &watchdog_list, wd_list) {
		if (cs->flags & CS_FLAG_UNSTABLE) {
			list_del_init(&cs->wd_list);
			clocksource_change_rating_locked(cs, 0);
			select = 1;
		}
		if (cs->flags & CS_FLAG_RESELECT) {
			cs->flags &= ~CS_FLAG_RESELECT;
			select = 1;
		}
	}
	clocksource_stop_watchdog();
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return select;
}

/* The short-lived "kwatchdog" thread: demotes sources found unstable and reselects. */
static int clocksource_watchdog_kthread(void *data)
{
	mutex_lock(&clocksource_mutex);
	if (__clocksource_watchdog_kthread())
		__clocksource_select(false);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

/*
 * Started from the timer callback, which may not sleep. Where no thread
 * can be made (the host build has none), the worker does the step itself.
 */
static void clocksource_watchdog_work(struct work_struct *work)
{
	if (kthread_create_on_node && wake_up_process) {
		struct task_struct *t = kthread_run(clocksource_watchdog_kthread, nullptr, "kwatchdog");

		if (!IS_ERR(t))
			return;
	}
	clocksource_watchdog_kthread(nullptr);
}

void clocksource_touch_watchdog(void)
{
	clocksource_resume_watchdog();
}

static void clocksource_enqueue(struct clocksource *cs)
{
	struct list_head *entry = &clocksource_list;
	struct clocksource *tmp;

	/* After the last entry of equal or higher rating: equal ratings keep registration order. */
	list_for_each_entry(tmp, &clocksource_list, list) {
		if (tmp->rating < cs->rating)
			break;
		entry = &tmp->list;
	}
	list_add(&cs->list, entry);
}

static void clocksource_change_rating_locked(struct clocksource *cs, int rating)
{
	list_del(&cs->list);
	cs->rating = rating;
	clocksource_enqueue(cs);
}

static void __clocksource_suspend_select(struct clocksource *cs)
{
	if (!(cs->flags & CS_FLAG_SUSPEND_NONSTOP))
		return;
	if (cs->suspend || cs->resume)
		pr_warn("Nonstop clocksource %s should not supply suspend/resume interfaces\n", cs->name);
	if (!suspend_clocksource || cs->rating > suspend_clocksource->rating)
		suspend_clocksource = cs;
}

static void clocksource_suspend_select(bool fallback)
{
	struct clocksource *cs, *old_suspend = suspend_clocksource;

	if (fallback)
		suspend_clocksource = nullptr;
	list_for_each_entry(cs, &clocksource_list, list) {
		if (fallback && cs == old_suspend)
			continue;
		__clocksource_suspend_select(cs);
	}
}

static struct clocksource *clocksource_find_best(bool oneshot, bool skipcur)
{
	struct clocksource *cs;

	if (!finished_booting || list_empty(&clocksource_list))
		return nullptr;

	list_for_each_entry(cs, &clocksource_list, list) {
		if (skipcur && cs == curr_clocksource)
			continue;
		if (oneshot && !(cs->flags & CS_FLAG_HRES_VALID))
			continue;
		return cs;
	}
	return nullptr;
}

static void __clocksource_select(bool skipcur)
{
	bool oneshot = tick_oneshot_mode_active();
	struct clocksource *best, *cs;

	best = clocksource_find_best(oneshot, skipcur);
	if (!best)
		return;

	if (override_name[0]) {
		list_for_each_entry(cs, &clocksource_list, list) {
			if (skipcur && cs == curr_clocksource)
				continue;
			if (strcmp(cs->name, override_name) != 0)
				continue;
			if (!(cs->flags & CS_FLAG_HRES_VALID) && oneshot) {
				if (cs->flags & CS_FLAG_UNSTABLE) {
					pr_warn("Override clocksource %s is unstable and not HRT compatible - cannot switch while in HRT/NOHZ mode\n",
						cs->name);
					override_name[0] = 0;
				} else {
					pr_info("Override clocksource %s is not currently HRT compatible - deferring\n",
						cs->name);
				}
			} else {
				best = cs;
			}
			break;
		}
	}

	if (curr_clocksource != best && !timekeeping_notify(best)) {
		pr_info("Switched to clocksource %s\n", best->name);
		curr_clocksource = best;
	}
}

static void clocksource_select(void)
{
	__clocksource_select(false);
}

static void clocksource_select_fallback(void)
{
	__clocksource_select(true);
}

int __init clocksource_done_booting(void)
{
	mutex_lock(&clocksource_mutex);
	curr_clocksource = clocksource_default_clock();
	finished_booting = 1;
	__clocksource_watchdog_kthread();
	clocksource_select();
	mutex_unlock(&clocksource_mutex);
	return 0;
}
fs_initcall(clocksource_done_booting);

void __weak clocksource_arch_init(struct clocksource *cs)
{
}

int __clocksource_register_scale(struct clocksource *cs, u32 scale, u32 freq)
{
	unsigned long flags;

	clocksource_arch_init(cs);

	if (WARN_ON_ONCE((unsigned int)cs->id >= CSID_MAX))
		cs->id = CSID_GENERIC;
	if (cs->vdso_clock_mode < 0 || cs->vdso_clock_mode >= VDSO_CLOCKMODE_MAX) {
		pr_warn("clocksource %s registered with invalid VDSO mode %d. Disabling VDSO support.\n", cs->name,
			cs->vdso_clock_mode);
		cs->vdso_clock_mode = VDSO_CLOCKMODE_NONE;
	}

	__clocksource_update_freq_scale(cs, scale, freq);

	mutex_lock(&clocksource_mutex);
	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_enqueue(cs);
	clocksource_enqueue_watchdog(cs);
	spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select();
	clocksource_select_watchdog(false);
	__clocksource_suspend_select(cs);
	mutex_unlock(&clocksource_mutex);
	return 0;
}

void clocksource_change_rating(struct clocksource *cs, int rating)
{
	unsigned long flags;

	mutex_lock(&clocksource_mutex);
	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_change_rating_locked(cs, rating);
	spin_unlock_irqrestore(&watchdog_lock, flags);

	clocksource_select();
	clocksource_select_watchdog(false);
	clocksource_suspend_select(false);
	mutex_unlock(&clocksource_mutex);
}

/* clocksource_mutex held. */
static int clocksource_unbind(struct clocksource *cs)
{
	unsigned long flags;

	if (cs == watchdog) {
		clocksource_select_watchdog(true);
		if (cs == watchdog)
			return -EBUSY;
	}

	if (cs == curr_clocksource) {
		clocksource_select_fallback();
		if (curr_clocksource == cs)
			return -EBUSY;
	}

	if (cs == suspend_clocksource) {
		clocksource_suspend_select(true);
		if (suspend_clocksource == cs)
			suspend_clocksource = nullptr;
	}

	spin_lock_irqsave(&watchdog_lock, flags);
	clocksource_dequeue_watchdog(cs);
	list_del_init(&cs->list);
	spin_unlock_irqrestore(&watchdog_lock, flags);
	return 0;
}

int clocksource_unregister(struct clocksource *cs)
{
	int ret = 0;

	mutex_lock(&clocksource_mutex);
	if (clocksource_is_registered(cs))
		ret = clocksource_unbind(cs);
	mutex_unlock(&clocksource_mutex);
	return ret;
}

void clocksource_suspend(void)
{
	struct clocksource *cs;

	list_for_each_entry_reverse(cs, &clocksource_list, list)
		if (cs->suspend)
			cs->suspend(cs);
}

void clocksource_resume(void)
{
	struct clocksource *cs;

	list_for_each_entry(cs, &clocksource_list, list)
		if (cs->resume)
			cs->resume(cs);
	clocksource_resume_watchdog();
}

void clocksource_start_suspend_timing(struct clocksource *cs, u64 start_cycles)
{
	if (!suspend_clocksource)
		return;

	if (suspend_clocksource == cs) {
		suspend_start = start_cycles;
		return;
	}

	if (suspend_clocksource->enable && suspend_clocksource->enable(suspend_clocksource)) {
		pr_warn_once("Failed to enable the non-suspend-able clocksource.\n");
		return;
	}
	suspend_start = suspend_clocksource->read(suspend_clocksource);
}

u64 clocksource_stop_suspend_timing(struct clocksource *cs, u64 cycle_now)
{
	u64 now, delta, nsec = 0;

	if (!suspend_clocksource)
		return 0;

	if (suspend_clocksource == cs)
		now = cycle_now;
	else
		now = suspend_clocksource->read(suspend_clocksource);

	if (now > suspend_start) {
		delta = clocksource_delta(now, suspend_start, suspend_clocksource->mask);
		nsec = (u64)(((unsigned __int128)delta * suspend_clocksource->mult) >> suspend_clocksource->shift);
	}

	if (suspend_clocksource != cs && suspend_clocksource->disable)
		suspend_clocksource->disable(suspend_clocksource);
	return nsec;
}

static int __init boot_override_clocksource(char *str)
{
	mutex_lock(&clocksource_mutex);
	if (str)
		(void)strscpy(override_name, str, sizeof(override_name));
	mutex_unlock(&clocksource_mutex);
	return 1;
}
__setup("clocksource=", boot_override_clocksource);

static int __init boot_override_clock(char *str)
{
	if (!strcmp(str, "pmtmr")) {
		pr_warn("clock=pmtmr is deprecated - use clocksource=acpi_pm\n");
		return boot_override_clocksource((char *)"acpi_pm");
	}
	pr_warn("clock= boot option is deprecated - use clocksource=xyz\n");
	return boot_override_clocksource(str);
}
__setup("clock=", boot_override_clock);
