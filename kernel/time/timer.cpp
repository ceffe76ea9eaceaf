/*
 * The timer wheel: jiffies timers in 9 levels of 64 buckets, each level 8
 * times coarser than the one below. Arming and cancelling are O(1); a
 * timer fires in the TIMER softirq at its bucket's expiry, never early and
 * at most one granularity step late. Each CPU has a standard base and a
 * deferrable one, whose timers never wake an idle CPU.
 *
 * Every base operation holds the base's raw spinlock with interrupts off.
 * A timer is found through the CPU bits of its flags and re-checked after
 * locking; the migrating bit keeps lockers waiting while it moves.
 */
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/find.h>
#include <vatok/hrtimer.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/poison.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/mutex.h>
#include <vatok/spinlock.h>
#include <vatok/sysctl.h>
#include <vatok/tick.h>
#include <vatok/timer.h>
#include <vatok/workqueue.h>

#include "timekeeping_internal.h"

#define BASE_STD 0
#define BASE_DEF 1
#define NR_BASES 2

struct timer_base {
	raw_spinlock_t lock;
	struct timer_list *running_timer;
	unsigned long clk;
	unsigned long next_expiry;
	unsigned int cpu;
	bool next_expiry_recalc;
	bool is_idle;
	bool timers_pending;
	DECLARE_BITMAP(pending_map, WHEEL_SIZE);
	struct hlist_head vectors[WHEEL_SIZE];
} __aligned(64);

static DEFINE_PER_CPU(struct timer_base, timer_bases[NR_BASES]);

static bool timers_nohz_active;
static bool timers_migration_enabled;
int sysctl_timer_migration = 1;

/* Scheduler and accounting hooks of the tick; none of them exists yet. */
void __weak account_process_tick(void *task, int user_tick)
{
}

void __weak rcu_sched_clock_irq(int user)
{
}

void __weak irq_work_tick(void)
{
}

void __weak scheduler_tick(void)
{
}

void __weak run_posix_cpu_timers(void)
{
}

int __weak get_nohz_timer_target(void)
{
	return smp_processor_id();
}

void __weak wake_up_nohz_cpu(int cpu)
{
}

static unsigned int timer_get_idx(struct timer_list *timer)
{
	return (timer->flags & TIMER_ARRAYMASK) >> TIMER_ARRAYSHIFT;
}

static void timer_set_idx(struct timer_list *timer, unsigned int idx)
{
	timer->flags = (timer->flags & ~TIMER_ARRAYMASK) | (idx << TIMER_ARRAYSHIFT);
}

/* Round up within the level, so that the timer never fires early. */
static unsigned int calc_index(unsigned long expires, unsigned int lvl, unsigned long *bucket_expiry)
{
	expires = (expires >> LVL_SHIFT(lvl)) + 1;
	*bucket_expiry = expires << LVL_SHIFT(lvl);
	return (unsigned int)(LVL_OFFS(lvl) + (expires & LVL_MASK));
}

unsigned int calc_wheel_index(unsigned long expires, unsigned long clk, unsigned long *bucket_expiry)
{
	unsigned long delta = expires - clk;
	unsigned int idx;

	if (delta < LVL_START(1)) {
		idx = calc_index(expires, 0, bucket_expiry);
	} else if (delta < LVL_START(2)) {
		idx = calc_index(expires, 1, bucket_expiry);
	} else if (delta < LVL_START(3)) {
		idx = calc_index(expires, 2, bucket_expiry);
	} else if (delta < LVL_START(4)) {
		idx = calc_index(expires, 3, bucket_expiry);
	} else if (delta < LVL_START(5)) {
		idx = calc_index(expires, 4, bucket_expiry);
	} else if (delta < LVL_START(6)) {
		idx = calc_index(expires, 5, bucket_expiry);
	} else if (delta < LVL_START(7)) {
		idx = calc_index(expires, 6, bucket_expiry);
	} else if (LVL_DEPTH > 8 && delta < LVL_START(8)) {
		idx = calc_index(expires, 7, bucket_expiry);
	} else if ((long)delta < 0) {
		/* Already due: the bucket being processed now. */
		idx = (unsigned int)(clk & LVL_MASK);
		*bucket_expiry = clk;
	} else {
		/* Too far out: park it at the cut-off in the last level. */
		if (delta >= WHEEL_TIMEOUT_CUTOFF)
			expires = clk + WHEEL_TIMEOUT_MAX;
		idx = calc_index(expires, LVL_DEPTH - 1, bucket_expiry);
	}
	return idx;
}

static struct timer_base *get_timer_cpu_base(u32 tflags, unsigned int cpu)
{
	int idx = (tflags & TIMER_DEFERRABLE) ? BASE_DEF : BASE_STD;

	return per_cpu_ptr(&timer_bases[idx], cpu);
}

static struct timer_base *get_timer_this_cpu_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, smp_processor_id());
}

static struct timer_base *get_timer_base(u32 tflags)
{
	return get_timer_cpu_base(tflags, tflags & TIMER_CPUMASK);
}

static struct timer_base *get_target_base(struct timer_base *base, unsigned int tflags)
{
	if (timers_migration_enabled && !(tflags & TIMER_PINNED))
		return get_timer_cpu_base(tflags, (unsigned int)get_nohz_timer_target());
	return get_timer_this_cpu_base(tflags);
}

static void forward_timer_base(struct timer_base *base)
{
	unsigned long jnow = READ_ONCE(jiffies);

	if ((long)(jnow - base->clk) < 1)
		return;

	/* A base that slept keeps small granularity by jumping ahead. */
	if (time_after(base->next_expiry, jnow)) {
		base->clk = jnow;
	} else {
		if (WARN_ON_ONCE(time_before(base->next_expiry, base->clk)))
			return;
		base->clk = base->next_expiry;
	}
}

static struct timer_base *lock_timer_base(struct timer_list *timer, unsigned long *flags)
{
	for (;;) {
		struct timer_base *base;
		u32 tf;

		tf = READ_ONCE(timer->flags);
		if (!(tf & TIMER_MIGRATING)) {
			base = get_timer_base(tf);
			raw_spin_lock_irqsave(&base->lock, *flags);
			if (timer->flags == tf)
				return base;
			raw_spin_unlock_irqrestore(&base->lock, *flags);
		}
		cpu_relax();
	}
}

static void trigger_dyntick_cpu(struct timer_base *base, struct timer_list *timer)
{
	if (!timers_nohz_active)
		return;
	/* Deferrable timers never shorten an idle sleep. */
	if (timer->flags & TIMER_DEFERRABLE)
		return;
	if (base->is_idle)
		wake_up_nohz_cpu((int)base->cpu);
}

static void enqueue_timer(struct timer_base *base, struct timer_list *timer, unsigned int idx,
			  unsigned long bucket_expiry)
{
	hlist_add_head(&timer->entry, base->vectors + idx);
	__set_bit(idx, base->pending_map);
	timer_set_idx(timer, idx);

	if (time_before(bucket_expiry, base->next_expiry)) {
		base->next_expiry = bucket_expiry;
		base->timers_pending = true;
		base->next_expiry_recalc = false;
		trigger_dyntick_cpu(base, timer);
	}
}

static void internal_add_timer(struct timer_base *base, struct timer_list *timer)
{
	unsigned long bucket_expiry;
	unsigned int idx;

	idx = calc_wheel_index(timer->expires, base->clk, &bucket_expiry);
	enqueue_timer(base, timer, idx, bucket_expiry);
}

static void detach_timer(struct timer_list *timer, bool clear_pending)
{
	struct hlist_node *entry = &timer->entry;

	__hlist_del(entry);
	if (clear_pending)
		entry->pprev = nullptr;
	entry->next = (struct hlist_node *)LIST_POISON2;
}

static int detach_if_pending(struct timer_list *timer, struct timer_base *base, bool clear_pending)
{
	unsigned int idx = timer_get_idx(timer);

	if (!timer_pending(timer))
		return 0;

	if (base->vectors[idx].first == &timer->entry && !timer->entry.next) {
		__clear_bit(idx, base->pending_map);
		base->next_expiry_recalc = true;
	}
	detach_timer(timer, clear_pending);
	return 1;
}

void init_timer_key(struct timer_list *timer, void (*func)(struct timer_list *), unsigned int flags,
		    const char *name, struct lock_class_key *key)
{
	if (WARN_ON_ONCE(flags & ~TIMER_INIT_FLAGS))
		flags &= TIMER_INIT_FLAGS;
	timer->entry.pprev = nullptr;
	timer->entry.next = nullptr;
	timer->function = func;
	timer->flags = flags | (u32)raw_smp_processor_id();
}

#define MOD_TIMER_PENDING_ONLY 0x01
#define MOD_TIMER_REDUCE 0x02
#define MOD_TIMER_NOTPENDING 0x04

static int __mod_timer(struct timer_list *timer, unsigned long expires, unsigned int options)
{
	unsigned long clk = 0, flags, bucket_expiry;
	struct timer_base *base, *new_base;
	unsigned int idx = UINT_MAX;
	int ret = 0;

	BUG_ON(!timer->function);

	if (!(options & MOD_TIMER_NOTPENDING) && timer_pending(timer)) {
		/* Same expiry, or a "reduce" that would move it later: nothing to do. */
		long diff = (long)(timer->expires - expires);

		if (!diff)
			return 1;
		if ((options & MOD_TIMER_REDUCE) && diff <= 0)
			return 1;

		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);

		if (timer_pending(timer) && (options & MOD_TIMER_REDUCE) && time_before_eq(timer->expires, expires)) {
			ret = 1;
			goto out_unlock;
		}

		clk = base->clk;
		idx = calc_wheel_index(expires, clk, &bucket_expiry);

		/*
		 * Same bucket: only the expiry moves. The pending check above ran
		 * unlocked, so the expiry may have detached the timer meanwhile;
		 * its stale index then says nothing and it must be queued again.
		 */
		if (timer_pending(timer) && idx == timer_get_idx(timer)) {
			if (!(options & MOD_TIMER_REDUCE))
				timer->expires = expires;
			else if (time_after(timer->expires, expires))
				timer->expires = expires;
			ret = 1;
			goto out_unlock;
		}
	} else {
		base = lock_timer_base(timer, &flags);
		forward_timer_base(base);
	}

	ret = detach_if_pending(timer, base, false);
	if (!ret && (options & MOD_TIMER_PENDING_ONLY))
		goto out_unlock;

	new_base = get_target_base(base, timer->flags);

	if (base != new_base) {
		/* A running callback keeps its timer on its base for del_timer_sync. */
		if (likely(base->running_timer != timer)) {
			timer->flags |= TIMER_MIGRATING;
			raw_spin_unlock(&base->lock);
			base = new_base;
			raw_spin_lock(&base->lock);
			WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | base->cpu);
			forward_timer_base(base);
		}
	}

	timer->expires = expires;
	if (idx != UINT_MAX && clk == base->clk)
		enqueue_timer(base, timer, idx, bucket_expiry);
	else
		internal_add_timer(base, timer);

out_unlock:
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int mod_timer_pending(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_PENDING_ONLY);
}

int mod_timer(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, 0);
}

int timer_reduce(struct timer_list *timer, unsigned long expires)
{
	return __mod_timer(timer, expires, MOD_TIMER_REDUCE);
}

void add_timer(struct timer_list *timer)
{
	BUG_ON(timer_pending(timer));
	__mod_timer(timer, timer->expires, MOD_TIMER_NOTPENDING);
}

void add_timer_on(struct timer_list *timer, int cpu)
{
	struct timer_base *new_base, *base;
	unsigned long flags;

	BUG_ON(timer_pending(timer) || !timer->function);

	new_base = get_timer_cpu_base(timer->flags, (unsigned int)cpu);

	base = lock_timer_base(timer, &flags);
	if (base != new_base) {
		timer->flags |= TIMER_MIGRATING;
		raw_spin_unlock(&base->lock);
		base = new_base;
		raw_spin_lock(&base->lock);
		WRITE_ONCE(timer->flags, (timer->flags & ~TIMER_BASEMASK) | (u32)cpu);
	}
	forward_timer_base(base);
	internal_add_timer(base, timer);
	raw_spin_unlock_irqrestore(&base->lock, flags);
}

int del_timer(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = 0;

	if (timer_pending(timer)) {
		base = lock_timer_base(timer, &flags);
		ret = detach_if_pending(timer, base, true);
		raw_spin_unlock_irqrestore(&base->lock, flags);
	}
	return ret;
}

int try_to_del_timer_sync(struct timer_list *timer)
{
	struct timer_base *base;
	unsigned long flags;
	int ret = -1;

	base = lock_timer_base(timer, &flags);
	if (base->running_timer != timer)
		ret = detach_if_pending(timer, base, true);
	raw_spin_unlock_irqrestore(&base->lock, flags);
	return ret;
}

int del_timer_sync(struct timer_list *timer)
{
	int ret;

	WARN_ON(in_hardirq() && !(timer->flags & TIMER_IRQSAFE));
	do {
		ret = try_to_del_timer_sync(timer);
		if (unlikely(ret < 0))
			cpu_relax();
	} while (ret < 0);
	return ret;
}

static void call_timer_fn(struct timer_list *timer, void (*fn)(struct timer_list *), unsigned long baseclk)
{
#ifdef VATOK_HOST
	fn(timer);
#else
	int count = preempt_count();

	fn(timer);

	/* A callback that left preemption disabled would poison every later one: repair it. */
	if (count != preempt_count()) {
		WARN_ONCE(1, "timer: %pS preempt leak: %08x -> %08x\n", fn, count, preempt_count());
		__preempt_count_sub(preempt_count() - count);
	}
#endif
}

static void expire_timers(struct timer_base *base, struct hlist_head *head)
{
	/* The jiffy that expired: clk already runs one ahead of it. */
	unsigned long baseclk = base->clk - 1;

	while (!hlist_empty(head)) {
		struct timer_list *timer;
		void (*fn)(struct timer_list *);

		timer = hlist_entry(head->first, struct timer_list, entry);
		base->running_timer = timer;
		detach_timer(timer, true);

		fn = timer->function;
		if (timer->flags & TIMER_IRQSAFE) {
			raw_spin_unlock(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock(&base->lock);
		} else {
			raw_spin_unlock_irq(&base->lock);
			call_timer_fn(timer, fn, baseclk);
			raw_spin_lock_irq(&base->lock);
		}
		base->running_timer = nullptr;
	}
}

static int collect_expired_timers(struct timer_base *base, struct hlist_head *heads)
{
	unsigned long clk = base->next_expiry;
	struct hlist_head *vec;
	int i, levels = 0;
	unsigned int idx;

	base->clk = clk;
	for (i = 0; i < LVL_DEPTH; i++) {
		idx = (unsigned int)((clk & LVL_MASK) + i * LVL_SIZE);

		if (__test_and_clear_bit(idx, base->pending_map)) {
			vec = base->vectors + idx;
			hlist_move_list(vec, heads++);
			levels++;
		}
		/* A level's bucket is due only when the lower levels wrapped. */
		if (clk & LVL_CLK_MASK)
			break;
		clk >>= LVL_CLK_SHIFT;
	}
	return levels;
}

/* The first pending bucket of a level at or after offset, wrapping; its distance, or LVL_SIZE. */
static int next_pending_bucket(struct timer_base *base, unsigned int offset, unsigned int clk)
{
	unsigned int pos, start = offset + clk;
	unsigned int end = offset + LVL_SIZE;

	pos = (unsigned int)find_next_bit(base->pending_map, end, start);
	if (pos < end)
		return (int)(pos - start);

	pos = (unsigned int)find_next_bit(base->pending_map, start, offset);
	return pos < start ? (int)(pos + LVL_SIZE - start) : -1;
}

static unsigned long next_timer_interrupt(struct timer_base *base)
{
	unsigned long clk, next, adj;
	unsigned int lvl, offset = 0;

	next = base->clk + NEXT_TIMER_MAX_DELTA;
	clk = base->clk;
	for (lvl = 0; lvl < LVL_DEPTH; lvl++, offset += LVL_SIZE) {
		int pos = next_pending_bucket(base, offset, (unsigned int)(clk & LVL_MASK));
		unsigned long lvl_clk = clk & LVL_CLK_MASK;

		if (pos >= 0) {
			unsigned long tmp = clk + (unsigned long)pos;

			tmp <<= LVL_SHIFT(lvl);
			if (time_before(tmp, next))
				next = tmp;

			/* Nothing in a higher level can expire before this one. */
			if ((unsigned long)pos <= ((LVL_CLK_DIV - lvl_clk) & LVL_CLK_MASK))
				break;
		}
		adj = lvl_clk ? 1 : 0;
		clk >>= LVL_CLK_SHIFT;
		clk += adj;
	}

	base->next_expiry_recalc = false;
	base->timers_pending = !(next == base->clk + NEXT_TIMER_MAX_DELTA);
	return next;
}

static void __run_timers(struct timer_base *base)
{
	struct hlist_head heads[LVL_DEPTH];
	int levels;

	if (time_before(jiffies, base->next_expiry))
		return;

	raw_spin_lock_irq(&base->lock);
	while (time_after_eq(jiffies, base->clk) && time_after_eq(jiffies, base->next_expiry)) {
		for (int i = 0; i < LVL_DEPTH; i++)
			INIT_HLIST_HEAD(&heads[i]);
		levels = collect_expired_timers(base, heads);

		/* A pending wheel must have had something due at next_expiry. */
		WARN_ON_ONCE(!levels && !base->next_expiry_recalc && base->timers_pending);
		base->clk++;
		base->next_expiry = next_timer_interrupt(base);

		while (levels--)
			expire_timers(base, heads + levels);
	}
	raw_spin_unlock_irq(&base->lock);
}

static void run_timer_softirq(struct softirq_action *h)
{
	__run_timers(this_cpu_ptr(&timer_bases[BASE_STD]));
	__run_timers(this_cpu_ptr(&timer_bases[BASE_DEF]));
}

static void run_local_timers(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);

	hrtimer_run_queues();
	if (time_before(jiffies, base->next_expiry)) {
		base = this_cpu_ptr(&timer_bases[BASE_DEF]);
		if (time_before(jiffies, base->next_expiry))
			return;
	}
	unsigned long flags;

	local_irq_save(flags);
	raise_softirq_irqoff(TIMER_SOFTIRQ);
	local_irq_restore(flags);
}

void update_process_times(int user_tick)
{
	account_process_tick(nullptr, user_tick);
	run_local_timers();
	rcu_sched_clock_irq(user_tick);
	if (in_hardirq())
		irq_work_tick();
	scheduler_tick();
	run_posix_cpu_timers();
}

/* The earliest of expires and the next high-resolution event, rounded to a tick. */
static u64 cmp_next_hrtimer_event(u64 basem, u64 expires)
{
	u64 nextevt = hrtimer_get_next_event();

	if (expires <= nextevt)
		return expires;
	if (nextevt <= basem)
		return basem;
	return DIV_ROUND_UP_ULL(nextevt, TICK_NSEC) * TICK_NSEC;
}

u64 get_next_timer_interrupt(unsigned long basej, u64 basem)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);
	u64 expires = KTIME_MAX;
	unsigned long nextevt;

	if (!cpu_online(smp_processor_id()))
		return expires;

	raw_spin_lock(&base->lock);
	if (base->next_expiry_recalc)
		base->next_expiry = next_timer_interrupt(base);
	nextevt = base->next_expiry;

	/* Move clk forward so that a timer armed during the sleep lands in a fine bucket. */
	if (time_after(basej, base->clk)) {
		if (time_after(nextevt, basej))
			base->clk = basej;
		else if (time_after(nextevt, base->clk))
			base->clk = nextevt;
	}

	if (time_before_eq(nextevt, basej)) {
		expires = basem;
		base->is_idle = false;
	} else {
		if (base->timers_pending)
			expires = basem + (u64)(nextevt - basej) * TICK_NSEC;
		if ((expires - basem) > TICK_NSEC)
			base->is_idle = true;
	}
	raw_spin_unlock(&base->lock);

	return cmp_next_hrtimer_event(basem, expires);
}

void timer_clear_idle(void)
{
	struct timer_base *base = this_cpu_ptr(&timer_bases[BASE_STD]);

	base->is_idle = false;
}

/*
 * The switches are re-evaluated in process context, under timer_keys_mutex:
 * migration is on exactly when the sysctl allows it and the tickless mode
 * is active.
 */
static DEFINE_MUTEX(timer_keys_mutex);

static void timers_update_migration(void)
{
	WRITE_ONCE(timers_migration_enabled, sysctl_timer_migration && (tick_nohz_active & 1));
}

static void timer_update_keys(struct work_struct *work)
{
	mutex_lock(&timer_keys_mutex);
	timers_update_migration();
	WRITE_ONCE(timers_nohz_active, true);
	mutex_unlock(&timer_keys_mutex);
}

static struct work_struct timer_update_work = __WORK_INITIALIZER(timer_update_work, timer_update_keys);

/* Called when the tickless mode starts, possibly where sleeping is not allowed. */
void timers_update_nohz(void)
{
	schedule_work(&timer_update_work);
}

int timer_migration_handler(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int ret;

	mutex_lock(&timer_keys_mutex);
	ret = proc_dointvec_minmax(table, write, buffer, lenp, ppos);
	if (!ret && write)
		timers_update_migration();
	mutex_unlock(&timer_keys_mutex);
	return ret;
}

/* kernel/timer_migration, for the sysctl tree to register. */
struct ctl_table timer_sysctl[] = {
	{
		.procname = "timer_migration",
		.data = &sysctl_timer_migration,
		.maxlen = sizeof(int),
		.mode = 0644,
		.child = nullptr,
		.proc_handler = timer_migration_handler,
		.poll = nullptr,
		.extra1 = SYSCTL_ZERO,
		.extra2 = SYSCTL_ONE,
	},
	{},
};

int timers_prepare_cpu(unsigned int cpu)
{
	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *base = per_cpu_ptr(&timer_bases[b], cpu);

		base->clk = jiffies;
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
		base->next_expiry_recalc = false;
		base->timers_pending = false;
		base->is_idle = false;
	}
	return 0;
}

static void migrate_timer_list(struct timer_base *new_base, struct hlist_head *head)
{
	struct timer_list *timer;
	unsigned int cpu = new_base->cpu;

	while (!hlist_empty(head)) {
		timer = hlist_entry(head->first, struct timer_list, entry);
		detach_timer(timer, false);
		timer->flags = (timer->flags & ~TIMER_BASEMASK) | cpu;
		internal_add_timer(new_base, timer);
	}
}

int timers_dead_cpu(unsigned int cpu)
{
	BUG_ON(cpu_online(cpu));

	for (int b = 0; b < NR_BASES; b++) {
		struct timer_base *old_base = per_cpu_ptr(&timer_bases[b], cpu);
		struct timer_base *new_base = this_cpu_ptr(&timer_bases[b]);

		raw_spin_lock_irq(&new_base->lock);
		raw_spin_lock(&old_base->lock);
		forward_timer_base(new_base);
		BUG_ON(old_base->running_timer);
		for (unsigned int i = 0; i < WHEEL_SIZE; i++)
			migrate_timer_list(new_base, old_base->vectors + i);
		raw_spin_unlock(&old_base->lock);
		raw_spin_unlock_irq(&new_base->lock);
	}
	return 0;
}

static void __init init_timer_cpu(unsigned int cpu)
{
	for (int i = 0; i < NR_BASES; i++) {
		struct timer_base *base = per_cpu_ptr(&timer_bases[i], cpu);

		base->cpu = cpu;
		raw_spin_lock_init(&base->lock);
		base->clk = jiffies;
		base->next_expiry = base->clk + NEXT_TIMER_MAX_DELTA;
	}
}

void __init init_timers(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		init_timer_cpu(cpu);
	open_softirq(TIMER_SOFTIRQ, run_timer_softirq);
}

/*
 * Rounding expiries to whole seconds, so that periodic timers of many
 * users expire together. Each CPU is skewed by 3 jiffies per CPU number
 * so that CPUs do not all wake in the same jiffy.
 */
static unsigned long round_jiffies_common(unsigned long j, int cpu, bool force_up)
{
	unsigned long original = j;
	int rem;

	j += (unsigned long)cpu * 3;
	rem = (int)(j % HZ);

	/* Within a quarter second after a whole second: round down. */
	if (rem < HZ / 4 && !force_up)
		j = j - (unsigned long)rem;
	else
		j = j - (unsigned long)rem + HZ;

	j -= (unsigned long)cpu * 3;

	/* Rounding must not move the expiry into the past. */
	return time_is_after_jiffies(j) ? j : original;
}

unsigned long __round_jiffies(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, false);
}

unsigned long __round_jiffies_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, false) - j0;
}

unsigned long round_jiffies(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), false);
}

unsigned long round_jiffies_relative(unsigned long j)
{
	return __round_jiffies_relative(j, raw_smp_processor_id());
}

unsigned long __round_jiffies_up(unsigned long j, int cpu)
{
	return round_jiffies_common(j, cpu, true);
}

unsigned long __round_jiffies_up_relative(unsigned long j, int cpu)
{
	unsigned long j0 = jiffies;

	return round_jiffies_common(j + j0, cpu, true) - j0;
}

unsigned long round_jiffies_up(unsigned long j)
{
	return round_jiffies_common(j, raw_smp_processor_id(), true);
}

unsigned long round_jiffies_up_relative(unsigned long j)
{
	return __round_jiffies_up_relative(j, raw_smp_processor_id());
}
