/*
 * The scheduler clock: sched_clock_cpu(), the raw clock plus an offset
 * while the raw clock is stable, otherwise a per-CPU clock kept within a
 * tick of the time of day that never runs backwards. Switching between
 * the two keeps the value continuous.
 */
#include <asm/irqflags.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched/task.h>
#include <vatok/timekeeping.h>

#include "sched.h"

#define TICK_NSEC 4000000ULL

struct sched_clock_data {
	u64 tick_raw;
	u64 tick_gtod;
	u64 clock;
};

static DEFINE_PER_CPU_ALIGNED(struct sched_clock_data, sched_clock_data);

u64 __sched_clock_offset;
static u64 __gtod_offset;
static int __sched_clock_stable_early = 1;
static bool __sched_clock_stable;
static int sched_clock_running;

static struct sched_clock_data *this_scd(void)
{
	return this_cpu_ptr(&sched_clock_data);
}

static struct sched_clock_data *cpu_sdc(int cpu)
{
	return &per_cpu(sched_clock_data, cpu);
}

bool sched_clock_stable(void)
{
	return READ_ONCE(__sched_clock_stable);
}

static void __scd_stamp(struct sched_clock_data *scd)
{
	scd->tick_gtod = ktime_get();
	scd->tick_raw = sched_clock();
}

static void __set_sched_clock_stable(void)
{
	struct sched_clock_data *scd;
	unsigned long flags;

	local_irq_save(flags);
	scd = this_scd();
	__sched_clock_offset = (scd->tick_gtod + __gtod_offset) - scd->tick_raw;
	local_irq_restore(flags);
	printk(KERN_INFO "sched_clock: Marking stable (%lld, %lld)->(%lld, %lld)\n", scd->tick_gtod, __gtod_offset,
	       scd->tick_raw, __sched_clock_offset);
	WRITE_ONCE(__sched_clock_stable, true);
}

/* The difference x - y is positive: x is later. */
static u64 wrap_min(u64 x, u64 y)
{
	return (s64)(x - y) < 0 ? x : y;
}

static u64 wrap_max(u64 x, u64 y)
{
	return (s64)(x - y) > 0 ? x : y;
}

/* Never back, never behind the last tick's time of day, never more than a tick ahead of it. */
static u64 sched_clock_local(struct sched_clock_data *scd)
{
	u64 now, clock, old_clock, min_clock, max_clock, gtod;
	s64 delta;

again:
	now = sched_clock();
	delta = (s64)(now - scd->tick_raw);
	if (unlikely(delta < 0))
		delta = 0;
	old_clock = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);
	gtod = scd->tick_gtod + __gtod_offset;
	clock = gtod + (u64)delta;
	min_clock = wrap_max(gtod, old_clock);
	max_clock = wrap_max(old_clock, gtod + TICK_NSEC);
	clock = wrap_max(clock, min_clock);
	clock = wrap_min(clock, max_clock);
	if (!__atomic_compare_exchange_n(&scd->clock, &old_clock, clock, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_RELAXED))
		goto again;
	return clock;
}

/* Reading another CPU's clock couples both to the later of the two. */
static u64 sched_clock_remote(struct sched_clock_data *scd)
{
	struct sched_clock_data *my_scd = this_scd();
	u64 this_clock, remote_clock, val;
	u64 *ptr, old_val;

	sched_clock_local(my_scd);
again:
	this_clock = __atomic_load_n(&my_scd->clock, __ATOMIC_RELAXED);
	remote_clock = __atomic_load_n(&scd->clock, __ATOMIC_RELAXED);
	if ((s64)(remote_clock - this_clock) < 0) {
		ptr = &scd->clock;
		old_val = remote_clock;
		val = this_clock;
	} else {
		ptr = &my_scd->clock;
		old_val = this_clock;
		val = remote_clock;
	}
	if (!__atomic_compare_exchange_n(ptr, &old_val, val, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED))
		goto again;
	return val;
}

u64 sched_clock_cpu(int cpu)
{
	if (sched_clock_stable())
		return sched_clock() + __sched_clock_offset;
	if (!READ_ONCE(sched_clock_running))
		return sched_clock();
	if (cpu == smp_processor_id())
		return sched_clock_local(this_scd());
	return sched_clock_remote(cpu_sdc(cpu));
}

u64 local_clock(void)
{
	return sched_clock_cpu(smp_processor_id());
}

u64 running_clock(void)
{
	return local_clock();
}

void sched_clock_tick(void)
{
	struct sched_clock_data *scd;

	if (sched_clock_stable() || !READ_ONCE(sched_clock_running))
		return;
	scd = this_scd();
	__scd_stamp(scd);
	sched_clock_local(scd);
}

void sched_clock_tick_stable(void)
{
	unsigned long flags;

	if (!sched_clock_stable())
		return;
	local_irq_save(flags);
	__scd_stamp(this_scd());
	__gtod_offset = (this_scd()->tick_raw + __sched_clock_offset) - this_scd()->tick_gtod;
	local_irq_restore(flags);
}

void sched_clock_idle_sleep_event(void)
{
	sched_clock_cpu(smp_processor_id());
}

void sched_clock_idle_wakeup_event(void)
{
	unsigned long flags;

	if (sched_clock_stable())
		return;
	local_irq_save(flags);
	sched_clock_tick();
	local_irq_restore(flags);
}

void __init sched_clock_init(void)
{
	unsigned long flags;

	local_irq_save(flags);
	__scd_stamp(this_scd());
	__gtod_offset = (this_scd()->tick_raw + __sched_clock_offset) - this_scd()->tick_gtod;
	local_irq_restore(flags);
	WRITE_ONCE(sched_clock_running, 1);
}

static void __sched_clock_work(void)
{
	struct sched_clock_data *scd = this_scd();
	int cpu;

	__scd_stamp(scd);
	scd->clock = scd->tick_gtod + __gtod_offset;
	for_each_possible_cpu(cpu)
		*cpu_sdc(cpu) = *scd;
	printk(KERN_WARNING "TSC found unstable after boot, most likely due to broken BIOS. Use 'tsc=unstable'.\n");
	printk(KERN_INFO "sched_clock: Marking unstable (%lld, %lld)<-(%lld, %lld)\n", scd->tick_gtod, __gtod_offset,
	       scd->tick_raw, __sched_clock_offset);
	WRITE_ONCE(__sched_clock_stable, false);
}

/*
 * The raw clock is unreliable from now on. Before the late initcall this
 * only keeps the clock from being marked stable; after it the switch to
 * the filtered clock happens here, continuous with the stable value.
 */
void clear_sched_clock_stable(void)
{
	WRITE_ONCE(__sched_clock_stable_early, 0);
	smp_mb();
	if (READ_ONCE(sched_clock_running) == 2 && sched_clock_stable())
		__sched_clock_work();
}

static int __init sched_clock_init_late(void)
{
	WRITE_ONCE(sched_clock_running, 2);
	smp_mb();
	if (READ_ONCE(__sched_clock_stable_early))
		__set_sched_clock_stable();
	return 0;
}
late_initcall(sched_clock_init_late);
