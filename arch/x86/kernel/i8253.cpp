/*
 * Whether the PIT must drive the boot tick: when the processor has no
 * time-stamp counter, or the local APIC timer cannot stand on its own.
 */
#include <asm/cpufeature.h>
#include <asm/i8253.h>
#include <asm/processor.h>
#include <vatok/clockchips.h>
#include <vatok/init.h>

/* Without a local APIC timer driver every tick needs the PIT. */
bool __weak apic_needs_pit(void)
{
	return true;
}

static bool __init use_pit(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC))
		return true;
	return apic_needs_pit();
}

bool __init pit_timer_init(void)
{
	if (!use_pit())
		return false;

	clockevent_i8253_init(true);
	global_clock_event = &i8253_clockevent;
	return true;
}
