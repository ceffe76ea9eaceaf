/*
 * Local interrupt masking for the log's lock-free paths. These run from
 * the first message on, before the interrupt core exists, so the kernel
 * uses the flags register directly; host test programs go through the
 * shim's counters instead.
 */
#ifndef _KERNEL_PRINTK_IRQSAVE_H
#define _KERNEL_PRINTK_IRQSAVE_H

#include <vatok/compiler.h>

#ifdef VATOK_HOST
#include <vatok/preempt.h>

static inline unsigned long printk_irq_save(void)
{
	return arch_local_irq_save();
}

static inline void printk_irq_restore(unsigned long flags)
{
	arch_local_irq_restore(flags);
}
#else
#define PRINTK_X86_EFLAGS_IF 0x200UL

static __always_inline unsigned long printk_irq_save(void)
{
	unsigned long flags;

	asm volatile("pushfq; popq %0; cli" : "=r"(flags) : : "memory");
	return flags;
}

static __always_inline void printk_irq_restore(unsigned long flags)
{
	if (flags & PRINTK_X86_EFLAGS_IF)
		asm volatile("sti" : : : "memory");
}
#endif

#endif
