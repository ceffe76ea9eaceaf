/*
 * The legacy tick source: the HPET in legacy-replacement mode, or the PIT,
 * raising IRQ 0 until the local APIC timers take over the per-CPU ticks.
 * Needs the interrupt core, so it links where that does.
 */
#include <asm/hpet.h>
#include <asm/time.h>
#include <vatok/clockchips.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/printk.h>

static irqreturn_t timer_interrupt(int irq, void *dev_id)
{
	global_clock_event->event_handler(global_clock_event);
	return IRQ_HANDLED;
}

void __init hpet_time_init(void)
{
	unsigned long flags = IRQF_NO_BALANCING | IRQF_IRQPOLL | IRQF_TIMER;

	if (!hpet_enable()) {
		if (!pit_timer_init())
			return;
	}

	if (request_irq(0, timer_interrupt, flags, "timer", nullptr))
		pr_info("Failed to register legacy timer interrupt\n");
}
