/*
 * Taking the machine down, each in a boot of its own (only with
 * "ktest.crash"; tests/system/shutdown.py reads what they print and sees
 * QEMU end): a restart from a user program's reboot call and from the
 * kernel, a halt with another processor deaf to interrupts, and a panic.
 */
#include <vatok/atomic.h>
#include <vatok/cpumask.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/panic.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/reboot.h>
#include <vatok/smp.h>

static atomic_t deaf_cpu_spinning = ATOMIC_INIT(0);

static void spin_with_interrupts_off(void *unused)
{
	local_irq_disable();
	atomic_set(&deaf_cpu_spinning, 1);
	for (;;)
		cpu_relax();
}

/* Another processor, if there is one, spins with interrupts off. */
static void make_a_cpu_deaf(void)
{
	int cpu = (int)cpumask_next(0, cpu_online_mask);

	if (cpu >= (int)nr_cpu_ids)
		return;
	if (smp_call_function_single(cpu, spin_with_interrupts_off, nullptr, 0))
		return;
	while (!atomic_read(&deaf_cpu_spinning))
		cpu_relax();
}

static void restart_from_user_mode(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	KTEST_USER_PROGRAM(reboot_restart_test);
}

static void restart(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	make_a_cpu_deaf();
	kernel_restart(nullptr);
	KTEST_FAIL(test, "the restart returned");
}

static void halt(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	make_a_cpu_deaf();
	kernel_halt();
	KTEST_FAIL(test, "the halt returned");
}

static struct cpumask shot_down;

static void record_shot_down(int cpu, struct pt_regs *regs)
{
	cpumask_set_cpu((unsigned int)cpu, &shot_down);
}

/*
 * Every other CPU, the deaf one included, runs the callback from its NMI;
 * a second shoot-down only warns. The CPUs are gone afterwards: the boot
 * ends in an emergency restart.
 */
static void shootdown_reaches_every_other_cpu(struct ktest *test)
{
	struct cpumask others;
	unsigned long flags;

	if (!ktest_crash_requested(test))
		return;
	make_a_cpu_deaf();
	cpumask_copy(&others, cpu_online_mask);
	cpumask_clear_cpu((unsigned int)smp_processor_id(), &others);

	local_irq_save(flags);
	nmi_shootdown_cpus(record_shot_down);
	nmi_shootdown_cpus(record_shot_down);
	local_irq_restore(flags);

	pr_info("reboot: shot down CPUs %*pbl of %*pbl\n", (int)nr_cpu_ids, cpumask_bits(&shot_down), (int)nr_cpu_ids,
		cpumask_bits(&others));
	KTEST_EXPECT_TRUE(test, cpumask_equal(&shot_down, &others));
	emergency_restart();
}

static void panic_on_request(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	panic("reboot: panic on request");
}

static const struct ktest_case reboot_crash_cases[] = {
	KTEST_CASE(restart_from_user_mode),
	KTEST_CASE(restart),
	KTEST_CASE(halt),
	KTEST_CASE(panic_on_request),
	KTEST_CASE(shootdown_reaches_every_other_cpu),
	{},
};
KTEST_SUITE(reboot_crash, reboot_crash_cases);
