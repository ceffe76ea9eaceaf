/*
 * Processor hot-plug on the booted kernel: the boot processor's masks and
 * progress record after start-up, registrations that run at once on it,
 * and the requests a single processor must refuse.
 */
#include <asm/irqflags.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/smp.h>

namespace {

int startups, teardowns;
unsigned int last_cpu;

int count_startup(unsigned int cpu)
{
	startups++;
	last_cpu = cpu;
	return 0;
}

int count_teardown(unsigned int cpu)
{
	teardowns++;
	return 0;
}

void boot_processor_is_up(struct ktest *test)
{
	unsigned int cpu = smp_processor_id();

	KTEST_EXPECT_TRUE(test, cpu_possible(cpu));
	KTEST_EXPECT_TRUE(test, cpu_present(cpu));
	KTEST_EXPECT_TRUE(test, cpu_online(cpu));
	KTEST_EXPECT_TRUE(test, cpumask_test_cpu(cpu, cpu_active_mask));
	KTEST_EXPECT_EQ(test, (int)cpuhp_cpu_state_of(cpu)->state, (int)CPUHP_ONLINE);
	KTEST_EXPECT_EQ(test, __boot_cpu_id, (int)cpu);
}

void registration_runs_on_the_boot_processor(struct ktest *test)
{
	unsigned int cpu, last_online = 0;
	int state;

	/* The callbacks run for every online processor, in order. */
	for_each_online_cpu(cpu)
		last_online = cpu;

	startups = teardowns = 0;
	state = __cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "ktest:online", true, count_startup, count_teardown,
				    false);
	KTEST_ASSERT_GE(test, state, (int)CPUHP_AP_ONLINE_DYN);
	KTEST_EXPECT_LE(test, state, (int)CPUHP_AP_ONLINE_DYN_END);
	KTEST_EXPECT_EQ(test, startups, (int)num_online_cpus());
	KTEST_EXPECT_EQ(test, last_cpu, last_online);

	__cpuhp_remove_state((enum cpuhp_state)state, true);
	KTEST_EXPECT_EQ(test, teardowns, (int)num_online_cpus());
	KTEST_EXPECT_NULL(test, cpuhp_hp_states[state].name);
}

void last_processor_stays(struct ktest *test)
{
	if (num_online_cpus() != 1) {
		ktest_skip(test, "more than one processor online");
		return;
	}
	KTEST_EXPECT_EQ(test, cpu_down(smp_processor_id(), CPUHP_OFFLINE), -EBUSY);
	KTEST_EXPECT_EQ(test, cpu_up(NR_CPUS - 1, CPUHP_ONLINE), -EINVAL);
	KTEST_EXPECT_TRUE(test, cpu_online(smp_processor_id()));
}

bool saw_irqs_off;

void note_irqs(void *info)
{
	saw_irqs_off = irqs_disabled();
	*(int *)info += 1;
}

void call_to_self_runs_at_once(struct ktest *test)
{
	int calls = 0;

	saw_irqs_off = false;
	KTEST_EXPECT_EQ(test, smp_call_function_single(smp_processor_id(), note_irqs, &calls, 1), 0);
	KTEST_EXPECT_EQ(test, calls, 1);
	KTEST_EXPECT_TRUE(test, saw_irqs_off);
	KTEST_EXPECT_EQ(test, smp_call_function_single(NR_CPUS + 1, note_irqs, &calls, 1), -ENXIO);
	KTEST_EXPECT_EQ(test, calls, 1);
}

const struct ktest_case cpuhp_cases[] = {
	KTEST_CASE(boot_processor_is_up),
	KTEST_CASE(registration_runs_on_the_boot_processor),
	KTEST_CASE(last_processor_stays),
	KTEST_CASE(call_to_self_runs_at_once),
	{},
};

} // namespace

KTEST_SUITE(cpuhp, cpuhp_cases);
