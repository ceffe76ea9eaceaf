/*
 * The processor's interrupt flag, read and changed directly. The interrupt
 * core builds its tracing and accounting on top of these.
 */
#ifndef _ASM_X86_IRQFLAGS_H
#define _ASM_X86_IRQFLAGS_H

#include <asm/processor-flags.h>
#include <vatok/compiler.h>

#ifndef X86_EFLAGS_IF
#define X86_EFLAGS_IF 0x00000200
#endif

static __always_inline unsigned long native_save_fl(void)
{
	unsigned long flags;

	asm volatile("pushf ; pop %0" : "=rm"(flags) : : "memory");
	return flags;
}

static __always_inline bool arch_irqs_disabled_flags(unsigned long flags)
{
	return !(flags & X86_EFLAGS_IF);
}

static __always_inline bool arch_irqs_disabled(void)
{
	return arch_irqs_disabled_flags(native_save_fl());
}

static __always_inline void native_irq_enable(void)
{
	asm volatile("sti" : : : "memory");
}

#define irqs_disabled() arch_irqs_disabled()

/* The flags as they were, interrupts off now. */
static __always_inline unsigned long native_irq_save(void)
{
	unsigned long flags = native_save_fl();

	asm volatile("cli" : : : "memory");
	return flags;
}

/* Interrupts back on only if they were on when saved. */
static __always_inline void native_irq_restore(unsigned long flags)
{
	if (flags & X86_EFLAGS_IF)
		native_irq_enable();
	else
		asm volatile("cli" : : : "memory");
}

#endif
