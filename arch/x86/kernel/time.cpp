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
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/start_kernel.h>

/*
 * TSC calibration belongs to the clock code, which only the image with the
 * scheduler starts; elsewhere it stays out of the image.
 */
#ifdef CONFIG_VATOK_SCHED
extern void tsc_init(void);
#else
extern void tsc_init(void) __weak;
#endif

void (*late_time_init)(void);

static void __init x86_late_time_init(void)
{
	x86_init.irqs.intr_mode_select();
	if (x86_init.timers.timer_init)
		x86_init.timers.timer_init();
	x86_init.irqs.intr_mode_init();
#ifdef CONFIG_VATOK_SCHED
	tsc_init();
#else
	if (tsc_init)
		tsc_init();
#endif
	if (boot_cpu_has(X86_FEATURE_WAITPKG))
		use_tpause_delay();
}

void __init time_init(void)
{
	late_time_init = x86_late_time_init;
}
