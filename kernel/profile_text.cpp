/* The profiler's view of the kernel image: the text bounds and the tick's sample. */
#include <asm/hw_irq.h>
#include <asm/ptrace.h>
#include <asm/unwind.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/profile.h>
#include <vatok/smp.h>

extern "C" char _stext[], _etext[];

unsigned long profile_text_start(void)
{
	return (unsigned long)_stext;
}

unsigned long profile_text_end(void)
{
	return (unsigned long)_etext;
}

extern struct cpumask *profile_cpu_mask(void);

/* Interrupt context: a sample of the interrupted kernel instruction. */
void profile_tick(int type)
{
	struct pt_regs *regs = get_irq_regs();

	if (!regs || user_mode(regs))
		return;
	if (!profile_cpu_mask() || !cpumask_test_cpu((unsigned int)smp_processor_id(), profile_cpu_mask()))
		return;
	profile_hit(type, (void *)regs->ip);
}

static int __init profile_boot_init(void)
{
	return profile_init();
}
early_initcall(profile_boot_init);
