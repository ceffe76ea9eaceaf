/*
 * Secondary processors at work: every online processor has its own
 * per-CPU unit and answers cross-CPU calls through the function-call
 * vectors, a thread woken for another processor runs there (the wake-up
 * of an idle processor is a reschedule interrupt), and a processor taken
 * offline comes back and works again. With one processor the cases check
 * what they can and pass; the multi-processor boots run this suite.
 */
#include <asm/pgtable.h>
#include <asm/realmode.h>
#include <asm/smp.h>
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/jiffies.h>
#include <vatok/ktest.h>
#include <vatok/kthread.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/smp.h>
#include <vatok/string.h>

namespace {

DEFINE_PER_CPU(unsigned long, ktest_smp_marker);

void units_are_distinct(struct ktest *test)
{
	unsigned int cpu;

	for_each_online_cpu(cpu)
		per_cpu(ktest_smp_marker, cpu) = 0x5a00 + cpu;
	for_each_online_cpu(cpu) {
		KTEST_EXPECT_EQ(test, per_cpu(ktest_smp_marker, cpu), 0x5a00UL + cpu);
		KTEST_EXPECT_EQ(test, per_cpu(cpu_number, cpu), (int)cpu);
		KTEST_EXPECT_EQ(test, per_cpu(this_cpu_off, cpu), __per_cpu_offset[cpu]);
		if (cpu)
			KTEST_EXPECT_NE(test, __per_cpu_offset[cpu], 0UL);
	}
	KTEST_EXPECT_EQ(test, nr_cpu_ids, num_possible_cpus());
}

void note_cpu(void *info)
{
	/* Each processor writes its own slot: whoever runs the call says where it ran. */
	int *where = (int *)info;

	where[smp_processor_id()] = smp_processor_id() + 1;
}

void single_call_runs_on_its_target(struct ktest *test)
{
	static int where[NR_CPUS];
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		memset(where, 0, sizeof(where));
		KTEST_EXPECT_EQ(test, smp_call_function_single((int)cpu, note_cpu, where, 1), 0);
		KTEST_EXPECT_EQ(test, where[cpu], (int)cpu + 1);
	}
}

atomic_t broadcast_calls;
struct cpumask broadcast_seen;

void count_broadcast(void *info)
{
	atomic_inc(&broadcast_calls);
	cpumask_set_cpu((unsigned int)smp_processor_id(), &broadcast_seen);
}

void broadcast_reaches_every_cpu(struct ktest *test)
{
	/* Repeated, so that a lost or doubled interrupt shows in the count. */
	for (int round = 0; round < 20; round++) {
		atomic_set(&broadcast_calls, 0);
		cpumask_clear(&broadcast_seen);
		on_each_cpu(count_broadcast, nullptr, 1);
		KTEST_ASSERT_EQ(test, atomic_read(&broadcast_calls), (int)num_online_cpus());
		KTEST_ASSERT_TRUE(test, cpumask_equal(&broadcast_seen, cpu_online_mask));
	}

	/* All others but this one: the all-but-self path. */
	atomic_set(&broadcast_calls, 0);
	preempt_disable();
	smp_call_function(count_broadcast, nullptr, 1);
	preempt_enable();
	KTEST_EXPECT_EQ(test, atomic_read(&broadcast_calls), (int)num_online_cpus() - 1);
}

struct pinned {
	struct completion done;
	int ran_on;
};

int report_cpu(void *data)
{
	struct pinned *p = (struct pinned *)data;

	p->ran_on = smp_processor_id();
	complete(&p->done);
	return 0;
}

/* A thread for each processor, woken from here: idle processors must be kicked awake. */
void wakeup_reaches_idle_cpus(struct ktest *test)
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		struct pinned p;
		struct task_struct *t;

		init_completion(&p.done);
		p.ran_on = -1;
		t = kthread_create_on_cpu(report_cpu, &p, cpu, "ktest_smp/%u");
		KTEST_ASSERT_FALSE(test, IS_ERR(t));
		wake_up_process(t);
		KTEST_ASSERT_TRUE(test, wait_for_completion_timeout(&p.done, 30 * HZ) != 0);
		KTEST_EXPECT_EQ(test, p.ran_on, (int)cpu);
	}
}

void offline_and_back(struct ktest *test)
{
	unsigned int cpu = 0, c;
	static int where[NR_CPUS];

	for_each_online_cpu(c)
		cpu = c;

	if (num_online_cpus() < 2) {
		ktest_skip(test, "one processor");
		return;
	}
	/* The walk down hands its online section to the processor's hot-plug thread. */
	if (!cpuhp_cpu_state_of(cpu)->thread) {
		ktest_skip(test, "no per-CPU hot-plug threads in this image");
		return;
	}
	KTEST_ASSERT_EQ(test, cpu_down(cpu, CPUHP_OFFLINE), 0);
	KTEST_EXPECT_FALSE(test, cpu_online(cpu));
	KTEST_EXPECT_EQ(test, smp_call_function_single((int)cpu, note_cpu, where, 1), -ENXIO);

	KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
	KTEST_EXPECT_TRUE(test, cpu_online(cpu));
	memset(where, 0, sizeof(where));
	KTEST_EXPECT_EQ(test, smp_call_function_single((int)cpu, note_cpu, where, 1), 0);
	KTEST_EXPECT_EQ(test, where[cpu], (int)cpu + 1);
}

void topology_covers_online_cpus(struct ktest *test)
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		KTEST_EXPECT_TRUE(test, cpumask_test_cpu(cpu, per_cpu(cpu_sibling_map, cpu)));
		KTEST_EXPECT_TRUE(test, cpumask_test_cpu(cpu, per_cpu(cpu_core_map, cpu)));
		KTEST_EXPECT_TRUE(test, cpumask_subset(per_cpu(cpu_sibling_map, cpu), per_cpu(cpu_core_map, cpu)));
		KTEST_EXPECT_TRUE(test, cpumask_test_cpu(cpu, &cpu_callin_mask));
		KTEST_EXPECT_TRUE(test, cpumask_test_cpu(cpu, &cpu_callout_mask));
	}
}

/* The copy in low memory: page aligned, relocated, with the kernel mapped above. */
void trampoline_is_in_place(struct ktest *test)
{
	pgd_t *pgd;

	KTEST_ASSERT_NOT_NULL(test, real_mode_header);
	KTEST_EXPECT_LT(test, __pa(real_mode_header), 0x100000UL);
	KTEST_EXPECT_EQ(test, real_mode_header->trampoline_start & 0xfffu, 0u);
	KTEST_EXPECT_EQ(test, real_mode_header->trampoline_start - (u32)__pa(real_mode_header), 0x1000u);
	KTEST_EXPECT_LT(test, real_mode_header->trampoline_start, 0x100000u);
	pgd = (pgd_t *)__va(real_mode_header->trampoline_pgd);
	for (unsigned long i = pgd_index(page_offset_base); i < PTRS_PER_PGD; i++)
		KTEST_EXPECT_EQ(test, pgd[i].pgd, init_top_pgt[i].pgd);
	KTEST_EXPECT_NE(test, pgd[0].pgd, 0ULL);
}

void relocation_table_is_applied(struct ktest *test)
{
	/* Two 16-bit fields, two 32-bit ones, one offset past the end. */
	static const u32 relocs[] = { 2, 0, 14, 3, 4, 8, 60 };
	unsigned char buf[16];
	u16 seg;
	u32 v;

	memset(buf, 0, sizeof(buf));
	v = 0x10;
	memcpy(buf + 4, &v, 4);
	real_mode_relocate(buf, sizeof(buf), relocs, 0x9a000);
	memcpy(&seg, buf, 2);
	KTEST_EXPECT_EQ(test, seg, (u16)0x9a00);
	memcpy(&seg, buf + 14, 2);
	KTEST_EXPECT_EQ(test, seg, (u16)0x9a00);
	memcpy(&v, buf + 4, 4);
	KTEST_EXPECT_EQ(test, v, 0x9a010u);
	memcpy(&v, buf + 8, 4);
	KTEST_EXPECT_EQ(test, v, 0x9a000u);
}

const struct ktest_case smp_cases[] = {
	KTEST_CASE(units_are_distinct),
	KTEST_CASE(single_call_runs_on_its_target),
	KTEST_CASE(broadcast_reaches_every_cpu),
	KTEST_CASE(wakeup_reaches_idle_cpus),
	KTEST_CASE(topology_covers_online_cpus),
	KTEST_CASE(offline_and_back),
	KTEST_CASE(trampoline_is_in_place),
	KTEST_CASE(relocation_table_is_applied),
	{},
};

} // namespace

KTEST_SUITE(smp, smp_cases);
