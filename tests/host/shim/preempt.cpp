/*
 * Host stand-ins for preemption and local interrupt control. A test thread
 * stands for one processor and is never preempted, so these only keep
 * count, which lets tests check that disables and enables balance.
 */
#include <vatok/preempt.h>

namespace {
thread_local int preempt_depth;
thread_local int irq_depth;
thread_local int bh_depth;
} // namespace

void preempt_disable(void)
{
	preempt_depth++;
}

void preempt_enable(void)
{
	preempt_depth--;
}

bool in_interrupt(void)
{
	return false;
}

unsigned long arch_local_irq_save(void)
{
	return (unsigned long)irq_depth++;
}

unsigned long arch_local_save_flags(void)
{
	return (unsigned long)irq_depth;
}

void arch_local_irq_restore(unsigned long flags)
{
	irq_depth = (int)flags;
}

void local_irq_disable(void)
{
	irq_depth = 1;
}

void local_irq_enable(void)
{
	irq_depth = 0;
}

void local_bh_disable(void)
{
	bh_depth++;
}

void local_bh_enable(void)
{
	bh_depth--;
}
