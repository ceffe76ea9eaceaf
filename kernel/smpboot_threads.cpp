/*
 * Per-CPU threads that follow their processor through hot-plug: one
 * kernel thread per online processor and registered description, created
 * parked before the processor starts ("threads:prepare"), unparked once
 * it is online and parked again while it is away
 * ("smpboot/threads:online"), all running one common loop. Also the idle
 * task of every processor, forked at start-up for the secondary ones.
 */
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/list.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/topology.h>

/* Idle tasks. */

static DEFINE_PER_CPU(struct task_struct *, idle_threads);

struct task_struct *idle_thread_get(unsigned int cpu)
{
	struct task_struct *tsk = per_cpu(idle_threads, cpu);

	if (!tsk)
		return (struct task_struct *)ERR_PTR(-ENOMEM);
	return tsk;
}

/* The scheduler's start-up: the boot task is the boot processor's idle task. */
void idle_thread_set_boot_cpu(void)
{
	per_cpu(idle_threads, smp_processor_id()) = get_current();
}

/*
 * Start-up, before the other processors come up: an idle task for every
 * possible processor that has none. A processor left without one cannot
 * be started (its bring-up fails with -ENOMEM); the boot goes on.
 */
void idle_threads_init(void)
{
	unsigned int cpu, boot_cpu = (unsigned int)smp_processor_id();

	for_each_possible_cpu(cpu) {
		struct task_struct *tsk;

		if (cpu == boot_cpu || per_cpu(idle_threads, cpu))
			continue;
		tsk = fork_idle((int)cpu);
		if (IS_ERR(tsk)) {
			pr_err("SMP: fork_idle() failed for CPU %u\n", cpu);
			continue;
		}
		per_cpu(idle_threads, cpu) = tsk;
	}
}

/* Per-CPU hot-plug threads. */

enum {
	HP_THREAD_NONE = 0,
	HP_THREAD_ACTIVE = 1,
	HP_THREAD_PARKED = 2,
};

/* One thread's own record; the thread frees it when it stops. */
struct smpboot_thread_data {
	unsigned int cpu;
	unsigned int status;
	struct smp_hotplug_thread *ht;
};

/* Registered descriptions, newest first. */
static LIST_HEAD(hotplug_threads);
static DEFINE_MUTEX(smpboot_threads_lock);

static struct task_struct *hotplug_thread_of(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	return *per_cpu_ptr(ht->store, cpu);
}

/* A per-CPU thread found elsewhere than its own processor is beyond repair. */
static void check_own_cpu(struct smpboot_thread_data *td)
{
	BUG_ON(td->cpu != (unsigned int)smp_processor_id());
}

/*
 * The loop every per-CPU hot-plug thread runs: set up once, then rounds
 * of work while there is some, with the park and unpark hooks around each
 * time the processor goes away, and the clean-up hook when stopped (only
 * if it was ever set up).
 */
static int smpboot_thread_fn(void *data)
{
	struct smpboot_thread_data *td = (struct smpboot_thread_data *)data;
	struct smp_hotplug_thread *ht = td->ht;

	for (;;) {
		set_current_state(TASK_INTERRUPTIBLE);
		preempt_disable();
		if (kthread_should_stop()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->cleanup && td->status != HP_THREAD_NONE)
				ht->cleanup(td->cpu, cpu_online(td->cpu));
			kfree(td);
			return 0;
		}

		if (kthread_should_park()) {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->park && td->status == HP_THREAD_ACTIVE) {
				check_own_cpu(td);
				ht->park(td->cpu);
				td->status = HP_THREAD_PARKED;
			}
			kthread_parkme();
			/* The wake-up may be a stop request: look again. */
			continue;
		}

		check_own_cpu(td);

		switch (td->status) {
		case HP_THREAD_NONE:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->setup)
				ht->setup(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		case HP_THREAD_PARKED:
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			if (ht->unpark)
				ht->unpark(td->cpu);
			td->status = HP_THREAD_ACTIVE;
			continue;
		}

		if (!ht->thread_should_run(td->cpu)) {
			preempt_enable();
			schedule();
		} else {
			__set_current_state(TASK_RUNNING);
			preempt_enable();
			ht->thread_fn(td->cpu);
		}
	}
}

/*
 * Creates cpu's thread of ht, parked, unless it has one already. The
 * create hook runs once the thread is really off the processor. May
 * sleep; smpboot_threads_lock held.
 */
static int __smpboot_create_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = hotplug_thread_of(ht, cpu);
	struct smpboot_thread_data *td;

	if (tsk)
		return 0;

	td = (struct smpboot_thread_data *)kzalloc_node(sizeof(*td), GFP_KERNEL, cpu_to_node((int)cpu));
	if (!td)
		return -ENOMEM;
	td->cpu = cpu;
	td->ht = ht;

	tsk = kthread_create_on_cpu(smpboot_thread_fn, td, cpu, ht->thread_comm);
	if (IS_ERR(tsk)) {
		kfree(td);
		return (int)PTR_ERR(tsk);
	}
	kthread_set_per_cpu(tsk, (int)cpu);
	/* Parked before it ever runs: it starts when its processor is online. */
	kthread_park(tsk);
	get_task_struct(tsk);
	*per_cpu_ptr(ht->store, cpu) = tsk;
	if (ht->create) {
		/* The hook may rely on the thread being off the processor. */
		if (!wait_task_inactive(tsk, TASK_PARKED))
			WARN_ON(1);
		else
			ht->create(cpu);
	}
	return 0;
}

/* "threads:prepare": cpu's thread of every description, in list order. */
int smpboot_create_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;
	int ret = 0;

	mutex_guard g(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list) {
		ret = __smpboot_create_thread(cur, cpu);
		if (ret)
			break;
	}
	return ret;
}

static void smpboot_unpark_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = hotplug_thread_of(ht, cpu);

	if (!ht->selfparking)
		kthread_unpark(tsk);
}

/* "smpboot/threads:online", going up. */
int smpboot_unpark_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_guard g(&smpboot_threads_lock);
	list_for_each_entry(cur, &hotplug_threads, list)
		smpboot_unpark_thread(cur, cpu);
	return 0;
}

static void smpboot_park_thread(struct smp_hotplug_thread *ht, unsigned int cpu)
{
	struct task_struct *tsk = hotplug_thread_of(ht, cpu);

	if (tsk && !ht->selfparking)
		kthread_park(tsk);
}

/* "smpboot/threads:online", going down: the reverse order of unparking. */
int smpboot_park_threads(unsigned int cpu)
{
	struct smp_hotplug_thread *cur;

	mutex_guard g(&smpboot_threads_lock);
	list_for_each_entry_reverse(cur, &hotplug_threads, list)
		smpboot_park_thread(cur, cpu);
	return 0;
}

/* Stops ht's thread on every possible processor, the parked ones of offline processors too. */
static void smpboot_destroy_threads(struct smp_hotplug_thread *ht)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct task_struct *tsk = hotplug_thread_of(ht, cpu);

		if (tsk) {
			kthread_stop(tsk);
			put_task_struct(tsk);
			*per_cpu_ptr(ht->store, cpu) = nullptr;
		}
	}
}

/*
 * Registers a per-CPU thread: one is created for every online processor
 * and, unless the owner parks and unparks them itself, started at once.
 * On failure no thread of plug_thread is left. May sleep.
 */
int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	unsigned int cpu;
	int ret = 0;

	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	for_each_online_cpu(cpu) {
		ret = __smpboot_create_thread(plug_thread, cpu);
		if (ret) {
			smpboot_destroy_threads(plug_thread);
			goto out;
		}
		smpboot_unpark_thread(plug_thread, cpu);
	}
	list_add(&plug_thread->list, &hotplug_threads);
out:
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
	return ret;
}

/* Stops every thread of plug_thread and forgets it. May sleep. */
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread)
{
	cpus_read_lock();
	mutex_lock(&smpboot_threads_lock);
	list_del(&plug_thread->list);
	smpboot_destroy_threads(plug_thread);
	mutex_unlock(&smpboot_threads_lock);
	cpus_read_unlock();
}
