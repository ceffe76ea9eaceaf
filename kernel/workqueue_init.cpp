/*
 * Work-queue start-up in two stages (pools and system queues early, the
 * first workers once kernel threads exist), the hot-plug callbacks that
 * bind and unbind per-CPU workers, freezing for system sleep, the state
 * dump of busy queues and pools, and running a function on one or every
 * CPU through a worker.
 */
#define pr_fmt(fmt) "workqueue: " fmt

#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/topology.h>

#include "workqueue_internal.h"

DEFINE_PER_CPU(struct worker_pool[NR_STD_WORKER_POOLS], cpu_worker_pools);
struct workqueue_attrs *unbound_std_wq_attrs[NR_STD_WORKER_POOLS];
struct workqueue_attrs *ordered_wq_attrs[NR_STD_WORKER_POOLS];
static bool wq_disable_numa;

__module_param_call("workqueue.", disable_numa, &param_ops_bool, &wq_disable_numa, 0444, -1, 0);

/* The watchdogs are touched while a long dump runs with interrupts off. */
extern void touch_nmi_watchdog(void) __weak;
extern void touch_softlockup_watchdog(void) __weak;

static void touch_watchdogs(void)
{
	if (touch_nmi_watchdog)
		touch_nmi_watchdog();
	if (touch_softlockup_watchdog)
		touch_softlockup_watchdog();
}

static int worker_pool_assign_id(struct worker_pool *pool)
{
	int ret = idr_alloc(&worker_pool_idr, pool, 0, (int)WORK_OFFQ_POOL_NONE, GFP_KERNEL);

	if (ret >= 0) {
		pool->id = ret;
		return 0;
	}
	return ret;
}

void __init workqueue_init_early(void)
{
	int std_nice[NR_STD_WORKER_POOLS] = { 0, HIGHPRI_NICE_LEVEL };
	unsigned int cpu;

	BUG_ON(!alloc_cpumask_var(&wq_unbound_cpumask, GFP_KERNEL));
	cpumask_copy(wq_unbound_cpumask, cpu_possible_mask);

	pwq_cache = kmem_cache_create("pool_workqueue", sizeof(struct pool_workqueue), alignof(struct pool_workqueue),
				      SLAB_PANIC, nullptr);
	BUG_ON(!pwq_cache);

	for_each_possible_cpu(cpu) {
		struct worker_pool *pool;
		int i = 0;

		for_each_cpu_worker_pool(pool, cpu) {
			BUG_ON(init_worker_pool(pool));
			pool->cpu = (int)cpu;
			cpumask_clear(pool->attrs->cpumask);
			cpumask_set_cpu(cpu, pool->attrs->cpumask);
			pool->attrs->nice = std_nice[i++];
			pool->node = cpu_to_node((int)cpu);
			mutex_lock(&wq_pool_mutex);
			BUG_ON(worker_pool_assign_id(pool));
			mutex_unlock(&wq_pool_mutex);
		}
	}

	for (int i = 0; i < NR_STD_WORKER_POOLS; i++) {
		struct workqueue_attrs *attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		unbound_std_wq_attrs[i] = attrs;

		BUG_ON(!(attrs = alloc_workqueue_attrs()));
		attrs->nice = std_nice[i];
		attrs->no_numa = true;
		ordered_wq_attrs[i] = attrs;
	}

	system_wq = alloc_workqueue("events", 0, 0);
	system_highpri_wq = alloc_workqueue("events_highpri", WQ_HIGHPRI, 0);
	system_long_wq = alloc_workqueue("events_long", 0, 0);
	system_unbound_wq = alloc_workqueue("events_unbound", WQ_UNBOUND, WQ_MAX_ACTIVE);
	system_freezable_wq = alloc_workqueue("events_freezable", WQ_FREEZABLE, 0);
	system_power_efficient_wq = alloc_workqueue("events_power_efficient", WQ_POWER_EFFICIENT, 0);
	system_freezable_power_efficient_wq =
		alloc_workqueue("events_freezable_power_efficient", WQ_FREEZABLE | WQ_POWER_EFFICIENT, 0);
	BUG_ON(!system_wq || !system_highpri_wq || !system_long_wq || !system_unbound_wq || !system_freezable_wq ||
	       !system_power_efficient_wq || !system_freezable_power_efficient_wq);
}

/* NUMA affinity stays off on a machine with one node, whatever the option says. */
static void __init wq_numa_init(void)
{
	unsigned int cpu;

	if (wq_nr_nodes() <= 1)
		return;
	if (wq_disable_numa) {
		pr_info("NUMA affinity support disabled\n");
		return;
	}
	for_each_possible_cpu(cpu) {
		if (WARN_ON(cpu_to_node((int)cpu) == NUMA_NO_NODE)) {
			pr_warn("NUMA node mapping not available for cpu%d, disabling NUMA support\n", cpu);
			return;
		}
	}
	/* Per-node unbound pool work queues are not kept: every node uses the default one. */
}

static void create_first_unbound_worker(struct worker_pool *pool, void *arg)
{
	BUG_ON(!create_worker(pool));
}

void __init workqueue_init(void)
{
	struct workqueue_struct *wq;
	struct worker_pool *pool;
	unsigned int cpu;

	wq_numa_init();

	mutex_lock(&wq_pool_mutex);
	for_each_possible_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu)
			pool->node = cpu_to_node((int)cpu);
	}
	list_for_each_entry(wq, &workqueues, list) {
		WARN(init_rescuer(wq), "workqueue: failed to create early rescuer for %s", wq->name);
	}
	mutex_unlock(&wq_pool_mutex);

	for_each_online_cpu(cpu) {
		for_each_cpu_worker_pool(pool, cpu) {
			pool->flags &= ~POOL_DISASSOCIATED;
			BUG_ON(!create_worker(pool));
		}
	}
	mutex_lock(&wq_pool_mutex);
	for_each_unbound_pool(create_first_unbound_worker, nullptr);
	mutex_unlock(&wq_pool_mutex);

	wq_online = true;
}

int workqueue_prepare_cpu(unsigned int cpu)
{
	struct worker_pool *pool;

	for_each_cpu_worker_pool(pool, cpu) {
		if (pool->nr_workers)
			continue;
		if (!create_worker(pool))
			return -ENOMEM;
	}
	return 0;
}

/* Binds the workers of a per-CPU pool whose CPU came back; attach mutex held. */
static void rebind_workers(struct worker_pool *pool)
{
	struct worker *worker;

	list_for_each_entry(worker, &pool->workers, node) {
		kthread_set_per_cpu(worker->task, pool->cpu);
		WARN_ON_ONCE(wq_set_cpus_allowed(worker->task, pool->attrs->cpumask) < 0);
	}

	raw_spin_lock_irq(&pool->lock);
	pool->flags &= ~POOL_DISASSOCIATED;
	list_for_each_entry(worker, &pool->workers, node) {
		unsigned int worker_flags = worker->flags;

		/* One store: the worker reads its flags without the lock. */
		if (WARN_ON_ONCE(!(worker_flags & WORKER_UNBOUND)))
			continue;
		worker_flags |= WORKER_REBOUND;
		worker_flags &= ~WORKER_UNBOUND;
		WRITE_ONCE(worker->flags, worker_flags);
	}
	raw_spin_unlock_irq(&pool->lock);
}

static void restore_unbound_workers_cpumask(struct worker_pool *pool, unsigned int cpu)
{
	static struct cpumask cpumask;
	struct worker *worker;

	if (!cpumask_test_cpu(cpu, pool->attrs->cpumask))
		return;
	cpumask_and(&cpumask, pool->attrs->cpumask, cpu_online_mask);
	list_for_each_entry(worker, &pool->workers, node)
		WARN_ON_ONCE(wq_set_cpus_allowed(worker->task, &cpumask) < 0);
}

struct online_arg {
	unsigned int cpu;
};

static void online_unbound_pool(struct worker_pool *pool, void *arg)
{
	mutex_lock(&wq_pool_attach_mutex);
	restore_unbound_workers_cpumask(pool, ((struct online_arg *)arg)->cpu);
	mutex_unlock(&wq_pool_attach_mutex);
}

int workqueue_online_cpu(unsigned int cpu)
{
	struct online_arg arg = { cpu };
	struct worker_pool *pool;

	mutex_lock(&wq_pool_mutex);
	for_each_cpu_worker_pool(pool, cpu) {
		mutex_lock(&wq_pool_attach_mutex);
		rebind_workers(pool);
		mutex_unlock(&wq_pool_attach_mutex);
	}
	for_each_unbound_pool(online_unbound_pool, &arg);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

/* Runs on the dying CPU: its pools' workers go on as unbound workers. */
static void unbind_workers(unsigned int cpu)
{
	struct worker_pool *pool;
	struct worker *worker;

	for_each_cpu_worker_pool(pool, cpu) {
		const struct cpumask *mask;

		mutex_lock(&wq_pool_attach_mutex);
		raw_spin_lock_irq(&pool->lock);
		list_for_each_entry(worker, &pool->workers, node)
			worker->flags |= WORKER_UNBOUND;
		pool->flags |= POOL_DISASSOCIATED;
		/* No concurrency management from here: every queued item keeps moving. */
		pool->nr_running = 0;
		wake_up_worker(pool);
		raw_spin_unlock_irq(&pool->lock);

		mask = cpumask_intersects(wq_unbound_cpumask, cpu_active_mask) ? wq_unbound_cpumask
										 : cpu_possible_mask;
		list_for_each_entry(worker, &pool->workers, node) {
			kthread_set_per_cpu(worker->task, -1);
			WARN_ON_ONCE(wq_set_cpus_allowed(worker->task, mask) < 0);
		}
		mutex_unlock(&wq_pool_attach_mutex);
	}
}

int workqueue_offline_cpu(unsigned int cpu)
{
	if (WARN_ON(cpu != (unsigned int)smp_processor_id()))
		return -1;
	unbind_workers(cpu);
	return 0;
}

/* Re-evaluates every pool work queue's limit after the freeze state changed; wq_pool_mutex held. */
static void adjust_all_max_active(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;

	list_for_each_entry(wq, &workqueues, list) {
		mutex_lock(&wq->mutex);
		for_each_pwq(pwq, wq)
			pwq_adjust_max_active(pwq);
		mutex_unlock(&wq->mutex);
	}
}

void freeze_workqueues_begin(void)
{
	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(workqueue_freezing);
	workqueue_freezing = true;
	adjust_all_max_active();
	mutex_unlock(&wq_pool_mutex);
}

bool freeze_workqueues_busy(void)
{
	struct workqueue_struct *wq;
	struct pool_workqueue *pwq;
	bool busy = false;

	mutex_lock(&wq_pool_mutex);
	WARN_ON_ONCE(!workqueue_freezing);
	list_for_each_entry(wq, &workqueues, list) {
		if (!(wq->flags & WQ_FREEZABLE))
			continue;
		rcu_read_lock();
		for_each_pwq(pwq, wq) {
			WARN_ON_ONCE(pwq->nr_active < 0);
			if (pwq->nr_active) {
				busy = true;
				break;
			}
		}
		rcu_read_unlock();
		if (busy)
			break;
	}
	mutex_unlock(&wq_pool_mutex);
	return busy;
}

void thaw_workqueues(void)
{
	mutex_lock(&wq_pool_mutex);
	if (workqueue_freezing) {
		workqueue_freezing = false;
		adjust_all_max_active();
	}
	mutex_unlock(&wq_pool_mutex);
}

/* State dumps: their lines carry no prefix of their own. */
static void pr_cont_pool_info(struct worker_pool *pool)
{
	pr_cont(" cpus=%*pbl", nr_cpu_ids, cpumask_bits(pool->attrs->cpumask));
	if (pool->node != NUMA_NO_NODE)
		pr_cont(" node=%d", pool->node);
	pr_cont(" flags=0x%x nice=%d", pool->flags, pool->attrs->nice);
}

static void pr_cont_work(bool comma, struct work_struct *work)
{
	if (work->func == wq_barrier_func) {
		struct wq_barrier *barr = container_of(work, struct wq_barrier, work);

		pr_cont("%s BAR(%d)", comma ? "," : "", barr->task->pid);
	} else {
		pr_cont("%s %ps", comma ? "," : "", (void *)work->func);
	}
}

/* One pool work queue; its pool lock is held. */
void show_pwq(struct pool_workqueue *pwq)
{
	struct worker_pool *pool = pwq->pool;
	struct work_struct *work;
	struct worker *worker;
	bool has_in_flight = false, has_pending = false;

	printk(KERN_INFO "  pwq %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" active=%d/%d refcnt=%d%s\n", pwq->nr_active, pwq->max_active, pwq->refcnt,
		!list_empty(&pwq->mayday_node) ? " MAYDAY" : "");

	for (unsigned int bkt = 0; bkt < ARRAY_SIZE(pool->busy_hash); bkt++) {
		hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
			if (worker->current_pwq == pwq) {
				has_in_flight = true;
				break;
			}
		}
	}
	if (has_in_flight) {
		bool comma = false;

		printk(KERN_INFO "    in-flight:");
		for (unsigned int bkt = 0; bkt < ARRAY_SIZE(pool->busy_hash); bkt++) {
			hlist_for_each_entry(worker, &pool->busy_hash[bkt], hentry) {
				if (worker->current_pwq != pwq)
					continue;
				pr_cont("%s %d%s:%ps", comma ? "," : "", worker->task->pid,
					worker->rescue_wq ? "(RESCUER)" : "", (void *)worker->current_func);
				list_for_each_entry(work, &worker->scheduled, entry)
					pr_cont_work(false, work);
				comma = true;
			}
		}
		pr_cont("\n");
	}

	list_for_each_entry(work, &pool->worklist, entry) {
		if (get_work_pwq(work) == pwq) {
			has_pending = true;
			break;
		}
	}
	if (has_pending) {
		bool comma = false;

		printk(KERN_INFO "    pending:");
		list_for_each_entry(work, &pool->worklist, entry) {
			if (get_work_pwq(work) != pwq)
				continue;
			pr_cont_work(comma, work);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}

	if (!list_empty(&pwq->inactive_works)) {
		bool comma = false;

		printk(KERN_INFO "    inactive:");
		list_for_each_entry(work, &pwq->inactive_works, entry) {
			pr_cont_work(comma, work);
			comma = !(work_data(work) & WORK_STRUCT_LINKED);
		}
		pr_cont("\n");
	}
}

void show_one_workqueue(struct workqueue_struct *wq)
{
	struct pool_workqueue *pwq;
	bool idle = true;
	unsigned long flags;

	for_each_pwq(pwq, wq) {
		if (pwq->nr_active || !list_empty(&pwq->inactive_works)) {
			idle = false;
			break;
		}
	}
	if (idle)
		return;

	printk(KERN_INFO "workqueue %s: flags=0x%x\n", wq->name, wq->flags);
	for_each_pwq(pwq, wq) {
		raw_spin_lock_irqsave(&pwq->pool->lock, flags);
		if (pwq->nr_active || !list_empty(&pwq->inactive_works))
			show_pwq(pwq);
		raw_spin_unlock_irqrestore(&pwq->pool->lock, flags);
		touch_watchdogs();
	}
}

static int show_one_worker_pool(int id, void *p, void *data)
{
	struct worker_pool *pool = (struct worker_pool *)p;
	struct worker *worker;
	bool first = true;
	unsigned long flags;
	unsigned long hung = 0;

	raw_spin_lock_irqsave(&pool->lock, flags);
	if (pool->nr_workers == pool->nr_idle)
		goto out;
	if (!list_empty(&pool->worklist))
		hung = jiffies_to_msecs(jiffies - pool->watchdog_ts) / 1000;

	printk(KERN_INFO "pool %d:", pool->id);
	pr_cont_pool_info(pool);
	pr_cont(" hung=%lus workers=%d", hung, pool->nr_workers);
	if (pool->manager)
		pr_cont(" manager: %d", pool->manager->task->pid);
	list_for_each_entry(worker, &pool->idle_list, entry) {
		pr_cont(" %s%d", first ? "idle: " : "", worker->task->pid);
		first = false;
	}
	pr_cont("\n");
out:
	raw_spin_unlock_irqrestore(&pool->lock, flags);
	touch_watchdogs();
	return 0;
}

void show_all_workqueues(void)
{
	struct workqueue_struct *wq;

	rcu_read_lock();
	printk(KERN_INFO "Showing busy workqueues and worker pools:\n");
	list_for_each_entry(wq, &workqueues, list)
		show_one_workqueue(wq);
	idr_for_each(&worker_pool_idr, show_one_worker_pool, nullptr);
	rcu_read_unlock();
}

struct work_for_cpu {
	struct work_struct work;
	long (*fn)(void *);
	void *arg;
	long ret;
};

static void work_for_cpu_fn(struct work_struct *work)
{
	struct work_for_cpu *wfc = container_of(work, struct work_for_cpu, work);

	wfc->ret = wfc->fn(wfc->arg);
}

long work_on_cpu_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	struct work_for_cpu wfc = { .fn = fn, .arg = arg };

	INIT_WORK(&wfc.work, work_for_cpu_fn);
	schedule_work_on(cpu, &wfc.work);
	flush_work(&wfc.work);
	return wfc.ret;
}

long work_on_cpu_safe_key(int cpu, long (*fn)(void *), void *arg, struct lock_class_key *key)
{
	long ret = -ENODEV;

	cpus_read_lock();
	if (cpu >= 0 && (unsigned int)cpu < nr_cpu_ids && cpu_online((unsigned int)cpu))
		ret = work_on_cpu_key(cpu, fn, arg, key);
	cpus_read_unlock();
	return ret;
}

int schedule_on_each_cpu(work_func_t func)
{
	struct work_struct *works;
	unsigned int cpu;

	works = alloc_percpu(struct work_struct);
	if (!works)
		return -ENOMEM;

	cpus_read_lock();
	for_each_online_cpu(cpu) {
		struct work_struct *work = per_cpu_ptr(works, cpu);

		INIT_WORK(work, func);
		schedule_work_on((int)cpu, work);
	}
	for_each_online_cpu(cpu)
		flush_work(per_cpu_ptr(works, cpu));
	cpus_read_unlock();
	free_percpu(works);
	return 0;
}
