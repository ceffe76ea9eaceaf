/*
 * Softirqs and tasklets, and the hard-interrupt enter and exit steps.
 *
 * A softirq is one of ten per-CPU vectors: code running with interrupts
 * off marks one pending, and its handler runs on the same CPU with
 * interrupts enabled when the last hard interrupt exits, when bottom
 * halves are enabled again, or in the CPU's "ksoftirqd/%u" thread when a
 * pass has to be cut short. Tasklets are functions queued on HI_SOFTIRQ
 * and TASKLET_SOFTIRQ that never run on two CPUs at once.
 *
 * The interrupt-context state lives in the per-CPU preemption count:
 * 0x10000 per hard-interrupt level, 0x200 per bottom-half disable and
 * 0x100 while the softirq loop runs.
 */
#include <asm/hardirq.h>
#include <asm/irqflags.h>
#include <vatok/bug.h>
#include <vatok/context_tracking.h>
#include <vatok/cpuhotplug.h>
#include <vatok/hardirq.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/jump_label.h>
#include <vatok/kthread.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smpboot.h>
#include <vatok/tick.h>
#include <vatok/wait_bit.h>

const char *const softirq_to_name[NR_SOFTIRQS] = {
	"HI", "TIMER", "NET_TX", "NET_RX", "BLOCK", "IRQ_POLL", "TASKLET", "SCHED", "HRTIMER", "RCU",
};

static struct softirq_action softirq_vec[NR_SOFTIRQS];

/* Handler calls per vector on this CPU. */
static DEFINE_PER_CPU(unsigned int, softirqs_count[NR_SOFTIRQS]);

/* This CPU's softirq thread, null until the per-CPU thread framework creates it. */
static DEFINE_PER_CPU(struct task_struct *, ksoftirqd);

#define MAX_SOFTIRQ_RESTART 10
/* HI_SOFTIRQ and TASKLET_SOFTIRQ are never left to the thread. */
#define SOFTIRQ_NOW_MASK ((1U << HI_SOFTIRQ) | (1U << TASKLET_SOFTIRQ))

unsigned int local_softirq_pending(void)
{
	return raw_cpu_read(irq_stat.__softirq_pending);
}

static inline void set_softirq_pending(unsigned int pending)
{
	raw_cpu_write(irq_stat.__softirq_pending, (u16)pending);
}

/* Threads come with the scheduler; until then no ksoftirqd exists and nothing is woken. */
extern int wake_up_process(struct task_struct *p) __weak;
extern int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread) __weak;
extern int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			       int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			       bool multi_instance) __weak;
extern void rcu_softirq_qs(void) __weak;

static void wakeup_softirqd(void)
{
	struct task_struct *tsk = raw_cpu_read(ksoftirqd);

	if (tsk && wake_up_process)
		(void)wake_up_process(tsk);
}

/*
 * Leave the work to ksoftirqd? Only while the thread exists, is already
 * awake and is not about to park; never HI or TASKLET, which run now.
 */
static bool ksoftirqd_running(unsigned int pending)
{
	struct task_struct *tsk = raw_cpu_read(ksoftirqd);

	if (pending & SOFTIRQ_NOW_MASK)
		return false;
	return tsk && READ_ONCE(tsk->__state) == TASK_RUNNING && !__kthread_should_park(tsk);
}

void open_softirq(int nr, void (*action)(struct softirq_action *))
{
	softirq_vec[nr].action = action;
}

void __raise_softirq_irqoff(unsigned int nr)
{
	set_softirq_pending(local_softirq_pending() | (1U << nr));
}

void raise_softirq_irqoff(unsigned int nr)
{
	__raise_softirq_irqoff(nr);
	/* In interrupt context the vector runs at interrupt exit. */
	if (!in_interrupt())
		wakeup_softirqd();
}

void raise_softirq(unsigned int nr)
{
	unsigned long flags = native_irq_save();

	raise_softirq_irqoff(nr);
	native_irq_restore(flags);
}

/* Entered and left with interrupts disabled. */
void __do_softirq(void)
{
	unsigned long end = jiffies + 1;
	int max_restart = MAX_SOFTIRQ_RESTART;
	unsigned int pending = local_softirq_pending();

	__preempt_count_add(SOFTIRQ_OFFSET);
restart:
	set_softirq_pending(0);
	native_irq_enable();

	while (pending) {
		unsigned int vec_nr = (unsigned int)__builtin_ctz(pending);
		struct softirq_action *h = &softirq_vec[vec_nr];
		int prev_count = preempt_count();

		pending &= pending - 1;
		raw_cpu_write(softirqs_count[vec_nr], raw_cpu_read(softirqs_count[vec_nr]) + 1);
		if (h->action)
			h->action(h);
		if (unlikely(prev_count != preempt_count())) {
			pr_err("softirq: huh, entered softirq %u %s %p with preempt_count %08x, exited with %08x?\n",
			       vec_nr, softirq_to_name[vec_nr], (void *)h->action, prev_count, preempt_count());
			raw_cpu_write(__preempt_count, (int)((unsigned int)prev_count |
							     ((unsigned int)raw_cpu_read(__preempt_count) &
							      PREEMPT_NEED_RESCHED)));
		}
	}

	if (get_current() == raw_cpu_read(ksoftirqd) && rcu_softirq_qs)
		rcu_softirq_qs();

	asm volatile("cli" : : : "memory");
	pending = local_softirq_pending();
	if (pending) {
		/* Work that keeps coming is handed to the thread, which the scheduler can weigh. */
		if (time_before(jiffies, end) && !test_tsk_need_resched(get_current()) && --max_restart)
			goto restart;
		wakeup_softirqd();
	}
	__preempt_count_sub(SOFTIRQ_OFFSET);
	WARN_ON_ONCE(in_interrupt());
}

void do_softirq(void)
{
	unsigned long flags;
	unsigned int pending;

	if (in_interrupt())
		return;
	flags = native_irq_save();
	pending = local_softirq_pending();
	if (pending && !ksoftirqd_running(pending))
		__do_softirq();
	native_irq_restore(flags);
}

void __local_bh_enable_ip(unsigned long ip, unsigned int cnt)
{
	WARN_ON_ONCE(in_hardirq());
	/* Keep one preemption unit while pending vectors run. */
	__preempt_count_sub((int)cnt - 1);
	if (unlikely(!in_interrupt() && local_softirq_pending()))
		do_softirq();
	__preempt_count_sub(1);
}

void _local_bh_enable(void)
{
	WARN_ON_ONCE(in_hardirq());
	__preempt_count_sub(SOFTIRQ_DISABLE_OFFSET);
}

/*
 * The interrupt entries have no common entry layer yet, so the step that
 * layer owes RCU is taken here: an interrupt of the idle task may find
 * the CPU in an extended quiescent state, and RCU must watch before any
 * handler runs. The exit undoes it last, after the softirqs.
 */
void irq_enter_rcu(void)
{
	bool idle = current_is_idle_task();

	if (idle)
		ct_irq_enter();
	__preempt_count_add(HARDIRQ_OFFSET);
	/* The first interrupt straight out of the idle loop catches the stopped tick up. */
	if (idle && irq_count() == HARDIRQ_OFFSET)
		tick_irq_enter();
}

void irq_enter(void)
{
	irq_enter_rcu();
}

static inline void invoke_softirq(void)
{
	if (ksoftirqd_running(local_softirq_pending()))
		return;
	/* With handlers forced into threads, softirqs go to a thread as well. */
	if (static_branch_unlikely(&force_irqthreads_key) && raw_cpu_read(ksoftirqd)) {
		wakeup_softirqd();
		return;
	}
	/* The entry code already runs this on the interrupt's stack. */
	__do_softirq();
}

void irq_exit_rcu(void)
{
	bool idle = current_is_idle_task();

	asm volatile("cli" : : : "memory");
	__preempt_count_sub(HARDIRQ_OFFSET);
	if (!in_interrupt() && local_softirq_pending())
		invoke_softirq();
	/* Back to an idle loop with nothing to run: let it look at its tick again. */
	if (idle_cpu(smp_processor_id()) && !test_tsk_need_resched(get_current()) && !in_hardirq())
		tick_nohz_irq_exit();
	if (idle)
		ct_irq_exit();
}

void irq_exit(void)
{
	irq_exit_rcu();
}

/* Tasklets. */

struct tasklet_head {
	struct tasklet_struct *head;
	struct tasklet_struct **tail;
};

static DEFINE_PER_CPU(struct tasklet_head, tasklet_vec);
static DEFINE_PER_CPU(struct tasklet_head, tasklet_hi_vec);

static void __tasklet_schedule_common(struct tasklet_struct *t, struct tasklet_head *headp, unsigned int softirq_nr)
{
	unsigned long flags = native_irq_save();
	struct tasklet_head *head = this_cpu_ptr(headp);

	t->next = nullptr;
	*head->tail = t;
	head->tail = &t->next;
	raise_softirq_irqoff(softirq_nr);
	native_irq_restore(flags);
}

void __tasklet_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_vec, TASKLET_SOFTIRQ);
}

void __tasklet_hi_schedule(struct tasklet_struct *t)
{
	__tasklet_schedule_common(t, &tasklet_hi_vec, HI_SOFTIRQ);
}

bool tasklet_trylock(struct tasklet_struct *t)
{
	return !test_and_set_bit(TASKLET_STATE_RUN, &t->state);
}

void tasklet_unlock(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	clear_bit(TASKLET_STATE_RUN, &t->state);
	smp_mb__after_atomic();
	wake_up_var(&t->state);
}

/* Sleeps uninterruptibly on the wait-variable queue of t->state until bit is clear. */
static void tasklet_wait_bit_clear(struct tasklet_struct *t, int bit)
{
	struct wait_queue_head *wq = __var_waitqueue(&t->state);
	struct wait_bit_queue_entry wbq;

	init_wait_var_entry(&wbq, &t->state, 0);
	for (;;) {
		(void)prepare_to_wait_event(wq, &wbq.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!test_bit(bit, &t->state))
			break;
		schedule();
	}
	finish_wait(wq, &wbq.wq_entry);
}

void tasklet_unlock_wait(struct tasklet_struct *t)
{
	tasklet_wait_bit_clear(t, TASKLET_STATE_RUN);
}

void tasklet_unlock_spin_wait(struct tasklet_struct *t)
{
	while (test_bit(TASKLET_STATE_RUN, &t->state))
		cpu_relax();
}

void tasklet_disable(struct tasklet_struct *t)
{
	tasklet_disable_nosync(t);
	tasklet_unlock_wait(t);
	smp_mb();
}

/*
 * Leaves t neither queued nor running. Holding the queued bit keeps others'
 * tasklet_schedule from queueing it meanwhile. Sleeps: process context.
 */
void tasklet_kill(struct tasklet_struct *t)
{
	if (in_interrupt())
		pr_notice("softirq: Attempt to kill tasklet from interrupt\n");

	while (test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		tasklet_wait_bit_clear(t, TASKLET_STATE_SCHED);

	tasklet_unlock_wait(t);
	(void)tasklet_clear_sched(t);
}

bool tasklet_clear_sched(struct tasklet_struct *t)
{
	if (test_and_clear_bit(TASKLET_STATE_SCHED, &t->state)) {
		wake_up_var(&t->state);
		return true;
	}
	WARN_ONCE(1, "tasklet SCHED state not set: %s %pS\n", t->use_callback ? "callback" : "func",
		  t->use_callback ? (void *)t->callback : (void *)t->func);
	return false;
}

static void tasklet_action_common(struct tasklet_head *tl_head, unsigned int softirq_nr)
{
	struct tasklet_struct *list;

	asm volatile("cli" : : : "memory");
	list = tl_head->head;
	tl_head->head = nullptr;
	tl_head->tail = &tl_head->head;
	native_irq_enable();

	while (list) {
		struct tasklet_struct *t = list;

		list = list->next;
		if (tasklet_trylock(t)) {
			if (!atomic_read(&t->count)) {
				if (tasklet_clear_sched(t)) {
					if (t->use_callback)
						t->callback(t);
					else
						t->func(t->data);
				}
				tasklet_unlock(t);
				continue;
			}
			tasklet_unlock(t);
		}

		/* Running elsewhere or disabled: queue it again for a later pass. */
		asm volatile("cli" : : : "memory");
		t->next = nullptr;
		*tl_head->tail = t;
		tl_head->tail = &t->next;
		__raise_softirq_irqoff(softirq_nr);
		native_irq_enable();
	}
}

static void tasklet_action(struct softirq_action *a)
{
	tasklet_action_common(this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
}

static void tasklet_hi_action(struct softirq_action *a)
{
	tasklet_action_common(this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
}

void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *))
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->callback = callback;
	t->use_callback = true;
	t->data = 0;
}

void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data)
{
	t->next = nullptr;
	t->state = 0;
	atomic_set(&t->count, 0);
	t->func = func;
	t->use_callback = false;
	t->data = data;
}

void __init softirq_init(void)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		per_cpu(tasklet_vec, cpu).tail = &per_cpu(tasklet_vec, cpu).head;
		per_cpu(tasklet_hi_vec, cpu).tail = &per_cpu(tasklet_hi_vec, cpu).head;
	}
	open_softirq(TASKLET_SOFTIRQ, tasklet_action);
	open_softirq(HI_SOFTIRQ, tasklet_hi_action);
}

/*
 * Teardown of a dead processor: its queued tasklets move, in order, to
 * the end of this processor's lists and run here. Runs after cpu has
 * stopped, so its lists are ours to take.
 */
static void takeover_tasklet_list(struct tasklet_head *dead, struct tasklet_head *here, unsigned int softirq_nr)
{
	if (dead->tail != &dead->head) {
		*here->tail = dead->head;
		here->tail = dead->tail;
		dead->head = nullptr;
		dead->tail = &dead->head;
	}
	raise_softirq_irqoff(softirq_nr);
}

static int takeover_tasklets(unsigned int cpu)
{
	asm volatile("cli" : : : "memory");
	takeover_tasklet_list(&per_cpu(tasklet_vec, cpu), this_cpu_ptr(&tasklet_vec), TASKLET_SOFTIRQ);
	takeover_tasklet_list(&per_cpu(tasklet_hi_vec, cpu), this_cpu_ptr(&tasklet_hi_vec), HI_SOFTIRQ);
	asm volatile("sti" : : : "memory");
	return 0;
}

/* ksoftirqd: what interrupt exit and bottom-half enable left over. */

static int ksoftirqd_should_run(unsigned int cpu)
{
	return local_softirq_pending() != 0;
}

static void run_ksoftirqd(unsigned int cpu)
{
	asm volatile("cli" : : : "memory");
	if (local_softirq_pending()) {
		__do_softirq();
		asm volatile("sti" : : : "memory");
		cond_resched();
		return;
	}
	asm volatile("sti" : : : "memory");
}

static struct smp_hotplug_thread softirq_threads = {
	.store = &ksoftirqd,
	.list = {},
	.thread_should_run = ksoftirqd_should_run,
	.thread_fn = run_ksoftirqd,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = false,
	.thread_comm = "ksoftirqd/%u",
};

static __init int spawn_ksoftirqd(void)
{
	/* Without kernel threads the vectors run at interrupt exit and bottom-half enable only. */
	if (!smpboot_register_percpu_thread)
		return 0;
	if (__cpuhp_setup_state)
		(void)__cpuhp_setup_state(CPUHP_SOFTIRQ_DEAD, "softirq:dead", false, nullptr, takeover_tasklets,
					  false);
	BUG_ON(smpboot_register_percpu_thread(&softirq_threads));
	return 0;
}
early_initcall(spawn_ksoftirqd);
