/*
 * Task placement on several processors: a running thread chased off its
 * CPU by an affinity change, two callers sharing one waiting request that
 * only a migration-disabled section's end lets through, nested sections,
 * the affinity calls' refusals, yielding to a task of another class, and
 * CPUs taken down and brought back under load without losing a task.
 */
#include <asm/ptrace.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/errno.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/timer.h>

#include "sched.h"

extern "C" long __x64_sys_sched_getaffinity(const struct pt_regs *regs);
extern atomic_t sched_smt_present;

namespace {

/* A CPU-bound thread that records where it runs and passes voluntary preemption points. */
struct hog {
	struct task_struct *task;
	volatile int cpu;
	unsigned long rounds;
	volatile bool pin;	  /* enter a migration-disabled section and stay in it */
	volatile bool pinned;	  /* inside the section */
	volatile bool unpin;	  /* leave it */
	volatile int cpu_after_unpin;
};

int hog_fn(void *arg)
{
	struct hog *h = (struct hog *)arg;

	while (!kthread_should_stop()) {
		h->cpu = (int)smp_processor_id();
		WRITE_ONCE(h->rounds, h->rounds + 1);
		if (h->pin && !h->pinned) {
			migrate_disable();
			migrate_disable();
			h->pinned = true;
			while (!h->unpin) {
				h->cpu = (int)smp_processor_id();
				cond_resched();
			}
			migrate_enable();
			migrate_enable();
			cond_resched();
			h->cpu_after_unpin = (int)smp_processor_id();
			h->pinned = false;
			h->pin = false;
		}
		cond_resched();
	}
	return 0;
}

struct task_struct *start_hog(struct hog *h, const struct cpumask *mask)
{
	h->cpu = -1;
	h->task = kthread_create(hog_fn, h, "ktest_hog");
	if (IS_ERR(h->task))
		return nullptr;
	if (mask && set_cpus_allowed_ptr(h->task, mask) != 0)
		return nullptr;
	wake_up_process(h->task);
	return h->task;
}

bool wait_for(volatile const int *v, int want)
{
	for (int i = 0; i < 5000; i++) {
		if (*v == want)
			return true;
		schedule_timeout_uninterruptible(1);
	}
	return *v == want;
}

void mask_of(struct cpumask *m, unsigned int cpu)
{
	cpumask_clear(m);
	cpumask_set_cpu(cpu, m);
}

void running_thread_moves_off_its_cpu(struct ktest *test)
{
	struct cpumask one, two;
	struct hog h = {};

	if (num_online_cpus() < 3)
		KTEST_SKIP(test, "needs three processors");
	mask_of(&one, 1);
	mask_of(&two, 2);
	KTEST_ASSERT_TRUE(test, start_hog(&h, &one) != nullptr);
	KTEST_ASSERT_TRUE(test, wait_for(&h.cpu, 1));

	/* The caller waits until the stopper of CPU 1 has moved the running thread. */
	KTEST_EXPECT_EQ(test, set_cpus_allowed_ptr(h.task, &two), 0);
	KTEST_EXPECT_EQ(test, task_cpu(h.task), 2U);
	KTEST_EXPECT_TRUE(test, wait_for(&h.cpu, 2));
	/* The same mask again moves nothing; a mask without a usable CPU is refused. */
	KTEST_EXPECT_EQ(test, set_cpus_allowed_ptr(h.task, &two), 0);
	cpumask_clear(&one);
	KTEST_EXPECT_EQ(test, set_cpus_allowed_ptr(h.task, &one), -EINVAL);
	KTEST_EXPECT_EQ(test, (int)cpumask_weight(&h.task->cpus_mask), 1);
	kthread_stop(h.task);
}

struct caller {
	struct task_struct *target;
	const struct cpumask *mask;
	volatile int ret;
	volatile int done;
};

int caller_fn(void *arg)
{
	struct caller *c = (struct caller *)arg;

	c->ret = set_cpus_allowed_ptr(c->target, c->mask);
	c->done = 1;
	while (!kthread_should_stop())
		schedule_timeout_uninterruptible(1);
	return 0;
}

void pinned_thread_moves_when_its_section_ends(struct ktest *test)
{
	struct caller c1 = {}, c2 = {};
	struct task_struct *t1, *t2;
	struct cpumask one, two, three;
	struct hog h = {};
	unsigned int pinned_before;

	if (num_online_cpus() < 4)
		KTEST_SKIP(test, "needs four processors");
	mask_of(&one, 1);
	mask_of(&two, 2);
	mask_of(&three, 3);
	KTEST_ASSERT_TRUE(test, start_hog(&h, &one) != nullptr);
	KTEST_ASSERT_TRUE(test, wait_for(&h.cpu, 1));
	pinned_before = READ_ONCE(cpu_rq(1)->nr_pinned);
	h.pin = true;
	while (!h.pinned)
		schedule_timeout_uninterruptible(1);

	/*
	 * Two callers ask for other CPUs while the thread is pinned: the
	 * second shares the first one's request and retargets it.
	 */
	c1 = (struct caller){ .target = h.task, .mask = &three, .ret = 1, .done = 0 };
	c2 = (struct caller){ .target = h.task, .mask = &two, .ret = 1, .done = 0 };
	t1 = kthread_run(caller_fn, &c1, "ktest_aff1");
	KTEST_ASSERT_FALSE(test, IS_ERR(t1));
	for (int i = 0; i < 5000 && !READ_ONCE(h.task->migration_pending); i++)
		schedule_timeout_uninterruptible(1);
	t2 = kthread_run(caller_fn, &c2, "ktest_aff2");
	KTEST_ASSERT_FALSE(test, IS_ERR(t2));
	schedule_timeout_uninterruptible(20);
	KTEST_EXPECT_EQ(test, c1.done + c2.done, 0);
	KTEST_EXPECT_EQ(test, h.cpu, 1);
	KTEST_EXPECT_TRUE(test, READ_ONCE(h.task->migration_pending) != nullptr);

	h.unpin = true;
	KTEST_EXPECT_TRUE(test, wait_for(&c1.done, 1));
	KTEST_EXPECT_TRUE(test, wait_for(&c2.done, 1));
	KTEST_EXPECT_EQ(test, c1.ret, 0);
	KTEST_EXPECT_EQ(test, c2.ret, 0);
	KTEST_EXPECT_TRUE(test, READ_ONCE(h.task->migration_pending) == nullptr);
	while (h.pin)
		schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(test, h.cpu_after_unpin, 2);
	KTEST_EXPECT_EQ(test, READ_ONCE(cpu_rq(1)->nr_pinned), pinned_before);
	KTEST_EXPECT_EQ(test, h.task->migration_disabled, 0);
	kthread_stop(t1);
	kthread_stop(t2);
	kthread_stop(h.task);
}

void nested_sections_restore_the_count(struct ktest *test)
{
	struct task_struct *me = get_current();
	unsigned int pinned = this_rq()->nr_pinned;
	unsigned int cpu = smp_processor_id();

	migrate_disable();
	migrate_disable();
	migrate_disable();
	KTEST_EXPECT_EQ(test, me->migration_disabled, 3);
	KTEST_EXPECT_EQ(test, this_rq()->nr_pinned, pinned + 1);
	/* Switched out inside the section, the thread keeps its CPU alone. */
	schedule_timeout_uninterruptible(1);
	KTEST_EXPECT_EQ(test, smp_processor_id(), cpu);
	KTEST_EXPECT_TRUE(test, me->cpus_ptr != &me->cpus_mask);
	migrate_enable();
	migrate_enable();
	KTEST_EXPECT_EQ(test, me->migration_disabled, 1);
	migrate_enable();
	KTEST_EXPECT_EQ(test, me->migration_disabled, 0);
	KTEST_EXPECT_EQ(test, this_rq()->nr_pinned, pinned);
	KTEST_EXPECT_TRUE(test, me->cpus_ptr == &me->cpus_mask);
}

void affinity_calls_refuse_what_they_must(struct ktest *test)
{
	struct cpumask m;
	struct pt_regs regs = {};
	struct task_struct *bound;

	/* The caller's own CPUs: its mask as far as CPUs are active. */
	KTEST_EXPECT_EQ(test, sched_getaffinity(0, &m), 0);
	KTEST_EXPECT_TRUE(test, cpumask_subset(&m, cpu_active_mask));
	KTEST_EXPECT_EQ(test, sched_getaffinity(-5, &m), -ESRCH);

	/* A thread whose CPUs the kernel fixed refuses even a privileged caller. */
	bound = kthread_create_on_cpu([](void *) -> int {
		while (!kthread_should_stop()) {
			set_current_state(TASK_INTERRUPTIBLE);
			if (!kthread_should_stop())
				schedule();
			__set_current_state(TASK_RUNNING);
		}
		return 0;
	}, nullptr, 0, "ktest_bound/%u");
	KTEST_ASSERT_FALSE(test, IS_ERR(bound));
	KTEST_EXPECT_EQ(test, sched_setaffinity(bound->pid, cpu_possible_mask), -EINVAL);
	kthread_stop(bound);

	/* The length must hold every CPU id and be whole words, checked before any copy. */
	static const unsigned int bad_len[] = { 0, 4, 12 };
	for (unsigned int len : bad_len) {
		regs.di = 0;
		regs.si = len;
		regs.dx = 0;
		KTEST_EXPECT_EQ(test, __x64_sys_sched_getaffinity(&regs), -EINVAL);
	}
}

void yield_to_another_class_does_nothing(struct ktest *test)
{
	struct cpumask here;
	struct hog h = {};
	int cpu;

	migrate_disable();
	cpu = (int)smp_processor_id();
	mask_of(&here, (unsigned int)cpu);
	h.task = kthread_create(hog_fn, &h, "ktest_rt");
	KTEST_ASSERT_FALSE(test, IS_ERR(h.task));
	KTEST_ASSERT_EQ(test, set_cpus_allowed_ptr(h.task, &here), 0);
	sched_set_fifo_low(h.task);
	/* Queued behind us: no involuntary preemption lets it run before our next switch. */
	wake_up_process(h.task);
	KTEST_EXPECT_EQ(test, yield_to(h.task, true), 0);
	migrate_enable();
	kthread_stop(h.task);
}

void offline_rounds_under_load_lose_no_task(struct ktest *test)
{
	static struct hog hogs[6];
	int smt_before = atomic_read(&sched_smt_present);
	unsigned long seen[6];
	int rounds = 0;

	if (num_online_cpus() < 4)
		KTEST_SKIP(test, "needs four processors");
	for (auto &h : hogs) {
		h = (struct hog){};
		KTEST_ASSERT_TRUE(test, start_hog(&h, nullptr) != nullptr);
	}

	for (int i = 0; i < 200; i++) {
		unsigned int cpu = 1 + (unsigned int)(i % 3);

		if (cpu_down(cpu, CPUHP_OFFLINE) != 0)
			continue;
		for (auto &h : hogs)
			KTEST_EXPECT_NE(test, task_cpu(h.task), cpu);
		KTEST_ASSERT_EQ(test, cpu_up(cpu, CPUHP_ONLINE), 0);
		rounds++;
	}
	KTEST_EXPECT_EQ(test, rounds, 200);
	KTEST_EXPECT_EQ(test, atomic_read(&sched_smt_present), smt_before);
	KTEST_EXPECT_TRUE(test, cpumask_equal(cpu_active_mask, cpu_online_mask));

	/* Every thread still runs (the wait is only a safety net: a loaded host may run us slowly). */
	for (int i = 0; i < 6; i++)
		seen[i] = READ_ONCE(hogs[i].rounds);
	for (int i = 0; i < 6; i++) {
		for (int t = 0; t < 5000 && READ_ONCE(hogs[i].rounds) == seen[i]; t++)
			schedule_timeout_uninterruptible(1);
		KTEST_EXPECT_NE(test, READ_ONCE(hogs[i].rounds), seen[i]);
	}
	for (auto &h : hogs)
		kthread_stop(h.task);
}

const struct ktest_case placement_cases[] = {
	KTEST_CASE(running_thread_moves_off_its_cpu),
	KTEST_CASE(pinned_thread_moves_when_its_section_ends),
	KTEST_CASE(nested_sections_restore_the_count),
	KTEST_CASE(affinity_calls_refuse_what_they_must),
	KTEST_CASE(yield_to_another_class_does_nothing),
	KTEST_CASE(offline_rounds_under_load_lose_no_task),
	{},
};

} // namespace

KTEST_SUITE(sched_placement, placement_cases);
