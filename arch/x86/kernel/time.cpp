/*
 * Time start-up of the architecture: time_init only arranges for
 * x86_late_time_init to run once interrupts may be set up; that chooses
 * the interrupt-delivery mode, starts the platform timer and sets up the
 * final interrupt mode.
 */
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/processor.h>
#include <asm/time.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/start_kernel.h>


void (*late_time_init)(void);

static void __init x86_late_time_init(void)
{
	x86_init.irqs.intr_mode_select();
	if (x86_init.timers.timer_init)
		x86_init.timers.timer_init();
	x86_init.irqs.intr_mode_init();
	tsc_init();
	if (boot_cpu_has(X86_FEATURE_WAITPKG))
		use_tpause_delay();
}

void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}
