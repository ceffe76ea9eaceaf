/*
 * Flexible proportions. The global total of events halves with every
 * period; each local count is decayed to the current period when it is
 * next used, so periods cost nothing for idle participants. Readers see
 * the total and the period consistently through the sequence count; one
 * updater at a time starts new periods.
 */
#include <vatok/atomic.h>
#include <vatok/cpumask.h>
#include <vatok/flex_proportions.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/preempt.h>

/* Per-CPU batch of local counters: grows with the log of the processor count. */
#define PROP_BATCH (8 * (1 + ilog2(nr_cpu_ids)))

int fprop_global_init(struct fprop_global *p, gfp_t gfp)
{
	int err;

	p->period = 0;
	/* Start at 1 so that the total never divides by zero. */
	err = percpu_counter_init(&p->events, 1, gfp);
	if (err)
		return err;
	seqcount_init(&p->sequence);
	return 0;
}

void fprop_global_destroy(struct fprop_global *p)
{
	percpu_counter_destroy(&p->events);
}

bool fprop_new_period(struct fprop_global *p, int periods)
{
	s64 events = percpu_counter_sum(&p->events);

	/* Nothing to decay. */
	if (events <= 1)
		return false;
	preempt_disable();
	write_seqcount_begin(&p->sequence);
	if (periods < 64)
		events -= events >> periods;
	/* Use the batch so that the update stays cheap on large machines. */
	percpu_counter_add_batch(&p->events, -events, percpu_counter_batch);
	p->period += periods;
	write_seqcount_end(&p->sequence);
	preempt_enable();
	return true;
}

int fprop_local_init_single(struct fprop_local_single *pl)
{
	pl->events = 0;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_single(struct fprop_local_single *pl)
{
	(void)pl;
}

static void fprop_reflect_period_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	unsigned int period = p->period;

	if (pl->period == period)
		return;
	raw_spin_guard_irqsave g(&pl->lock);
	/* Someone else may have updated it meanwhile. */
	if (pl->period >= period)
		return;
	if (period - pl->period < BITS_PER_LONG)
		pl->events >>= period - pl->period;
	else
		pl->events = 0;
	pl->period = period;
}

void __fprop_inc_single(struct fprop_global *p, struct fprop_local_single *pl)
{
	fprop_reflect_period_single(p, pl);
	pl->events++;
	percpu_counter_add(&p->events, 1);
}

void fprop_fraction_single(struct fprop_global *p, struct fprop_local_single *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_single(p, pl);
		num = (s64)pl->events;
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	/* Per-CPU errors can leave the total below the share: keep 0 <= num/den <= 1. */
	if (den <= num) {
		if (num)
			den = num;
		else
			den = 1;
	}
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

int fprop_local_init_percpu(struct fprop_local_percpu *pl, gfp_t gfp)
{
	int err;

	err = percpu_counter_init(&pl->events, 0, gfp);
	if (err)
		return err;
	pl->period = 0;
	raw_spin_lock_init(&pl->lock);
	return 0;
}

void fprop_local_destroy_percpu(struct fprop_local_percpu *pl)
{
	percpu_counter_destroy(&pl->events);
}

static void fprop_reflect_period_percpu(struct fprop_global *p, struct fprop_local_percpu *pl)
{
	unsigned int period = p->period;

	if (pl->period == period)
		return;
	raw_spin_guard_irqsave g(&pl->lock);
	if (pl->period >= period)
		return;
	if (period - pl->period < BITS_PER_LONG) {
		s64 val = percpu_counter_read(&pl->events);

		/* A value that small may be mostly in the deltas: use the exact sum. */
		if (val < (s64)nr_cpu_ids * PROP_BATCH)
			val = percpu_counter_sum(&pl->events);

		percpu_counter_add_batch(&pl->events, -val + (val >> (period - pl->period)), PROP_BATCH);
	} else {
		percpu_counter_set(&pl->events, 0);
	}
	pl->period = period;
}

void __fprop_add_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, long nr)
{
	fprop_reflect_period_percpu(p, pl);
	percpu_counter_add_batch(&pl->events, nr, PROP_BATCH);
	percpu_counter_add(&p->events, nr);
}

void fprop_fraction_percpu(struct fprop_global *p, struct fprop_local_percpu *pl, unsigned long *numerator,
			   unsigned long *denominator)
{
	unsigned int seq;
	s64 num, den;

	do {
		seq = read_seqcount_begin(&p->sequence);
		fprop_reflect_period_percpu(p, pl);
		num = percpu_counter_read_positive(&pl->events);
		den = percpu_counter_read_positive(&p->events);
	} while (read_seqcount_retry(&p->sequence, seq));

	if (den <= num) {
		if (num)
			den = num;
		else
			den = 1;
	}
	*denominator = (unsigned long)den;
	*numerator = (unsigned long)num;
}

/* Adds at most enough to keep pl's share at or below max_frac / 1024. */
void __fprop_add_percpu_max(struct fprop_global *p, struct fprop_local_percpu *pl, int max_frac, long nr)
{
	if (unlikely(max_frac < (int)FPROP_FRAC_BASE)) {
		unsigned long numerator, denominator;
		s64 tmp;

		fprop_fraction_percpu(p, pl, &numerator, &denominator);
		/* Room left before the share reaches max_frac. */
		tmp = (s64)denominator * max_frac - ((s64)numerator << FPROP_FRAC_SHIFT);
		if (tmp < 0) {
			/* Already above the maximum: add nothing. */
			return;
		} else if ((u64)tmp < (u64)nr * (FPROP_FRAC_BASE - max_frac)) {
			/* Add just enough to reach the maximum. */
			nr = (long)(((u64)tmp + FPROP_FRAC_BASE - max_frac - 1) / (FPROP_FRAC_BASE - max_frac));
		}
	}

	__fprop_add_percpu(p, pl, nr);
}
