/*
 * Keeping the caller on its processor: the preemption count, interrupt
 * context and local interrupt control.
 *
 * Each processor has a 32-bit count: bits 0-7 preemption-disable depth,
 * 8-15 softirq state (0x100 while softirqs run, 0x200 per bottom-half
 * disable), 16-19 hard-interrupt nesting, 20-23 NMI nesting, bit 31 the
 * need-resched flag stored inverted (set: nothing to do). The kernel does
 * not preempt kernel code, so taking a spinlock or disabling preemption
 * leaves the count alone; only interrupt entry, softirq processing and
 * bottom-half disables move it.
 */
#ifndef _VATOK_PREEMPT_H
#define _VATOK_PREEMPT_H

#include <vatok/compiler.h>

#define PREEMPT_MASK 0x000000ffU
#define SOFTIRQ_OFFSET 0x00000100U
#define SOFTIRQ_DISABLE_OFFSET 0x00000200U
#define SOFTIRQ_MASK 0x0000ff00U
#define HARDIRQ_OFFSET 0x00010000U
#define HARDIRQ_MASK 0x000f0000U
#define NMI_OFFSET 0x00100000U
#define NMI_MASK 0x00f00000U
#define PREEMPT_NEED_RESCHED 0x80000000U
/* A processor's count at rest: nothing held, no reschedule wanted. */
#define PREEMPT_ENABLED PREEMPT_NEED_RESCHED

#ifdef VATOK_HOST
/* Host test programs: one thread stands for one processor and only keeps counts. */
void preempt_disable(void);
void preempt_enable(void);
bool in_interrupt(void);
bool in_hardirq(void);
bool in_serving_softirq(void);
bool in_nmi(void);
void local_bh_disable(void);
void local_bh_enable(void);
#else
#include <vatok/percpu.h>

DECLARE_PER_CPU(int, __preempt_count);

static __always_inline int preempt_count(void)
{
	return (int)((unsigned int)raw_cpu_read(__preempt_count) & ~PREEMPT_NEED_RESCHED);
}

static __always_inline void __preempt_count_add(int val)
{
	raw_cpu_ptr(&__preempt_count)[0] += val;
	barrier();
}

static __always_inline void __preempt_count_sub(int val)
{
	barrier();
	raw_cpu_ptr(&__preempt_count)[0] -= val;
}

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count() (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))

static __always_inline bool in_interrupt(void)
{
	return irq_count() != 0;
}
static __always_inline bool in_hardirq(void)
{
	return hardirq_count() != 0;
}
static __always_inline bool in_serving_softirq(void)
{
	return (softirq_count() & SOFTIRQ_OFFSET) != 0;
}
static __always_inline bool in_nmi(void)
{
	return (preempt_count() & NMI_MASK) != 0;
}
static __always_inline bool in_task(void)
{
	return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET));
}

/* No preemption of kernel code: these only keep the compiler from moving accesses across. */
static __always_inline void preempt_disable(void)
{
	barrier();
}
static __always_inline void preempt_enable(void)
{
	barrier();
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);

static __always_inline void local_bh_disable(void)
{
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
}

static __always_inline void local_bh_enable(void)
{
	__local_bh_enable_ip((unsigned long)__builtin_return_address(0), SOFTIRQ_DISABLE_OFFSET);
}
#endif

unsigned long arch_local_irq_save(void);
unsigned long arch_local_save_flags(void);
void arch_local_irq_restore(unsigned long flags);
void local_irq_disable(void);
void local_irq_enable(void);

#define local_irq_save(flags) do { (flags) = arch_local_irq_save(); } while (0)
#define local_irq_restore(flags) arch_local_irq_restore(flags)
#define local_save_flags(flags) do { (flags) = arch_local_save_flags(); } while (0)

#endif /* _VATOK_PREEMPT_H */
