/*
 * Per-CPU hot-plug threads on the running processor: a registered thread
 * is set up once and runs its rounds in its own "%u"-named thread on its
 * own processor; parking and unparking the processor's threads, as a
 * processor going down and coming back does, calls the park and unpark
 * hooks and holds work back meanwhile; a self-parking thread waits for
 * its owner; clean-up runs only for threads that were set up. Also the
 * boot processor's idle task and the life-or-death record's transitions.
 */
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/percpu.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/timer.h>

namespace {

DEFINE_PER_CPU(struct task_struct *, test_thread_store);

/* The hooks count only the threads of one processor: every other online one gets its thread too. */
struct hook_log {
	unsigned int cpu;
	int creates;
	bool parked_at_create;
	int setups;
	int parks;
	int unparks;
	int cleanups;
	bool cleanup_online;
	int runs;
	int pending;
	bool foreign_cpu;
	struct task_struct *ran_in;
	struct completion ran;
	struct completion set_up;
};

struct hook_log hooks;

struct task_struct *test_thread(void)
{
	return per_cpu(test_thread_store, hooks.cpu);
}

void t_create(unsigned int cpu)
{
	if (cpu != hooks.cpu)
		return;
	hooks.creates++;
	hooks.parked_at_create = READ_ONCE(per_cpu(test_thread_store, cpu)->__state) == TASK_PARKED;
}

void t_setup(unsigned int cpu)
{
	if (cpu != hooks.cpu)
		return;
	hooks.setups++;
	complete(&hooks.set_up);
}

void t_park(unsigned int cpu)
{
	if (cpu != hooks.cpu)
		return;
	hooks.parks++;
}

void t_unpark(unsigned int cpu)
{
	if (cpu != hooks.cpu)
		return;
	hooks.unparks++;
}

void t_cleanup(unsigned int cpu, bool online)
{
	if (cpu != hooks.cpu)
		return;
	hooks.cleanups++;
	hooks.cleanup_online = online;
}

int t_should_run(unsigned int cpu)
{
	return cpu == hooks.cpu && READ_ONCE(hooks.pending) > 0;
}

void t_fn(unsigned int cpu)
{
	WRITE_ONCE(hooks.pending, hooks.pending - 1);
	hooks.runs++;
	hooks.ran_in = get_current();
	if (cpu != (unsigned int)smp_processor_id())
		hooks.foreign_cpu = true;
	complete(&hooks.ran);
}

struct smp_hotplug_thread test_threads = {
	.store = &test_thread_store,
	.list = {},
	.thread_should_run = t_should_run,
	.thread_fn = t_fn,
	.create = t_create,
	.setup = t_setup,
	.cleanup = t_cleanup,
	.park = t_park,
	.unpark = t_unpark,
	.selfparking = false,
	.thread_comm = "smpbt/%u",
};

void reset_hooks(bool selfparking)
{
	memset(&hooks, 0, sizeof(hooks));
	hooks.cpu = (unsigned int)raw_smp_processor_id();
	init_completion(&hooks.ran);
	init_completion(&hooks.set_up);
	test_threads.selfparking = selfparking;
}

/* One round of work for the thread, waited for. */
void post_work_and_wait(void)
{
	WRITE_ONCE(hooks.pending, 1);
	wake_up_process(test_thread());
	wait_for_completion(&hooks.ran);
}

void thread_runs_rounds_on_its_cpu(struct ktest *test)
{
	reset_hooks(false);
	KTEST_ASSERT_EQ(test, smpboot_register_percpu_thread(&test_threads), 0);

	struct task_struct *tsk = test_thread();
	KTEST_ASSERT_NOT_NULL(test, tsk);
	char name[16];
	snprintf(name, sizeof(name), "smpbt/%u", hooks.cpu);
	KTEST_EXPECT_STREQ(test, tsk->comm, name);
	KTEST_EXPECT_TRUE(test, kthread_is_per_cpu(tsk));
	KTEST_EXPECT_EQ(test, hooks.creates, 1);
	KTEST_EXPECT_TRUE(test, hooks.parked_at_create);

	wait_for_completion(&hooks.set_up);
	post_work_and_wait();
	post_work_and_wait();
	KTEST_EXPECT_EQ(test, hooks.setups, 1);
	KTEST_EXPECT_EQ(test, hooks.runs, 2);
	KTEST_EXPECT_TRUE(test, hooks.ran_in == tsk);
	KTEST_EXPECT_FALSE(test, hooks.foreign_cpu);

	/* "threads:prepare" for a processor that has its thread changes nothing. */
	KTEST_EXPECT_EQ(test, smpboot_create_threads(hooks.cpu), 0);
	KTEST_EXPECT_TRUE(test, test_thread() == tsk);
	KTEST_EXPECT_EQ(test, hooks.creates, 1);

	smpboot_unregister_percpu_thread(&test_threads);
	KTEST_EXPECT_NULL(test, test_thread());
	KTEST_EXPECT_EQ(test, hooks.cleanups, 1);
	KTEST_EXPECT_TRUE(test, hooks.cleanup_online);
}

/* The processor going down parks its threads; coming back unparks them and held work runs. */
void park_and_unpark_across_cpu_down_up(struct ktest *test)
{
	reset_hooks(false);
	unsigned int cpu = hooks.cpu;

	KTEST_ASSERT_EQ(test, smpboot_register_percpu_thread(&test_threads), 0);
	wait_for_completion(&hooks.set_up);
	struct task_struct *tsk = test_thread();

	KTEST_EXPECT_EQ(test, smpboot_park_threads(cpu), 0);
	KTEST_EXPECT_EQ(test, hooks.parks, 1);
	KTEST_EXPECT_EQ(test, READ_ONCE(tsk->__state), (unsigned int)TASK_PARKED);

	/*
	 * An ordinary wake-up does not end a parked sleep: the work waits.
	 * (No sleeping here: every thread of this processor is parked,
	 * ksoftirqd too, which may be what runs the timers.)
	 */
	WRITE_ONCE(hooks.pending, 1);
	KTEST_EXPECT_EQ(test, wake_up_process(tsk), 0);
	KTEST_EXPECT_EQ(test, READ_ONCE(tsk->__state), (unsigned int)TASK_PARKED);
	KTEST_EXPECT_EQ(test, hooks.runs, 0);

	KTEST_EXPECT_EQ(test, smpboot_unpark_threads(cpu), 0);
	wait_for_completion(&hooks.ran);
	KTEST_EXPECT_EQ(test, hooks.unparks, 1);
	KTEST_EXPECT_EQ(test, hooks.runs, 1);
	KTEST_EXPECT_EQ(test, hooks.setups, 1);
	KTEST_EXPECT_TRUE(test, hooks.ran_in == tsk);

	/* Parked again, then unregistered: a parked thread is stopped too. */
	KTEST_EXPECT_EQ(test, smpboot_park_threads(cpu), 0);
	KTEST_EXPECT_EQ(test, hooks.parks, 2);
	smpboot_unregister_percpu_thread(&test_threads);
	KTEST_EXPECT_NULL(test, test_thread());
	KTEST_EXPECT_EQ(test, hooks.cleanups, 1);
	/* The processor "comes back" for everyone else's threads. */
	(void)smpboot_unpark_threads(cpu);
}

/* A self-parking thread stays parked until its owner unparks it, also across park walks. */
void selfparking_thread_waits_for_its_owner(struct ktest *test)
{
	reset_hooks(true);
	unsigned int cpu = hooks.cpu;

	KTEST_ASSERT_EQ(test, smpboot_register_percpu_thread(&test_threads), 0);
	struct task_struct *tsk = test_thread();
	KTEST_ASSERT_NOT_NULL(test, tsk);
	KTEST_EXPECT_EQ(test, smpboot_unpark_threads(cpu), 0);
	schedule_timeout_uninterruptible(2);
	KTEST_EXPECT_EQ(test, READ_ONCE(tsk->__state), (unsigned int)TASK_PARKED);
	KTEST_EXPECT_EQ(test, hooks.setups, 0);

	/* Stopped before it was ever set up: no clean-up. */
	smpboot_unregister_percpu_thread(&test_threads);
	KTEST_EXPECT_EQ(test, hooks.cleanups, 0);
	KTEST_EXPECT_NULL(test, test_thread());

	reset_hooks(true);
	KTEST_ASSERT_EQ(test, smpboot_register_percpu_thread(&test_threads), 0);
	kthread_unpark(test_thread());
	wait_for_completion(&hooks.set_up);
	post_work_and_wait();
	KTEST_EXPECT_EQ(test, hooks.runs, 1);
	/* The park walk leaves it to its owner. */
	KTEST_EXPECT_EQ(test, smpboot_park_threads(cpu), 0);
	KTEST_EXPECT_EQ(test, hooks.parks, 0);
	(void)smpboot_unpark_threads(cpu);
	smpboot_unregister_percpu_thread(&test_threads);
	KTEST_EXPECT_EQ(test, hooks.cleanups, 1);
	test_threads.selfparking = false;
}

/*
 * A processor that is not up: registration gives it no thread; its
 * "threads:prepare" creates one, parked (it runs elsewhere to park); the
 * unregistration stops it there.
 */
void offline_cpu_gets_its_thread_at_prepare(struct ktest *test)
{
	unsigned int cpu, offline = nr_cpu_ids;

	for_each_possible_cpu(cpu) {
		if (!cpu_online(cpu)) {
			offline = cpu;
			break;
		}
	}
	if (offline >= nr_cpu_ids)
		KTEST_SKIP(test, "every possible processor is online");
	if (per_cpu_ptr(&test_thread_store, offline) == this_cpu_ptr(&test_thread_store))
		KTEST_SKIP(test, "the offline processor has no per-CPU area of its own yet");

	reset_hooks(false);
	KTEST_ASSERT_EQ(test, smpboot_register_percpu_thread(&test_threads), 0);
	KTEST_EXPECT_NULL(test, per_cpu(test_thread_store, offline));
	KTEST_ASSERT_EQ(test, smpboot_create_threads(offline), 0);
	struct task_struct *tsk = per_cpu(test_thread_store, offline);
	KTEST_ASSERT_NOT_NULL(test, tsk);
	KTEST_EXPECT_EQ(test, READ_ONCE(tsk->__state), (unsigned int)TASK_PARKED);
	KTEST_EXPECT_EQ(test, hooks.creates, 2);
	wait_for_completion(&hooks.set_up);
	smpboot_unregister_percpu_thread(&test_threads);
	KTEST_EXPECT_NULL(test, per_cpu(test_thread_store, offline));
	/* Only the online processor's thread was ever set up. */
	KTEST_EXPECT_EQ(test, hooks.setups, 1);
	KTEST_EXPECT_EQ(test, hooks.cleanups, 1);
}

void boot_cpu_idle_task(struct ktest *test)
{
	unsigned int cpu = (unsigned int)smp_processor_id();
	struct task_struct *idle = idle_thread_get(cpu);

	KTEST_ASSERT_FALSE(test, IS_ERR(idle));
	KTEST_EXPECT_TRUE(test, is_idle_task(idle));
	KTEST_EXPECT_EQ(test, idle->pid, 0);
	/* Start-up's pass finds the boot processor served and forks one for every other. */
	idle_threads_init();
	KTEST_EXPECT_TRUE(test, idle_thread_get(cpu) == idle);

	unsigned int other;
	for_each_possible_cpu(other) {
		if (other == cpu || per_cpu_ptr(&test_thread_store, other) == this_cpu_ptr(&test_thread_store))
			continue;
		struct task_struct *t = idle_thread_get(other);
		char name[TASK_COMM_LEN];
		KTEST_ASSERT_FALSE(test, IS_ERR(t));
		KTEST_EXPECT_TRUE(test, is_idle_task(t));
		KTEST_EXPECT_EQ(test, t->pid, 0);
		KTEST_EXPECT_EQ(test, task_cpu(t), other);
		KTEST_EXPECT_EQ(test, cpumask_weight(&t->cpus_mask), 1u);
		KTEST_EXPECT_TRUE(test, cpumask_test_cpu(other, &t->cpus_mask));
		snprintf(name, sizeof(name), "swapper/%u", other);
		KTEST_EXPECT_STREQ(test, t->comm, name);
	}
}

/* The life-or-death record through a clean death, a late one and a restart, on this processor's record. */
void life_or_death_transitions(struct ktest *test)
{
	int cpu = smp_processor_id();
	int saved = cpu_report_state(cpu);

	cpu_set_state_online(cpu);
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), (int)CPU_ONLINE);
	KTEST_EXPECT_EQ(test, cpu_check_up_prepare(cpu), -EIO);

	/* Died in time; the waiter does not wait. */
	KTEST_EXPECT_TRUE(test, cpu_report_death());
	KTEST_EXPECT_TRUE(test, cpu_wait_death((unsigned int)cpu, 1));
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), (int)CPU_POST_DEAD);
	KTEST_EXPECT_EQ(test, cpu_check_up_prepare(cpu), 0);
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), (int)CPU_UP_PREPARE);
	/* A start that timed out may be tried again. */
	KTEST_EXPECT_EQ(test, cpu_check_up_prepare(cpu), 0);

	/* Did not die in time: broken until it reports, then late. */
	cpu_set_state_online(cpu);
	KTEST_EXPECT_FALSE(test, cpu_wait_death((unsigned int)cpu, 0));
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), (int)CPU_BROKEN);
	KTEST_EXPECT_EQ(test, cpu_check_up_prepare(cpu), -EAGAIN);
	KTEST_EXPECT_FALSE(test, cpu_report_death());
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), (int)CPU_DEAD_FROZEN);
	KTEST_EXPECT_EQ(test, cpu_check_up_prepare(cpu), -EBUSY);

	/* Back to what it was. */
	cpu_set_state_online(cpu);
	if (saved != CPU_ONLINE) {
		(void)cpu_report_death();
		(void)cpu_wait_death((unsigned int)cpu, 1);
	}
	KTEST_EXPECT_EQ(test, cpu_report_state(cpu), saved);
}

const struct ktest_case smpboot_cases[] = {
	KTEST_CASE(thread_runs_rounds_on_its_cpu),
	KTEST_CASE(park_and_unpark_across_cpu_down_up),
	KTEST_CASE(selfparking_thread_waits_for_its_owner),
	KTEST_CASE(offline_cpu_gets_its_thread_at_prepare),
	KTEST_CASE(boot_cpu_idle_task),
	KTEST_CASE(life_or_death_transitions),
	{},
};

} // namespace

KTEST_SUITE(smpboot, smpboot_cases);
