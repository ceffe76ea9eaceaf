/*
 * Services the test image supplies until vmalloc exists: vmalloc from a
 * static arena, with weak stand-ins for the services still on their way.
 * Only the test image links this file.
 */
#include <asm/cpufeature.h>
#include <asm/io.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/tsc.h>
#include <asm/special_insns.h>
#include <vatok/completion.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/preempt.h>
#include <vatok/random.h>
#include <vatok/iomap.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/module.h>
#include <vatok/vmalloc.h>
#include <vatok/ktest.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/rcupdate.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include "../sched/sched.h"
#include <vatok/slab.h>
#include <vatok/srcu.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>
#include <vatok/workqueue.h>

/*
 * vmalloc does not exist yet: its requests come from a 32 MiB arena of
 * power-of-two blocks of pages. The arena sits in its own section that
 * start-up does not clear: pages are touched only when handed out, which
 * keeps boots quick where first touches of guest memory are expensive.
 */
#define ARENA_PAGES 8192
#define ARENA_MAX_SHIFT 26

static char arena[ARENA_PAGES * PAGE_SIZE] __aligned(PAGE_SIZE) __section(".ktest_heap");
static u8 arena_block_shift[ARENA_PAGES];
static unsigned long arena_next_page;
static void *arena_free[ARENA_MAX_SHIFT];

bool is_vmalloc_addr(const void *x)
{
	return (const char *)x >= arena && (const char *)x < arena + sizeof(arena);
}

void *vmalloc(unsigned long size)
{
	unsigned int shift = PAGE_SHIFT;
	void *p;

	while ((1UL << shift) < size)
		shift++;
	if (!size || shift >= ARENA_MAX_SHIFT)
		return nullptr;
	if (arena_free[shift]) {
		p = arena_free[shift];
		arena_free[shift] = *(void **)p;
	} else {
		unsigned long pages = 1UL << (shift - PAGE_SHIFT);

		if (arena_next_page + pages > ARENA_PAGES)
			return nullptr;
		p = arena + arena_next_page * PAGE_SIZE;
		arena_block_shift[arena_next_page] = (u8)shift;
		arena_next_page += pages;
	}
	return p;
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	void *p = vmalloc(size);

	if (p && (gfp_mask & __GFP_ZERO))
		memset(p, 0, size);
	return p;
}

void *vzalloc(unsigned long size)
{
	return __vmalloc(size, GFP_KERNEL | __GFP_ZERO);
}

void vfree(const void *addr)
{
	if (!addr)
		return;
	if (WARN_ON(!is_vmalloc_addr(addr) || offset_in_page(addr)))
		return;
	unsigned int shift = arena_block_shift[((const char *)addr - arena) / PAGE_SIZE];

	*(void **)addr = arena_free[shift];
	arena_free[shift] = (void *)addr;
}

/* One processor, possible and online for good. */
__weak unsigned int nr_cpu_ids = 1;
__weak struct cpumask __cpu_possible_mask = { { 1 } };

void ktest_services_reset(void)
{
}

/* A case must not leave an RCU read-side section open (the framework checks interrupts itself). */
const char *ktest_services_check(void)
{
	if (!irqs_disabled() && !preempt_count() && rcu_read_lock_held())
		return "RCU read-side section left open";
	return nullptr;
}

/*
 * What the processor hot-plug core stands on until the scheduler, the
 * sleeping locks, the interrupt core and the topology exist. Weak: the
 * real ones take over as they arrive. With one processor and one thread
 * nothing can ever wait: a wait on something not yet done is a bug.
 */
__weak unsigned long arch_local_irq_save(void)
{
	return native_irq_save();
}

__weak void arch_local_irq_restore(unsigned long flags)
{
	native_irq_restore(flags);
}

__weak void local_irq_disable(void)
{
	native_irq_disable();
}

/*
 * Stand-ins for services of subsystems that are still on their way: the
 * processor masks of one processor, sleeping for I/O, and signals that
 * are never sent. Each is weak, so the real one takes over when it lands.
 */
__weak struct cpumask __cpu_online_mask = { { 1 } };
__weak struct cpumask __cpu_present_mask = { { 1 } };
__weak struct cpumask __cpu_active_mask = { { 1 } };

/* One processor: nobody to send a reschedule interrupt to. */
__weak void smp_send_reschedule(int cpu)
{
}

/*
 * What the clock core and the timer drivers stand on until modules, SRCU,
 * work queues, ioremap and the local APIC timer exist. Everything is built
 * in; SRCU readers on one processor need no bookkeeping while nothing
 * waits for a grace period; deferred work is not queued, so the refinement
 * and watchdog work of the clock sources does not run; without ioremap the
 * HPET is left unused and the PIT serves instead.
 */
__weak bool schedule_work(struct work_struct *work)
{
	return false;
}

__weak bool schedule_delayed_work(struct delayed_work *dwork, unsigned long delay)
{
	return false;
}

void __iomem *ioremap(resource_size_t offset, unsigned long size);
void iounmap(volatile void __iomem *addr);

__weak void __iomem *ioremap(resource_size_t offset, unsigned long size)
{
	return nullptr;
}

__weak void iounmap(volatile void __iomem *addr)
{
}

/* The idle code's C1E check: without it no CPU needs the broadcast tick for C1E. */
void amd_e400_c1e_apic_setup(void);
__weak void amd_e400_c1e_apic_setup(void)
{
}

