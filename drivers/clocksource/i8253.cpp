/*
 * Channel 0 of the 8253/8254 programmable interval timer as the clock
 * event device "pit": periodic at one tick, or one-shot counts of up to
 * 0x7FFF input cycles at 1,193,182 Hz. Used during start-up and where no
 * better per-CPU timer exists.
 */
#include <asm/io.h>
#include <asm/i8253.h>
#include <vatok/clockchips.h>
#include <vatok/jiffies.h>
#include <vatok/percpu.h>
#include <vatok/spinlock.h>

#define PIT_MODE 0x43
#define PIT_CH0 0x40
#define PIT_TICK_RATE 1193182
/* Input cycles per tick, rounded to nearest. */
#define PIT_LATCH ((PIT_TICK_RATE + HZ / 2) / HZ)

/* Serialises the two-byte counter writes of channel 0. */
DEFINE_RAW_SPINLOCK(i8253_lock);

static int pit_shutdown(struct clock_event_device *evt)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	/* Mode 0 with a zero count: the output stays low, nothing fires. */
	outb(0x30, PIT_MODE);
	outb(0, PIT_CH0);
	outb(0, PIT_CH0);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
	return 0;
}

static int pit_set_oneshot(struct clock_event_device *evt)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	/* Mode 4: one count, started by each counter write. */
	outb(0x38, PIT_MODE);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
	return 0;
}

static int pit_set_periodic(struct clock_event_device *evt)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	/* Mode 2, rate generator, one tick per period. */
	outb(0x34, PIT_MODE);
	outb(PIT_LATCH & 0xff, PIT_CH0);
	outb(PIT_LATCH >> 8, PIT_CH0);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
	return 0;
}

static int pit_next_event(unsigned long delta, struct clock_event_device *evt)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&i8253_lock, flags);
	outb(delta & 0xff, PIT_CH0);
	outb((delta >> 8) & 0xff, PIT_CH0);
	raw_spin_unlock_irqrestore(&i8253_lock, flags);
	return 0;
}

struct clock_event_device i8253_clockevent = {
	.set_next_event = pit_next_event,
	.features = CLOCK_EVT_FEAT_PERIODIC,
	.set_state_periodic = pit_set_periodic,
	.set_state_shutdown = pit_shutdown,
	.name = "pit",
};

void clockevent_i8253_init(bool oneshot)
{
	if (oneshot) {
		i8253_clockevent.features |= CLOCK_EVT_FEAT_ONESHOT;
		i8253_clockevent.set_state_oneshot = pit_set_oneshot;
	}
	/* Start-up only: the device serves the CPU that sets it up. */
	i8253_clockevent.cpumask = tick_cpumask_of(smp_processor_id());
	clockevents_config_and_register(&i8253_clockevent, PIT_TICK_RATE, 0xF, 0x7FFF);
}
