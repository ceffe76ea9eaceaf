/*
 * External interrupt dispatch: a device vector arrives through its stub,
 * is looked up in this CPU's vector table and handed to the descriptor's
 * flow handler between irq_enter and irq_exit. Also the irq_work system
 * vector, the acknowledgement of interrupts nobody handles, the
 * architecture's interrupt statistics, and the clean-up of a CPU's
 * vectors when it goes offline.
 */
#include <asm/apic.h>
#include <asm/delay.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/ptrace.h>
#include <vatok/atomic.h>
#include <vatok/hardirq.h>
#include <vatok/interrupt.h>
#include <vatok/irq.h>
#include <vatok/irqdesc.h>
#include <vatok/irq_work.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/rcupdate.h>

DEFINE_PER_CPU(irq_cpustat_t, irq_stat);
DEFINE_PER_CPU(vector_irq_t, vector_irq);
DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

atomic_t irq_err_count;
atomic_t irq_mis_count;

/* An interrupt without a handler: say so (rate-limited) and acknowledge the local APIC. */
void ack_bad_irq(unsigned int irq)
{
	if (printk_ratelimit())
		pr_err("unexpected IRQ trap at vector %02x\n", irq);
	apic_eoi();
}

static void __common_interrupt(struct pt_regs *regs, u32 vector)
{
	struct pt_regs *old_regs = set_irq_regs(regs);
	struct irq_desc *desc = raw_cpu_read(vector_irq[vector]);

	if (likely(irq_desc_valid(desc))) {
		generic_handle_irq_desc(desc);
	} else {
		apic_eoi();
		if (desc == VECTOR_UNUSED) {
			static DEFINE_RATELIMIT_STATE(rs, 5 * 250, 10);

			if (__ratelimit(&rs))
				pr_emerg("%s: %d.%u No irq handler for vector\n", __func__, smp_processor_id(), vector);
		} else {
			/*
			 * One late interrupt of a line that was shut down or moved.
			 * The vector may have been handed to a line again since the
			 * slot was read (vector_lock is not held here): empty the
			 * slot only if it still holds the marker seen.
			 */
			struct irq_desc **slot = raw_cpu_ptr(&vector_irq[vector]);

			(void)cmpxchg(slot, desc, VECTOR_UNUSED);
		}
	}
	set_irq_regs(old_regs);
}

/*
 * Entered from the vector stubs with interrupts off. Runs on the task
 * stack: the per-CPU interrupt stacks come with the virtual-memory
 * mappings they need.
 */
extern "C" void common_interrupt(struct pt_regs *regs, unsigned long vector)
{
	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	__common_interrupt(regs, (u32)(vector & 0xff));
	irq_exit_rcu();
}

/* The irq_work self-interrupt. */
extern "C" void sysvec_irq_work(struct pt_regs *regs)
{
	struct pt_regs *old_regs = set_irq_regs(regs);

	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	apic_eoi();
	inc_irq_stat(apic_irq_work_irqs);
	irq_work_run();
	irq_exit_rcu();
	set_irq_regs(old_regs);
}

void (*x86_platform_ipi_callback)(void);

extern "C" void sysvec_x86_platform_ipi(struct pt_regs *regs)
{
	struct pt_regs *old_regs;

	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	old_regs = set_irq_regs(regs);
	apic_eoi();
	inc_irq_stat(x86_platform_ipis);
	if (x86_platform_ipi_callback)
		x86_platform_ipi_callback();
	set_irq_regs(old_regs);
	irq_exit_rcu();
}

/* No thermal driver reports interrupts enabled yet: any thermal interrupt is unexpected. */
extern "C" void sysvec_thermal(struct pt_regs *regs)
{
	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	inc_irq_stat(irq_thermal_count);
	pr_err("CPU%d: Unexpected LVT thermal interrupt!\n", smp_processor_id());
	apic_eoi();
	irq_exit_rcu();
}

static void dummy_handler(void) {}
static void (*kvm_posted_intr_wakeup_handler)(void) = dummy_handler;

/* For a hypervisor module; clearing waits until no CPU still runs the old handler. */
void kvm_set_posted_intr_wakeup_handler(void (*handler)(void))
{
	if (handler) {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, handler);
	} else {
		WRITE_ONCE(kvm_posted_intr_wakeup_handler, dummy_handler);
		synchronize_rcu();
	}
}

/* The two simple posted-interrupt vectors: the count of the hard-interrupt level only. */
extern "C" void sysvec_kvm_posted_intr_ipi(struct pt_regs *regs)
{
	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	__preempt_count_add(HARDIRQ_OFFSET);
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_ipis);
	__preempt_count_sub(HARDIRQ_OFFSET);
}

extern "C" void sysvec_kvm_posted_intr_nested_ipi(struct pt_regs *regs)
{
	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	__preempt_count_add(HARDIRQ_OFFSET);
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_nested_ipis);
	__preempt_count_sub(HARDIRQ_OFFSET);
}

extern "C" void sysvec_kvm_posted_intr_wakeup_ipi(struct pt_regs *regs)
{
	raw_cpu_write(irq_stat.kvm_cpu_l1tf_flush_l1d, 1);
	irq_enter_rcu();
	apic_eoi();
	inc_irq_stat(kvm_posted_intr_wakeup_ipis);
	READ_ONCE(kvm_posted_intr_wakeup_handler)();
	irq_exit_rcu();
}

/* Ask for the irq_work self-interrupt; without a local APIC the tick runs the work. */
void arch_irq_work_raise(void)
{
	if (!apic_is_enabled())
		return;
	apic->send_IPI_self(IRQ_WORK_VECTOR);
	apic->wait_icr_idle();
}

u64 arch_irq_stat_cpu(unsigned int cpu)
{
	irq_cpustat_t *s = &per_cpu(irq_stat, cpu);

	u64 sum = (u64)s->__nmi_count + s->apic_timer_irqs + s->irq_spurious_count + s->apic_perf_irqs +
		  s->apic_irq_work_irqs + s->icr_read_retry_count + s->irq_resched_count + s->irq_call_count +
		  s->irq_thermal_count + s->irq_threshold_count;

	if (x86_platform_ipi_callback)
		sum += s->x86_platform_ipis;
	return sum;
}

u64 arch_irq_stat(void)
{
	return (u64)atomic_read(&irq_err_count);
}

/*
 * The CPU going offline hands its interrupts to the others, then waits for
 * those already on their way to it, and re-sends any it still finds
 * pending in its APIC to the line's new target. Nothing else touches this
 * CPU's table any more: no vector lock.
 */
void fixup_irqs(void)
{
	irq_migrate_all_off_this_cpu();

	/* Interrupts already sent here reach the APIC's IRR within this time. */
	mdelay(1);

	for (unsigned int vector = FIRST_EXTERNAL_VECTOR; vector < NR_VECTORS; vector++) {
		struct irq_desc *desc = __this_cpu_read(vector_irq[vector]);
		u32 irr;

		if (!irq_desc_valid(desc))
			continue;
		irr = apic_read(APIC_IRR + (vector / 32 * 0x10));
		if (irr & (1U << (vector % 32))) {
			struct irq_chip *chip;

			raw_spin_lock(&desc->lock);
			chip = irq_data_get_irq_chip(&desc->irq_data);
			if (chip && chip->irq_retrigger) {
				chip->irq_retrigger(&desc->irq_data);
				__this_cpu_write(vector_irq[vector], VECTOR_RETRIGGERED);
			}
			raw_spin_unlock(&desc->lock);
		}
		if (__this_cpu_read(vector_irq[vector]) != VECTOR_RETRIGGERED)
			__this_cpu_write(vector_irq[vector], VECTOR_UNUSED);
	}
}
