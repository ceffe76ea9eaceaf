/*
 * Back-traces of other processors through NMIs: one request at a time;
 * each processor in the request mask dumps its registers or stack from its
 * NMI handler and clears its bit, and the requester waits up to about ten
 * seconds for the mask to empty.
 */
#include <vatok/bitmap.h>
#include <vatok/bitops.h>
#include <vatok/cpumask.h>
#include <vatok/nmi.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched/debug.h>

struct pt_regs;
void show_regs(struct pt_regs *regs);

static struct cpumask backtrace_mask;

/* Bits worth printing: up to the last processor in the mask. */
static int bitmap_weight_last(const struct cpumask *mask)
{
	return (int)find_last_bit(cpumask_bits(mask), NR_CPUS) + 1;
}
static unsigned long backtrace_flag;

/* "nmi_backtrace.backtrace_idle": dump processors that sit in the idle loop too. */
bool backtrace_idle;

/* About a millisecond of busy waiting; the calibrated delay does not exist yet. */
static void backtrace_mdelay(void)
{
	for (int i = 0; i < 100000; i++)
		asm volatile("pause");
}

void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self,
				   void (*raise)(const struct cpumask *mask))
{
	int i, this_cpu = raw_smp_processor_id();

	/* Concurrent requests are dropped rather than producing duplicate dumps. */
	if (test_and_set_bit(0, &backtrace_flag))
		return;

	/* Whole masks: the count of possible processors is not known here. */
	bitmap_copy(cpumask_bits(&backtrace_mask), cpumask_bits(mask), NR_CPUS);
	if (exclude_self)
		cpumask_clear_cpu(this_cpu, &backtrace_mask);

	/* This processor dumps its own stack instead of sending itself an NMI. */
	if (cpumask_test_cpu(this_cpu, &backtrace_mask))
		nmi_cpu_backtrace(nullptr);

	if (!bitmap_empty(cpumask_bits(&backtrace_mask), NR_CPUS)) {
		pr_info("Sending NMI from CPU %d to CPUs %*pbl:\n", this_cpu, bitmap_weight_last(&backtrace_mask),
			cpumask_bits(&backtrace_mask));
		raise(&backtrace_mask);
	}

	for (i = 0; i < 10 * 1000; i++) {
		if (bitmap_empty(cpumask_bits(&backtrace_mask), NR_CPUS))
			break;
		backtrace_mdelay();
	}

	clear_bit(0, &backtrace_flag);
}

/* From the NMI handler: true when this processor owed (and printed) a back-trace. */
bool nmi_cpu_backtrace(struct pt_regs *regs)
{
	int cpu = raw_smp_processor_id();

	if (!cpumask_test_cpu(cpu, &backtrace_mask))
		return false;

	/* Whether the processor idles is known once the idle loop exists. */
	pr_warn("NMI backtrace for cpu %d\n", cpu);
	if (regs)
		show_regs(regs);
	else
		dump_stack();

	cpumask_clear_cpu(cpu, &backtrace_mask);
	return true;
}
