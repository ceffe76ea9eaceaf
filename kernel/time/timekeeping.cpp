/*
 * The timekeeper: turns the counter of the current clock source into the
 * kernel's clocks. Each tick folds the cycles that passed since the last
 * fold into the clocks in whole NTP intervals, lets NTP steer the
 * multiplier, and publishes the result: to sequence-counted readers, to
 * the NMI-safe fast readers (a two-copy latch) and to a notifier chain.
 *
 * Writers hold timekeeper_lock with interrupts off. The periodic fold is
 * computed on a shadow copy outside the write section, so readers are held
 * up only while the finished record is copied in.
 */
#include <vatok/bug.h>
#include <vatok/clocksource.h>
#include <vatok/hrtimer.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/log2.h>
#include <vatok/module.h>
#include <vatok/notifier.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/tick.h>

#include "timekeeping_internal.h"

static struct {
	seqcount_t seq;
	struct timekeeper timekeeper;
} tk_core __aligned(64);

static struct timekeeper shadow_timekeeper;

DEFINE_RAW_SPINLOCK(timekeeper_lock);

int timekeeping_suspended;
int persistent_clock_is_local;
bool persistent_clock_exists;
static u64 cycles_at_suspend;

static RAW_NOTIFIER_HEAD(pvclock_gtod_chain);

/* Before a real clock source exists the fast readers read the scheduler clock. */
static u64 dummy_clock_read(struct clocksource *cs)
{
	if (timekeeping_suspended)
		return cycles_at_suspend;
	return sched_clock_cpu(raw_smp_processor_id());
}

static struct clocksource dummy_clock = {
	.read = dummy_clock_read,
};

#define FAST_TK_INIT                               \
	{                                          \
		.clock = &dummy_clock,             \
		.mask = CLOCKSOURCE_MASK(64),      \
		.cycle_last = 0,                   \
		.mult = 1,                         \
		.shift = 0,                        \
		.xtime_nsec = 0,                   \
		.base = 0,                         \
		.base_real = 0,                    \
	}

static struct tk_fast tk_fast_mono = { .seq = { 0 }, .base = { FAST_TK_INIT, FAST_TK_INIT } };
static struct tk_fast tk_fast_raw = { .seq = { 0 }, .base = { FAST_TK_INIT, FAST_TK_INIT } };

u64 __weak sched_clock_cpu(int cpu)
{
	return sched_clock();
}

/* Without a scheduler there is no load average to update. */
void __weak calc_global_load(void)
{
}

struct timekeeper *timekeeper_live(void)
{
	return &tk_core.timekeeper;
}

static const ktime_t *const offsets[TK_OFFS_MAX] = {
	[TK_OFFS_REAL] = &tk_core.timekeeper.offs_real,
	[TK_OFFS_BOOT] = &tk_core.timekeeper.offs_boot,
	[TK_OFFS_TAI] = &tk_core.timekeeper.offs_tai,
};

static u64 tk_clock_read(const struct tk_read_base *tkr)
{
	struct clocksource *clock = READ_ONCE(tkr->clock);

	return clock->read(clock);
}

u64 timekeeping_cycles_to_ns(const struct tk_read_base *tkr, u64 cycles)
{
	u64 delta = clocksource_delta(cycles, tkr->cycle_last, tkr->mask);

	return (delta * tkr->mult + tkr->xtime_nsec) >> tkr->shift;
}

static u64 timekeeping_get_ns(const struct tk_read_base *tkr)
{
	return timekeeping_cycles_to_ns(tkr, tk_clock_read(tkr));
}

/*
 * Latch update: while base[0] is written readers use base[1] and the
 * other way round, so an NMI interrupting the writer reads a whole copy.
 */
static void update_fast_timekeeper(const struct tk_read_base *tkr, struct tk_fast *tkf)
{
	__atomic_store_n(&tkf->seq.sequence, tkf->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	memcpy(&tkf->base[0], tkr, sizeof(*tkr));
	smp_wmb();
	__atomic_store_n(&tkf->seq.sequence, tkf->seq.sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
	memcpy(&tkf->base[1], &tkf->base[0], sizeof(*tkr));
}

static u64 fast_tk_get_delta_ns(const struct tk_read_base *tkr)
{
	return timekeeping_get_ns(tkr);
}

static u64 __ktime_get_fast_ns(struct tk_fast *tkf)
{
	const struct tk_read_base *tkr;
	unsigned int seq;
	u64 now;

	do {
		seq = __atomic_load_n(&tkf->seq.sequence, __ATOMIC_ACQUIRE);
		tkr = &tkf->base[seq & 1];
		now = (u64)tkr->base + fast_tk_get_delta_ns(tkr);
		smp_rmb();
	} while (__atomic_load_n(&tkf->seq.sequence, __ATOMIC_RELAXED) != seq);
	return now;
}

u64 ktime_get_mono_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_mono);
}

u64 ktime_get_raw_fast_ns(void)
{
	return __ktime_get_fast_ns(&tk_fast_raw);
}

u64 ktime_get_boot_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.timekeeper.offs_boot);
}

u64 ktime_get_tai_fast_ns(void)
{
	return ktime_get_mono_fast_ns() + (u64)READ_ONCE(tk_core.timekeeper.offs_tai);
}

/* One counter read gives both the monotonic and the real value. */
static void __ktime_get_real_fast(struct tk_fast *tkf, u64 *mono, u64 *real)
{
	const struct tk_read_base *tkr;
	unsigned int seq;
	u64 delta;

	do {
		seq = __atomic_load_n(&tkf->seq.sequence, __ATOMIC_ACQUIRE);
		tkr = &tkf->base[seq & 1];
		delta = fast_tk_get_delta_ns(tkr);
		*mono = (u64)tkr->base + delta;
		*real = tkr->base_real + delta;
		smp_rmb();
	} while (__atomic_load_n(&tkf->seq.sequence, __ATOMIC_RELAXED) != seq);
}

u64 ktime_get_real_fast_ns(void)
{
	u64 mono, real;

	__ktime_get_real_fast(&tk_fast_mono, &mono, &real);
	return real;
}

void ktime_get_fast_timestamps(struct ktime_timestamps *snap)
{
	__ktime_get_real_fast(&tk_fast_mono, &snap->mono, &snap->real);
	snap->boot = snap->mono + (u64)READ_ONCE(tk_core.timekeeper.offs_boot);
}

/* Readers of the live timekeeper, retrying on its sequence count. */

ktime_t ktime_get(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

u32 ktime_get_resolution_ns(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u32 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		nsecs = tk->tkr_mono.mult >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return nsecs;
}

ktime_t ktime_get_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base, *offset = (ktime_t *)offsets[offs];
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = ktime_add(tk->tkr_mono.base, *offset);
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

ktime_t ktime_get_coarse_with_offset(enum tk_offsets offs)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base, *offset = (ktime_t *)offsets[offs];
	u64 nsecs;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = ktime_add(tk->tkr_mono.base, *offset);
		nsecs = tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

ktime_t ktime_mono_to_any(ktime_t tmono, enum tk_offsets offs)
{
	ktime_t *offset = (ktime_t *)offsets[offs];
	unsigned int seq;
	ktime_t tconv;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		tconv = ktime_add(tmono, *offset);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return tconv;
}

ktime_t ktime_get_raw(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_raw.base;
		nsecs = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ktime_add_ns(base, nsecs);
}

void ktime_get_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 tomono;
	unsigned int seq;
	time64_t sec;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
		tomono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec + tomono.tv_sec, (s64)nsec + tomono.tv_nsec);
}

void ktime_get_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	time64_t sec;
	u64 nsec;

	WARN_ON(timekeeping_suspended);
	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->xtime_sec;
		nsec = timekeeping_get_ns(&tk->tkr_mono);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec, (s64)nsec);
}

void ktime_get_raw_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	time64_t sec;
	u64 nsec;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		sec = (time64_t)tk->raw_sec;
		nsec = timekeeping_get_ns(&tk->tkr_raw);
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, sec, (s64)nsec);
}

void ktime_get_coarse_real_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ts->tv_sec = (time64_t)tk->xtime_sec;
		ts->tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	} while (read_seqcount_retry(&tk_core.seq, seq));
}

void ktime_get_coarse_ts64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 now, mono;
	unsigned int seq;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		now.tv_sec = (time64_t)tk->xtime_sec;
		now.tv_nsec = (long)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
		mono = tk->wall_to_monotonic;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	set_normalized_timespec64(ts, now.tv_sec + mono.tv_sec, (s64)now.tv_nsec + mono.tv_nsec);
}

time64_t ktime_get_seconds(void)
{
	WARN_ON(timekeeping_suspended);
	return (time64_t)READ_ONCE(tk_core.timekeeper.ktime_sec);
}

time64_t ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

time64_t __ktime_get_real_seconds(void)
{
	return (time64_t)READ_ONCE(tk_core.timekeeper.xtime_sec);
}

void getboottime64(struct timespec64 *ts)
{
	struct timekeeper *tk = &tk_core.timekeeper;

	*ts = ktime_to_timespec64(ktime_sub(tk->offs_real, tk->offs_boot));
}

ktime_t ktime_get_update_offsets_now(unsigned int *cwsseq, ktime_t *offs_real, ktime_t *offs_boot,
				     ktime_t *offs_tai)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	ktime_t base;
	u64 nsecs;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		base = tk->tkr_mono.base;
		nsecs = timekeeping_get_ns(&tk->tkr_mono);
		base = ktime_add_ns(base, nsecs);

		if (*cwsseq != tk->clock_was_set_seq) {
			*cwsseq = tk->clock_was_set_seq;
			*offs_real = tk->offs_real;
			*offs_boot = tk->offs_boot;
			*offs_tai = tk->offs_tai;
		}
		/* A leap second due before the tick folds it in is already applied here. */
		if (base >= tk->next_leap_ktime)
			*offs_real = ktime_sub(tk->offs_real, ktime_set(1, 0));
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return base;
}

bool timekeeping_valid_for_hres(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	bool ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->flags & CS_FLAG_HRES_VALID;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

u64 timekeeping_max_deferment(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned int seq;
	u64 ret;

	do {
		seq = read_seqcount_begin(&tk_core.seq);
		ret = tk->tkr_mono.clock->max_idle_ns;
	} while (read_seqcount_retry(&tk_core.seq, seq));
	return ret;
}

unsigned long random_get_entropy_fallback(void)
{
	struct tk_read_base *tkr = &tk_core.timekeeper.tkr_mono;
	struct clocksource *clock = READ_ONCE(tkr->clock);

	if (timekeeping_suspended || !clock)
		return 0;
	return (unsigned long)clock->read(clock);
}

static void update_pvclock_gtod(struct timekeeper *tk, bool was_set)
{
	raw_notifier_call_chain(&pvclock_gtod_chain, was_set, tk);
}

int pvclock_gtod_register_notifier(struct notifier_block *nb)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_register(&pvclock_gtod_chain, nb);
	update_pvclock_gtod(tk, true);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

int pvclock_gtod_unregister_notifier(struct notifier_block *nb)
{
	unsigned long flags;
	int ret;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	ret = raw_notifier_chain_unregister(&pvclock_gtod_chain, nb);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return ret;
}

/* Internal steps: every caller holds timekeeper_lock with interrupts off. */

void tk_set_wall_to_mono(struct timekeeper *tk, struct timespec64 wtm)
{
	struct timespec64 tmp;

	set_normalized_timespec64(&tmp, -tk->wall_to_monotonic.tv_sec, -(s64)tk->wall_to_monotonic.tv_nsec);
	WARN_ON_ONCE(tk->offs_real != timespec64_to_ktime(tmp));
	tk->wall_to_monotonic = wtm;
	set_normalized_timespec64(&tmp, -wtm.tv_sec, -(s64)wtm.tv_nsec);
	tk->offs_real = timespec64_to_ktime(tmp);
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tk->tai_offset, 0));
}

static void __timekeeping_set_tai_offset(struct timekeeper *tk, s32 tai_offset)
{
	tk->tai_offset = tai_offset;
	tk->offs_tai = ktime_add(tk->offs_real, ktime_set(tai_offset, 0));
}

void tk_setup_internals(struct timekeeper *tk, struct clocksource *clock)
{
	struct clocksource *old_clock = tk->tkr_mono.clock;
	u64 interval, ntpinterval = NTP_INTERVAL_LENGTH << clock->shift;
	u64 tmp;

	tk->cs_was_changed_seq++;

	tk->tkr_mono.clock = clock;
	tk->tkr_mono.mask = clock->mask;
	tk->tkr_mono.cycle_last = tk_clock_read(&tk->tkr_mono);
	tk->tkr_raw.clock = clock;
	tk->tkr_raw.mask = clock->mask;
	tk->tkr_raw.cycle_last = tk->tkr_mono.cycle_last;

	/* Cycles in one NTP interval, rounded to nearest. */
	tmp = ntpinterval + clock->mult / 2;
	tmp = div64_u64(tmp, clock->mult);
	if (tmp == 0)
		tmp = 1;
	interval = tmp;
	tk->cycle_interval = interval;

	tk->xtime_interval = interval * clock->mult;
	tk->xtime_remainder = (s64)(ntpinterval - tk->xtime_interval);
	tk->raw_interval = interval * clock->mult;

	if (old_clock) {
		int shift_change = (int)clock->shift - (int)old_clock->shift;

		if (shift_change < 0) {
			tk->tkr_mono.xtime_nsec >>= -shift_change;
			tk->tkr_raw.xtime_nsec >>= -shift_change;
		} else {
			tk->tkr_mono.xtime_nsec <<= shift_change;
			tk->tkr_raw.xtime_nsec <<= shift_change;
		}
	}

	tk->tkr_mono.shift = clock->shift;
	tk->tkr_raw.shift = clock->shift;
	tk->ntp_error = 0;
	tk->ntp_error_shift = NTP_SCALE_SHIFT - clock->shift;
	tk->ntp_tick = ntpinterval << tk->ntp_error_shift;
	tk->tkr_mono.mult = clock->mult;
	tk->tkr_raw.mult = clock->mult;
	tk->ntp_err_mult = 0;
	tk->skip_second_overflow = 0;
}

void timekeeping_forward_now(struct timekeeper *tk)
{
	u64 cycle_now, delta;

	cycle_now = tk_clock_read(&tk->tkr_mono);
	delta = clocksource_delta(cycle_now, tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	tk->tkr_mono.cycle_last = cycle_now;
	tk->tkr_raw.cycle_last = cycle_now;

	tk->tkr_mono.xtime_nsec += delta * tk->tkr_mono.mult;
	tk->tkr_raw.xtime_nsec += delta * tk->tkr_raw.mult;

	while (tk->tkr_mono.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_mono.shift)) {
		tk->tkr_mono.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec++;
	}
	while (tk->tkr_raw.xtime_nsec >= ((u64)NSEC_PER_SEC << tk->tkr_raw.shift)) {
		tk->tkr_raw.xtime_nsec -= (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
		tk->raw_sec++;
	}
}

static void tk_update_leap_state(struct timekeeper *tk)
{
	tk->next_leap_ktime = ntp_get_next_leap();
	if (tk->next_leap_ktime != KTIME_MAX)
		tk->next_leap_ktime = ktime_sub(tk->next_leap_ktime, tk->offs_real);
}

static void tk_update_ktime_data(struct timekeeper *tk)
{
	u64 seconds;
	u32 nsec;

	seconds = (u64)((s64)tk->xtime_sec + tk->wall_to_monotonic.tv_sec);
	nsec = (u32)tk->wall_to_monotonic.tv_nsec;
	tk->tkr_mono.base = (ktime_t)(seconds * NSEC_PER_SEC + nsec);

	/* ktime_sec is the whole monotonic second including the current fraction. */
	nsec += (u32)(tk->tkr_mono.xtime_nsec >> tk->tkr_mono.shift);
	if (nsec >= NSEC_PER_SEC)
		seconds++;
	tk->ktime_sec = (unsigned long)seconds;

	tk->tkr_raw.base = (ktime_t)(tk->raw_sec * NSEC_PER_SEC);
}

void timekeeping_update(struct timekeeper *tk, unsigned int action)
{
	if (action & TK_ACT_CLEAR_NTP) {
		tk->ntp_error = 0;
		ntp_clear();
	}

	tk_update_leap_state(tk);
	tk_update_ktime_data(tk);
	update_pvclock_gtod(tk, action & TK_ACT_CLOCK_WAS_SET);

	tk->tkr_mono.base_real = (u64)ktime_add(tk->tkr_mono.base, tk->offs_real);
	update_fast_timekeeper(&tk->tkr_mono, &tk_fast_mono);
	update_fast_timekeeper(&tk->tkr_raw, &tk_fast_raw);

	if (action & TK_ACT_CLOCK_WAS_SET)
		tk->clock_was_set_seq++;
	if (action & TK_ACT_MIRROR)
		memcpy(&shadow_timekeeper, &tk_core.timekeeper, sizeof(tk_core.timekeeper));
}

unsigned int accumulate_nsecs_to_secs(struct timekeeper *tk)
{
	u64 nsecps = (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
	unsigned int clock_set = 0;

	while (tk->tkr_mono.xtime_nsec >= nsecps) {
		int leap;

		tk->tkr_mono.xtime_nsec -= nsecps;
		tk->xtime_sec++;

		/* That second was reported to NTP before the multiplier borrowed it back. */
		if (tk->skip_second_overflow) {
			tk->skip_second_overflow = 0;
			continue;
		}

		leap = second_overflow((time64_t)tk->xtime_sec);
		if (leap) {
			struct timespec64 ts;

			tk->xtime_sec += leap;
			ts.tv_sec = leap;
			ts.tv_nsec = 0;
			tk_set_wall_to_mono(tk, timespec64_sub(tk->wall_to_monotonic, ts));
			__timekeeping_set_tai_offset(tk, tk->tai_offset - leap);
			clock_set = TK_ACT_CLOCK_WAS_SET;
		}
	}
	return clock_set;
}

u64 logarithmic_accumulation(struct timekeeper *tk, u64 offset, u32 shift, unsigned int *clock_set)
{
	u64 interval = tk->cycle_interval << shift;
	u64 snsec_per_sec;

	if (offset < interval)
		return offset;

	offset -= interval;
	tk->tkr_mono.cycle_last += interval;
	tk->tkr_raw.cycle_last += interval;

	tk->tkr_mono.xtime_nsec += tk->xtime_interval << shift;
	*clock_set |= accumulate_nsecs_to_secs(tk);

	tk->tkr_raw.xtime_nsec += tk->raw_interval << shift;
	snsec_per_sec = (u64)NSEC_PER_SEC << tk->tkr_raw.shift;
	while (tk->tkr_raw.xtime_nsec >= snsec_per_sec) {
		tk->tkr_raw.xtime_nsec -= snsec_per_sec;
		tk->raw_sec++;
	}

	/* What NTP wanted minus what the clock gave, on the 2^32 scale. */
	tk->ntp_error += (s64)(tk->ntp_tick << shift);
	tk->ntp_error -= (s64)(((u64)tk->xtime_interval + (u64)tk->xtime_remainder)
			       << (tk->ntp_error_shift + shift));
	return offset;
}

static void timekeeping_apply_adjustment(struct timekeeper *tk, s64 offset, s32 mult_adj)
{
	s64 interval = (s64)tk->cycle_interval;

	if (mult_adj == 0) {
		return;
	} else if (mult_adj == -1) {
		interval = -interval;
		offset = -offset;
	} else if (mult_adj != 1) {
		interval *= mult_adj;
		offset *= mult_adj;
	}

	if (mult_adj > 0 && tk->tkr_mono.mult + (u32)mult_adj < (u32)mult_adj) {
		WARN_ON_ONCE(1);
		return;
	}

	/* Keep "now" where it is: the unfolded offset is re-read with the new multiplier. */
	tk->tkr_mono.mult += (u32)mult_adj;
	tk->xtime_interval += (u64)interval;
	tk->tkr_mono.xtime_nsec -= (u64)offset;
}

void timekeeping_adjust(struct timekeeper *tk, s64 offset)
{
	u64 ntp_tl = ntp_tick_length();
	u32 mult;

	if (likely(tk->ntp_tick == ntp_tl)) {
		mult = tk->tkr_mono.mult - tk->ntp_err_mult;
	} else {
		tk->ntp_tick = ntp_tl;
		mult = (u32)div64_u64((tk->ntp_tick >> tk->ntp_error_shift) - (u64)tk->xtime_remainder,
				      tk->cycle_interval);
	}

	/* A clock behind what NTP asked for runs one step faster until it caught up. */
	tk->ntp_err_mult = tk->ntp_error > 0 ? 1 : 0;
	mult += tk->ntp_err_mult;

	timekeeping_apply_adjustment(tk, offset, (s32)(mult - tk->tkr_mono.mult));

	if (unlikely(tk->tkr_mono.clock->maxadj &&
		     (abs((s64)tk->tkr_mono.mult - (s64)tk->tkr_mono.clock->mult) >
		      (s64)tk->tkr_mono.clock->maxadj))) {
		printk_once(KERN_WARNING "Adjusting %s more than 11%% (%ld vs %ld)\n",
			    tk->tkr_mono.clock->name, (long)tk->tkr_mono.mult,
			    (long)tk->tkr_mono.clock->mult + tk->tkr_mono.clock->maxadj);
	}

	if (unlikely((s64)tk->tkr_mono.xtime_nsec < 0)) {
		tk->tkr_mono.xtime_nsec += (u64)NSEC_PER_SEC << tk->tkr_mono.shift;
		tk->xtime_sec--;
		tk->skip_second_overflow = 1;
	}
}

bool timekeeping_advance(enum timekeeping_adv_mode mode)
{
	struct timekeeper *real_tk = &tk_core.timekeeper;
	struct timekeeper *tk = &shadow_timekeeper;
	unsigned int clock_set = 0;
	unsigned long flags;
	int shift = 0, maxshift;
	u64 offset;

	raw_spin_lock_irqsave(&timekeeper_lock, flags);

	if (unlikely(timekeeping_suspended))
		goto out;

	offset = clocksource_delta(tk_clock_read(&tk->tkr_mono), tk->tkr_mono.cycle_last, tk->tkr_mono.mask);
	if (offset < real_tk->cycle_interval && mode == TK_ADV_TICK)
		goto out;

	/*
	 * Fold in chunks of power-of-two intervals, largest first, so that a
	 * long gap costs about log2(gap) steps; the NTP tick shifted by the
	 * chunk size must not overflow.
	 */
	if (offset)
		shift = ilog2(offset) - ilog2(tk->cycle_interval);
	if (shift < 0)
		shift = 0;
	maxshift = (64 - (ilog2(ntp_tick_length()) + 1)) - 1;
	if (shift > maxshift)
		shift = maxshift;
	while (offset >= tk->cycle_interval) {
		offset = logarithmic_accumulation(tk, offset, (u32)shift, &clock_set);
		if (offset < tk->cycle_interval << shift)
			shift--;
	}

	timekeeping_adjust(tk, (s64)offset);
	clock_set |= accumulate_nsecs_to_secs(tk);

	write_seqcount_begin(&tk_core.seq);
	timekeeping_update(tk, clock_set);
	memcpy(real_tk, tk, sizeof(*tk));
	write_seqcount_end(&tk_core.seq);
out:
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
	return clock_set != 0;
}

void update_wall_time(void)
{
	if (timekeeping_advance(TK_ADV_TICK))
		clock_was_set_delayed();
}

void do_timer(unsigned long ticks)
{
	jiffies_64 += ticks;
	calc_global_load();
}

/*
 * Interrupts disabled. Readers on other CPUs retry on the timekeeper's
 * sequence count while the clock changes under it.
 */
void change_clocksource(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct clocksource *old = nullptr;
	unsigned long flags;
	bool change = false;

	if (try_module_get(clock->owner)) {
		if (clock->enable && clock->enable(clock))
			module_put(clock->owner);
		else
			change = true;
	}

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);

	timekeeping_forward_now(tk);
	if (change) {
		old = tk->tkr_mono.clock;
		tk_setup_internals(tk, clock);
	}
	timekeeping_update(tk, TK_ACT_CLEAR_NTP | TK_ACT_MIRROR | TK_ACT_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);

	if (old) {
		if (old->disable)
			old->disable(old);
		module_put(old->owner);
	}
}

/*
 * Switches timekeeping to clock, also after the other CPUs came up (the
 * refined TSC arrives a second after boot). Their readers retry on the
 * sequence count; none of the counters registered here needs a disable
 * that another CPU's read could race with, so the CPUs are not stopped.
 */
int timekeeping_notify(struct clocksource *clock)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	unsigned long flags;

	if (tk->tkr_mono.clock == clock)
		return 0;
	local_irq_save(flags);
	change_clocksource(clock);
	local_irq_restore(flags);
	tick_clock_notify();
	return tk->tkr_mono.clock == clock ? 0 : -1;
}

void __weak read_persistent_clock64(struct timespec64 *ts)
{
	ts->tv_sec = 0;
	ts->tv_nsec = 0;
}

static void read_persistent_wall_and_boot_offset(struct timespec64 *wall_time, struct timespec64 *boot_offset)
{
	read_persistent_clock64(wall_time);
	*boot_offset = ns_to_timespec64((s64)sched_clock_cpu(raw_smp_processor_id()));
}

void __init timekeeping_init(void)
{
	struct timekeeper *tk = &tk_core.timekeeper;
	struct timespec64 wall_time, boot_offset, wall_to_mono;
	struct clocksource *clock;
	unsigned long flags;

	read_persistent_wall_and_boot_offset(&wall_time, &boot_offset);
	if (timespec64_valid_settod(&wall_time) && timespec64_to_ns(&wall_time) != 0) {
		persistent_clock_exists = true;
	} else if (timespec64_to_ns(&wall_time) != 0) {
		pr_warn("Persistent clock returned invalid value");
		wall_time = (struct timespec64){ 0, 0 };
	}

	if (timespec64_compare(&wall_time, &boot_offset) < 0)
		boot_offset = (struct timespec64){ 0, 0 };

	wall_to_mono = timespec64_sub(boot_offset, wall_time);

	raw_spin_lock_irqsave(&timekeeper_lock, flags);
	write_seqcount_begin(&tk_core.seq);
	ntp_init();

	clock = clocksource_default_clock();
	if (clock->enable)
		clock->enable(clock);
	tk_setup_internals(tk, clock);

	tk->xtime_sec = (u64)wall_time.tv_sec;
	tk->tkr_mono.xtime_nsec = (u64)wall_time.tv_nsec << tk->tkr_mono.shift;
	tk->raw_sec = 0;

	tk_set_wall_to_mono(tk, wall_to_mono);
	timekeeping_update(tk, TK_ACT_MIRROR | TK_ACT_CLOCK_WAS_SET);

	write_seqcount_end(&tk_core.seq);
	raw_spin_unlock_irqrestore(&timekeeper_lock, flags);
}
