/*
 * Interrupts as drivers use them: handler registration on a line, enable
 * and disable, and the deferred work that runs after a hard interrupt:
 * softirqs (a fixed table of handlers, each run on the processor that
 * raised it, with interrupts enabled and bottom halves disabled) and
 * tasklets.
 */
#ifndef _VATOK_INTERRUPT_H
#define _VATOK_INTERRUPT_H

#include <vatok/atomic.h>
#include <vatok/cpumask.h>
#include <vatok/hardirq.h>
#include <vatok/irqreturn.h>
#include <vatok/kref.h>
#include <vatok/preempt.h>
#include <vatok/workqueue.h>

struct task_struct;
struct proc_dir_entry;

/* Request flags; the low four bits are the wanted trigger type. */
#define IRQF_TRIGGER_NONE 0x00000000
#define IRQF_TRIGGER_RISING 0x00000001
#define IRQF_TRIGGER_FALLING 0x00000002
#define IRQF_TRIGGER_HIGH 0x00000004
#define IRQF_TRIGGER_LOW 0x00000008
#define IRQF_TRIGGER_MASK (IRQF_TRIGGER_HIGH | IRQF_TRIGGER_LOW | IRQF_TRIGGER_RISING | IRQF_TRIGGER_FALLING)
#define IRQF_SHARED 0x00000080
#define IRQF_TRY_SHARE 0x00000100
#define IRQF_PER_CPU 0x00000400
#define IRQF_NO_BALANCING 0x00000800
#define IRQF_POLL_OTHERS 0x00001000
#define IRQF_ONESHOT 0x00002000
#define IRQF_NO_SUSPEND 0x00004000
#define IRQF_FORCE_RESUME 0x00008000
#define IRQF_NO_THREAD 0x00010000
#define IRQF_EARLY_RESUME 0x00020000
#define IRQF_SUSPEND_SHARED_OK 0x00040000
#define IRQF_NO_AUTOEN 0x00080000
#define IRQF_NO_DEBUG 0x00100000
#define IRQF_TIMER (IRQF_NO_SUSPEND | IRQF_NO_THREAD)
#define IRQF_IRQPOLL IRQF_POLL_OTHERS

/* The number platform code hands out for a pin that is not connected. */
#define IRQ_NOT_CONNECTED (1U << 31)

typedef irqreturn_t (*irq_handler_t)(int irq, void *dev_id);

/* One handler installed on a line. */
struct irqaction {
	irq_handler_t handler;
	void *dev_id;
	void __percpu *percpu_dev_id;
	struct irqaction *next;
	irq_handler_t thread_fn;
	struct task_struct *thread;
	struct irqaction *secondary;
	unsigned int irq;
	unsigned int flags;
	unsigned long thread_flags;
	unsigned long thread_mask;
	const char *name;
	struct proc_dir_entry *dir;
};

irqreturn_t no_action(int cpl, void *dev_id);

[[nodiscard]] int request_threaded_irq(unsigned int irq, irq_handler_t handler, irq_handler_t thread_fn,
				       unsigned long flags, const char *name, void *dev);
[[nodiscard]] static inline int request_irq(unsigned int irq, irq_handler_t handler, unsigned long flags,
					    const char *name, void *dev)
{
	return request_threaded_irq(irq, handler, nullptr, flags, name, dev);
}
enum {
	IRQC_IS_HARDIRQ = 0,
	IRQC_IS_NESTED,
};
int request_any_context_irq(unsigned int irq, irq_handler_t handler, unsigned long flags, const char *name,
			    void *dev_id);
const void *free_irq(unsigned int irq, void *dev_id);
int can_request_irq(unsigned int irq, unsigned long irqflags);

void disable_irq_nosync(unsigned int irq);
bool disable_hardirq(unsigned int irq);
void disable_irq(unsigned int irq);
void enable_irq(unsigned int irq);
bool synchronize_hardirq(unsigned int irq);
void synchronize_irq(unsigned int irq);
bool irq_has_action(unsigned int irq);
bool irq_check_status_bit(unsigned int irq, unsigned int bitmask);

/* Wake the thread of dev_id's action as if its primary handler had asked to. */
void irq_wake_thread(unsigned int irq, void *dev_id);

/* "threadirqs": ordinary primary handlers run in threads too. */
extern struct static_key_false force_irqthreads_key;

/* Softirq vectors; the number is also the priority (lowest first). */
enum {
	HI_SOFTIRQ = 0,
	TIMER_SOFTIRQ,
	NET_TX_SOFTIRQ,
	NET_RX_SOFTIRQ,
	BLOCK_SOFTIRQ,
	IRQ_POLL_SOFTIRQ,
	TASKLET_SOFTIRQ,
	SCHED_SOFTIRQ,
	HRTIMER_SOFTIRQ,
	RCU_SOFTIRQ,
	NR_SOFTIRQS
};

extern const char *const softirq_to_name[NR_SOFTIRQS];

struct softirq_action {
	void (*action)(struct softirq_action *);
};

/* The softirq vectors marked pending on this processor. */
unsigned int local_softirq_pending(void);
/* Install the handler of softirq nr. */
void open_softirq(int nr, void (*action)(struct softirq_action *));
/* Mark nr pending on this processor and wake its thread; interrupts disabled by the caller. */
void raise_softirq_irqoff(unsigned int nr);
/* Only mark nr pending on this processor; interrupts disabled by the caller. */
void __raise_softirq_irqoff(unsigned int nr);
/* Mark nr pending from any context. */
void raise_softirq(unsigned int nr);
/* Run the pending softirqs of this processor unless in interrupt context. */
void do_softirq(void);
void __do_softirq(void);
void softirq_init(void);

/*
 * A deferred function run from HI_SOFTIRQ or TASKLET_SOFTIRQ: never on two
 * processors at once, and only while its disable count is 0.
 */
struct tasklet_struct {
	struct tasklet_struct *next;
	unsigned long state;
	atomic_t count;
	bool use_callback;
	void (*func)(unsigned long data);
	void (*callback)(struct tasklet_struct *t);
	unsigned long data;
};

enum {
	TASKLET_STATE_SCHED,
	TASKLET_STATE_RUN,
};

void __tasklet_schedule(struct tasklet_struct *t);
void __tasklet_hi_schedule(struct tasklet_struct *t);
static inline void tasklet_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_schedule(t);
}
static inline void tasklet_hi_schedule(struct tasklet_struct *t)
{
	if (!test_and_set_bit(TASKLET_STATE_SCHED, &t->state))
		__tasklet_hi_schedule(t);
}
static inline void tasklet_disable_nosync(struct tasklet_struct *t)
{
	atomic_inc(&t->count);
	smp_mb__after_atomic();
}
static inline void tasklet_enable(struct tasklet_struct *t)
{
	smp_mb__before_atomic();
	atomic_dec(&t->count);
}
void tasklet_init(struct tasklet_struct *t, void (*func)(unsigned long), unsigned long data);
void tasklet_setup(struct tasklet_struct *t, void (*callback)(struct tasklet_struct *));
bool tasklet_trylock(struct tasklet_struct *t);
void tasklet_unlock(struct tasklet_struct *t);
bool tasklet_clear_sched(struct tasklet_struct *t);
/* Waits, sleeping, until t's function is not running. */
void tasklet_unlock_wait(struct tasklet_struct *t);
/* The same, spinning: for callers that cannot sleep. */
void tasklet_unlock_spin_wait(struct tasklet_struct *t);
/* Disables t and waits until its function is not running; sleeps. */
void tasklet_disable(struct tasklet_struct *t);
/* Waits until t is neither queued nor running; sleeps. */
void tasklet_kill(struct tasklet_struct *t);

/*
 * A callback told of every change of an interrupt's affinity. The
 * interrupt core fills irq and kref when it is registered, calls notify
 * from a work item with the new mask, and drops the kref (release runs)
 * when the notifier is replaced or removed.
 */
struct irq_affinity_notify {
	unsigned int irq;
	struct kref kref;
	struct work_struct work;
	void (*notify)(struct irq_affinity_notify *, const cpumask_t *mask);
	void (*release)(struct kref *ref);
};

/* Route irq to the CPUs of a mask (forced: even to a CPU on its way down); 0 or -EINVAL. */
int irq_set_affinity(unsigned int irq, const struct cpumask *cpumask);
int irq_force_affinity(unsigned int irq, const struct cpumask *cpumask);
int irq_can_set_affinity(unsigned int irq);

/* Register notify for irq (null unregisters); 0, or -EINVAL for no such or a per-CPU interrupt. */
int irq_set_affinity_notifier(unsigned int irq, struct irq_affinity_notify *notify);

#endif /* _VATOK_INTERRUPT_H */
