/*
 * Local interrupt control out of line, for code that does not include the
 * architecture's inline forms.
 */
#include <asm/irqflags.h>
#include <vatok/preempt.h>

unsigned long arch_local_irq_save(void)
{
	return native_irq_save();
}

unsigned long arch_local_save_flags(void)
{
	return native_save_fl();
}

void arch_local_irq_restore(unsigned long flags)
{
	native_irq_restore(flags);
}

void local_irq_disable(void)
{
	asm volatile("cli" : : : "memory");
}

void local_irq_enable(void)
{
	native_irq_enable();
}
