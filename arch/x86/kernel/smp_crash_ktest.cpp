/*
 * Panic with another processor deaf to interrupts: the reboot vector cannot
 * reach it, so the stop sequence falls back to an NMI (or, with
 * "nonmi_ipi", leaves it spinning and goes on). Runs only with
 * "ktest.crash"; tests/system/secondary_cpus.py reads the panic.
 */
#include <vatok/preempt.h>
#include <vatok/atomic.h>
#include <vatok/cpumask.h>
#include <vatok/ktest.h>
#include <vatok/panic.h>
#include <vatok/smp.h>

static atomic_t deaf_cpu_spinning = ATOMIC_INIT(0);

static void spin_with_interrupts_off(void *unused)
{
	local_irq_disable();
	atomic_set(&deaf_cpu_spinning, 1);
	for (;;)
		cpu_relax();
}

static void panic_stops_a_deaf_cpu(struct ktest *test)
{
	int cpu;

	if (!ktest_crash_requested(test))
		return;
	cpu = (int)cpumask_next(0, cpu_online_mask);
	if (cpu >= (int)nr_cpu_ids) {
		ktest_skip(test, "needs a second processor");
		return;
	}
	KTEST_ASSERT_EQ(test, smp_call_function_single(cpu, spin_with_interrupts_off, nullptr, 0), 0);
	while (!atomic_read(&deaf_cpu_spinning))
		cpu_relax();
	panic("smp: a processor spins with interrupts off");
}

static const struct ktest_case smp_crash_cases[] = {
	KTEST_CASE(panic_stops_a_deaf_cpu),
	{},
};
KTEST_SUITE(smp_crash, smp_crash_cases);
