/*
 * Interrupt context as the per-CPU preemption count records it: bits 8-15
 * count softirq state (0x100 while softirqs run, 0x200 per bottom-half
 * disable), bits 16-19 hard-interrupt nesting and bits 20-23 NMI nesting.
 * irq_enter and irq_exit bracket every hard interrupt.
 */
#ifndef _VATOK_HARDIRQ_H
#define _VATOK_HARDIRQ_H

#include <vatok/percpu.h>
#include <vatok/types.h>

#define PREEMPT_OFFSET 0x1U
#define SOFTIRQ_OFFSET 0x100U
#define SOFTIRQ_DISABLE_OFFSET (2 * SOFTIRQ_OFFSET)
#define HARDIRQ_OFFSET 0x10000U
#define NMI_OFFSET 0x100000U
#define PREEMPT_MASK 0xffU
#define SOFTIRQ_MASK 0xff00U
#define HARDIRQ_MASK 0xf0000U
#define NMI_MASK 0xf00000U
#define PREEMPT_NEED_RESCHED 0x80000000U

DECLARE_PER_CPU(int, __preempt_count);

static __always_inline int preempt_count(void)
{
	return raw_cpu_read(__preempt_count) & ~(int)PREEMPT_NEED_RESCHED;
}
static __always_inline void __preempt_count_add(int val)
{
	raw_cpu_write(__preempt_count, raw_cpu_read(__preempt_count) + val);
}
static __always_inline void __preempt_count_sub(int val)
{
	raw_cpu_write(__preempt_count, raw_cpu_read(__preempt_count) - val);
}

#define hardirq_count() (preempt_count() & HARDIRQ_MASK)
#define softirq_count() (preempt_count() & SOFTIRQ_MASK)
#define irq_count() (preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_MASK))

/* Enter and leave a hard interrupt; irq_exit runs pending softirqs on the way out. */
void irq_enter(void);
void irq_enter_rcu(void);
void irq_exit(void);
void irq_exit_rcu(void);

#endif /* _VATOK_HARDIRQ_H */
