/*
 * Cross-processor function calls. Each processor owns a lock-free queue of
 * call records that any processor pushes to and only the owner drains; a
 * record's lock flag is the only ownership rule: the sender owns it until
 * the receiver unlocks it. Only the push that finds a queue empty raises
 * the function-call interrupt, which drains everything queued meanwhile.
 * The same queue carries interrupt work and remote wake-ups.
 *
 * Also here: the number of processor ids, the boot options that bound how
 * many processors come up, and bringing the secondary processors up.
 */
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/topology.h>

#ifdef VATOK_HOST
/* Host test programs keep no interrupt state to check. */
static bool irqs_off_after_early_boot(void)
{
	return false;
}
#else
#include <asm/irqflags.h>

/*
 * Waiting with interrupts off can deadlock against a processor waiting for
 * this one; during early start-up, with one processor, it cannot.
 */
static bool irqs_off_after_early_boot(void)
{
	return irqs_disabled() && !early_boot_irqs_disabled;
}
#endif

/* Services of other subsystems; skipped until the image has them. */
extern void send_call_function_single_ipi(int cpu) __weak;
extern void arch_send_call_function_single_ipi(unsigned int cpu) __weak;
extern void arch_send_call_function_ipi_mask(const struct cpumask *mask) __weak;
extern void irq_work_single(void *arg) __weak;
extern void irq_work_run(void) __weak;
extern void sched_ttwu_pending(void *arg) __weak;
extern void do_softirq(void) __weak;
extern unsigned int local_softirq_pending_mask(void) __weak;
extern void wake_up_if_idle(int cpu) __weak;
extern void arch_disable_smp_support(void) __weak;
extern void smp_cpus_done(unsigned int max_cpus) __weak;
extern void idle_threads_init(void) __weak;
extern void cpuhp_threads_init(void) __weak;

unsigned int nr_cpu_ids = NR_CPUS;
unsigned int setup_max_cpus = NR_CPUS;

struct cfd_percpu {
	call_single_data_t csd;
} __aligned(32);

struct call_function_data {
	struct cfd_percpu *pcpu;
	struct cpumask *cpumask;
	struct cpumask *cpumask_ipi;
};

static DEFINE_PER_CPU(struct llist_head, call_single_queue);
static DEFINE_PER_CPU(call_single_data_t, csd_data);
static DEFINE_PER_CPU(struct call_function_data, cfd_data);

static bool offline_ipi_warned;

#define CSD_TYPE(_csd) ((_csd)->node.u_flags & CSD_FLAG_TYPE_MASK)

static unsigned int csd_flags(call_single_data_t *csd)
{
	return smp_load_acquire(&csd->node.u_flags);
}

/* Waits until the record's previous use is consumed. */
static void csd_lock_wait(call_single_data_t *csd)
{
	while (csd_flags(csd) & CSD_FLAG_LOCK)
		cpu_relax();
}

static void csd_lock(call_single_data_t *csd)
{
	csd_lock_wait(csd);
	csd->node.u_flags |= CSD_FLAG_LOCK;
	/* The lock is taken before the record's fields are rewritten. */
	smp_wmb();
}

static void csd_unlock(call_single_data_t *csd)
{
	WARN_ON(!(csd->node.u_flags & CSD_FLAG_LOCK));
	/* Everything the function did is visible before the record is free. */
	smp_store_release(&csd->node.u_flags, 0);
}

static void send_single_ipi(int cpu)
{
	if (send_call_function_single_ipi)
		send_call_function_single_ipi(cpu);
	else if (arch_send_call_function_single_ipi)
		arch_send_call_function_single_ipi(cpu);
}

void __smp_call_single_queue(int cpu, struct llist_node *node)
{
	/* A queue that was not empty has an interrupt pending that drains this too. */
	if (llist_add(node, per_cpu_ptr(&call_single_queue, cpu)))
		send_single_ipi(cpu);
}

static int generic_exec_single(int cpu, call_single_data_t *csd)
{
	if (cpu == smp_processor_id()) {
		smp_call_func_t func = csd->func;
		void *info = csd->info;
		unsigned long flags;

		/* Nobody else sees the record: free it before the call. */
		csd_unlock(csd);
		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
		return 0;
	}

	if ((unsigned int)cpu >= nr_cpu_ids || !cpu_online(cpu)) {
		csd_unlock(csd);
		return -ENXIO;
	}

	__smp_call_single_queue(cpu, &csd->node.llist);
	return 0;
}

/*
 * Runs func(info) on cpu in interrupt context; with wait, returns after it
 * ran. Must not be called with interrupts off (the target may be waiting
 * for this processor the same way).
 */
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait)
{
	call_single_data_t csd_stack = { .node = { .llist = { nullptr }, .u_flags = CSD_FLAG_LOCK | CSD_TYPE_SYNC,
						   .src = 0, .dst = 0 },
					 .func = nullptr, .info = nullptr };
	call_single_data_t *csd;
	int err;

	preempt_disable();
	WARN_ON_ONCE(cpu_online(smp_processor_id()) && irqs_off_after_early_boot() && !oops_in_progress);
	WARN_ON_ONCE(in_interrupt());

	csd = &csd_stack;
	if (!wait) {
		csd = this_cpu_ptr(&csd_data);
		csd_lock(csd);
	}
	csd->func = func;
	csd->info = info;

	err = generic_exec_single(cpu, csd);
	if (wait)
		csd_lock_wait(csd);
	preempt_enable();
	return err;
}

/*
 * Queues the caller's record on cpu without waiting. The function may queue
 * its own record again: the record is free before the function runs.
 */
int smp_call_function_single_async(int cpu, call_single_data_t *csd)
{
	int err;

	preempt_disable();
	if (csd_flags(csd) & CSD_FLAG_LOCK) {
		err = -EBUSY;
		goto out;
	}
	csd->node.u_flags = CSD_FLAG_LOCK;
	smp_wmb();
	err = generic_exec_single(cpu, csd);
out:
	preempt_enable();
	return err;
}

int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait)
{
	unsigned int cpu;
	int ret;

	preempt_disable();
	cpu = smp_processor_id();
	if (!cpumask_test_cpu(cpu, mask)) {
		int node = cpu_to_node(cpu);
		unsigned int c;

		cpu = nr_cpu_ids;
		for_each_cpu_and(c, mask, cpu_online_mask) {
			if (cpu_to_node(c) == node) {
				cpu = c;
				break;
			}
		}
		if (cpu >= nr_cpu_ids)
			cpu = cpumask_any_and(mask, cpu_online_mask);
	}
	ret = smp_call_function_single(cpu, func, info, wait);
	preempt_enable();
	return ret;
}

void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
				 unsigned int scf_flags, smp_cond_func_t cond_func)
{
	int cpu, this_cpu = smp_processor_id();
	bool wait = scf_flags & SCF_WAIT;
	struct call_function_data *cfd = this_cpu_ptr(&cfd_data);
	bool run_remote = false, run_local = false;
	int nr_cpus = 0, last_cpu = -1;
	unsigned int c;

	WARN_ON_ONCE(in_interrupt());

	if ((scf_flags & SCF_RUN_LOCAL) && cpumask_test_cpu(this_cpu, mask))
		run_local = true;

	for_each_cpu_and(c, mask, cpu_online_mask) {
		if ((int)c != this_cpu) {
			run_remote = true;
			break;
		}
	}

	if (run_remote && cfd->pcpu) {
		cpumask_and(cfd->cpumask, mask, cpu_online_mask);
		__cpumask_clear_cpu(this_cpu, cfd->cpumask);
		cpumask_clear(cfd->cpumask_ipi);

		for_each_cpu(c, cfd->cpumask) {
			call_single_data_t *csd = &cfd->pcpu[c].csd;

			cpu = c;
			if (cond_func && !cond_func(cpu, info))
				continue;
			csd_lock(csd);
			if (wait)
				csd->node.u_flags |= CSD_TYPE_SYNC;
			csd->func = func;
			csd->info = info;
			if (llist_add(&csd->node.llist, per_cpu_ptr(&call_single_queue, cpu))) {
				__cpumask_set_cpu(cpu, cfd->cpumask_ipi);
				nr_cpus++;
				last_cpu = cpu;
			}
		}

		/* One interrupt per target whose queue was empty, as one mask send. */
		if (nr_cpus == 1)
			send_single_ipi(last_cpu);
		else if (nr_cpus > 1 && arch_send_call_function_ipi_mask)
			arch_send_call_function_ipi_mask(cfd->cpumask_ipi);
	}

	if (run_local && (!cond_func || cond_func(this_cpu, info))) {
		unsigned long flags;

		local_irq_save(flags);
		func(info);
		local_irq_restore(flags);
	}

	if (run_remote && wait && cfd->pcpu) {
		for_each_cpu(c, cfd->cpumask)
			csd_lock_wait(&cfd->pcpu[c].csd);
	}
}

void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait)
{
	smp_call_function_many_cond(mask, func, info, wait ? SCF_WAIT : 0, nullptr);
}

void smp_call_function(smp_call_func_t func, void *info, int wait)
{
	preempt_disable();
	smp_call_function_many(cpu_online_mask, func, info, wait);
	preempt_enable();
}

void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask)
{
	unsigned int scf_flags = SCF_RUN_LOCAL;

	if (wait)
		scf_flags |= SCF_WAIT;
	preempt_disable();
	smp_call_function_many_cond(mask, func, info, scf_flags, cond_func);
	preempt_enable();
}

static void do_nothing(void *unused)
{
}

/* On return every other online processor has taken an interrupt after the barrier. */
void kick_all_cpus_sync(void)
{
	smp_mb();
	smp_call_function(do_nothing, nullptr, 1);
}

void wake_up_all_idle_cpus(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		preempt_disable();
		if ((int)cpu != smp_processor_id() && cpu_online(cpu) && wake_up_if_idle)
			wake_up_if_idle(cpu);
		preempt_enable();
	}
}

static void report_offline_request(call_single_data_t *csd)
{
	switch (CSD_TYPE(csd)) {
	case CSD_TYPE_ASYNC:
	case CSD_TYPE_SYNC:
	case CSD_TYPE_IRQ_WORK:
		pr_warn("smp: IPI callback %pS sent to offline CPU\n", csd->func);
		break;
	case CSD_TYPE_TTWU:
		pr_warn("smp: IPI task-wakeup sent to offline CPU\n");
		break;
	default:
		pr_warn("smp: IPI callback, unknown type %d, sent to offline CPU\n", CSD_TYPE(csd));
		break;
	}
}

/*
 * Runs this processor's queued requests, oldest first: waiters' requests
 * before fire-and-forget ones. Interrupts off.
 */
static void __flush_smp_call_function_queue(bool warn_cpu_offline)
{
	struct llist_head *head = this_cpu_ptr(&call_single_queue);
	struct llist_node *entry, *prev, *next;
	call_single_data_t *csd, *csd_next;

	entry = llist_del_all(head);
	entry = llist_reverse_order(entry);

	if (warn_cpu_offline && !cpu_online(smp_processor_id()) && entry && !offline_ipi_warned) {
		offline_ipi_warned = true;
		WARN(1, "IPI on offline CPU %d\n", smp_processor_id());
		for (struct llist_node *n = entry; n; n = n->next)
			report_offline_request(container_of(n, call_single_data_t, node.llist));
	}

	/* Synchronous requests first: their senders are spinning. */
	prev = nullptr;
	for (struct llist_node *n = entry; n; n = next) {
		next = n->next;
		csd = container_of(n, call_single_data_t, node.llist);
		if (CSD_TYPE(csd) == CSD_TYPE_SYNC) {
			if (prev)
				prev->next = next;
			else
				entry = next;
			csd->func(csd->info);
			csd_unlock(csd);
		} else {
			prev = n;
		}
	}
	if (!entry)
		return;

	/* Then the rest; remote wake-ups stay in the list for the scheduler. */
	prev = nullptr;
	for (struct llist_node *n = entry; n; n = next) {
		next = n->next;
		csd_next = container_of(n, call_single_data_t, node.llist);
		csd = csd_next;
		unsigned int type = CSD_TYPE(csd);

		if (type == CSD_TYPE_TTWU) {
			prev = n;
			continue;
		}
		if (prev)
			prev->next = next;
		else
			entry = next;

		if (type == CSD_TYPE_ASYNC) {
			smp_call_func_t func = csd->func;
			void *info = csd->info;

			csd_unlock(csd);
			func(info);
		} else if (type == CSD_TYPE_IRQ_WORK && irq_work_single) {
			irq_work_single(csd);
		}
	}
	if (entry && sched_ttwu_pending)
		sched_ttwu_pending(entry);
}

/* Body of the function-call interrupt handler. */
void generic_smp_call_function_single_interrupt(void)
{
	__flush_smp_call_function_queue(true);
}

/* Runs pending requests outside the interrupt (idle loop, task migration). */
void flush_smp_call_function_queue(void)
{
	unsigned long flags;

	if (llist_empty(this_cpu_ptr(&call_single_queue)))
		return;
	local_irq_save(flags);
	__flush_smp_call_function_queue(true);
	if (do_softirq)
		do_softirq();
	local_irq_restore(flags);
}

/* Hot-plug callbacks. */

int smpcfd_prepare_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);
	int node = cpu_to_node(cpu);

	if (cfd->pcpu)
		return 0;
	cfd->cpumask = (struct cpumask *)kzalloc_node(cpumask_size(), GFP_KERNEL, node);
	cfd->cpumask_ipi = (struct cpumask *)kzalloc_node(cpumask_size(), GFP_KERNEL, node);
	/* This processor's records, one per target. */
	cfd->pcpu = (struct cfd_percpu *)kzalloc_node(nr_cpu_ids * sizeof(struct cfd_percpu), GFP_KERNEL, node);
	if (!cfd->cpumask || !cfd->cpumask_ipi || !cfd->pcpu) {
		smpcfd_dead_cpu(cpu);
		return -ENOMEM;
	}
	return 0;
}

int smpcfd_dead_cpu(unsigned int cpu)
{
	struct call_function_data *cfd = per_cpu_ptr(&cfd_data, cpu);

	kfree(cfd->cpumask);
	kfree(cfd->cpumask_ipi);
	kfree(cfd->pcpu);
	cfd->cpumask = cfd->cpumask_ipi = nullptr;
	cfd->pcpu = nullptr;
	return 0;
}

/* On the dying processor inside stop-machine: it never leaves with requests queued. */
int smpcfd_dying_cpu(unsigned int cpu)
{
	__flush_smp_call_function_queue(false);
	if (irq_work_run)
		irq_work_run();
	return 0;
}

void call_function_init(void)
{
	unsigned int i;

	for_each_possible_cpu(i)
		init_llist_head(per_cpu_ptr(&call_single_queue, i));
	smpcfd_prepare_cpu(smp_processor_id());
}

/* Boot options. */

static int __init nosmp(char *str)
{
	setup_max_cpus = 0;
	if (arch_disable_smp_support)
		arch_disable_smp_support();
	return 0;
}
early_param("nosmp", nosmp);

static int __init nrcpus(char *str)
{
	unsigned int nr_cpus;

	if (str && !kstrtouint(str, 0, &nr_cpus) && nr_cpus > 0 && nr_cpus < nr_cpu_ids)
		nr_cpu_ids = nr_cpus;
	else
		pr_warn("nr_cpus=%s: not a count from 1 to %u, ignored\n", str ? str : "", nr_cpu_ids - 1);
	return 0;
}
early_param("nr_cpus", nrcpus);

static int __init maxcpus(char *str)
{
	if (str)
		(void)kstrtouint(str, 0, &setup_max_cpus);
	if (setup_max_cpus == 0 && arch_disable_smp_support)
		arch_disable_smp_support();
	return 0;
}
early_param("maxcpus", maxcpus);

void setup_nr_cpu_ids(void)
{
	nr_cpu_ids = find_last_bit(cpumask_bits(cpu_possible_mask), NR_CPUS) + 1;
}

/* Memory nodes with an online processor. */
static int online_cpu_nodes(void)
{
	unsigned int cpu, other;
	int nodes = 0;

	for_each_online_cpu(cpu) {
		bool seen = false;

		for_each_online_cpu(other) {
			if (other >= cpu)
				break;
			if (cpu_to_node(other) == cpu_to_node(cpu)) {
				seen = true;
				break;
			}
		}
		nodes += !seen;
	}
	return nodes;
}

/* Brings the secondary processors up at boot. */
void smp_init(void)
{
	int num_nodes, num_cpus;

	if (idle_threads_init)
		idle_threads_init();
	if (cpuhp_threads_init)
		cpuhp_threads_init();

	pr_info("smp: Bringing up secondary CPUs ...\n");
	bringup_nonboot_cpus(setup_max_cpus);

	num_nodes = online_cpu_nodes();
	num_cpus = num_online_cpus();
	pr_info("smp: Brought up %d node%s, %d CPU%s\n", num_nodes, num_nodes > 1 ? "s" : "", num_cpus,
		num_cpus > 1 ? "s" : "");
	if (smp_cpus_done)
		smp_cpus_done(setup_max_cpus);
}
