/*
 * Per-CPU reference counts: mode changes, kill, resurrection and exit.
 *
 * While in per-CPU mode the shared count carries a bias of 2^63 so that it
 * cannot reach zero while the true count is spread over the per-CPU
 * counters. A switch to atomic mode sets the ATOMIC flag and, after an RCU
 * grace period (every fast operation runs inside a read-side section),
 * folds the per-CPU sum into the shared count and removes the bias. Every
 * mode change takes percpu_ref_switch_lock; a second switch waits until the
 * one in flight has been confirmed.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/percpu-refcount.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/wait.h>

#define PERCPU_COUNT_BIAS (1LU << (BITS_PER_LONG - 1))

static DEFINE_SPINLOCK(percpu_ref_switch_lock);
static DECLARE_WAIT_QUEUE_HEAD(percpu_ref_switch_waitq);

static unsigned long __percpu *percpu_count_ptr(struct percpu_ref *ref)
{
	return (unsigned long __percpu *)(ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC_DEAD);
}

int percpu_ref_init(struct percpu_ref *ref, percpu_ref_func_t *release, unsigned int flags, gfp_t gfp)
{
	size_t align = max(sizeof(unsigned long), (size_t)1 << __PERCPU_REF_FLAG_BITS);
	unsigned long start_count = 0;
	struct percpu_ref_data *data;

	ref->percpu_count_ptr = (unsigned long)__alloc_percpu_gfp(sizeof(unsigned long), align, gfp);
	if (!ref->percpu_count_ptr)
		return -ENOMEM;

	data = (struct percpu_ref_data *)kzalloc(sizeof(*ref->data), gfp);
	if (!data) {
		free_percpu((void *)ref->percpu_count_ptr);
		ref->percpu_count_ptr = 0;
		return -ENOMEM;
	}

	data->force_atomic = flags & PERCPU_REF_INIT_ATOMIC;
	data->allow_reinit = flags & PERCPU_REF_ALLOW_REINIT;

	if (flags & (PERCPU_REF_INIT_ATOMIC | PERCPU_REF_INIT_DEAD)) {
		ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;
		data->allow_reinit = true;
	} else {
		start_count += PERCPU_COUNT_BIAS;
	}

	if (flags & PERCPU_REF_INIT_DEAD)
		ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	else
		start_count++;

	atomic_long_set(&data->count, (long)start_count);

	data->release = release;
	data->confirm_switch = nullptr;
	data->ref = ref;
	ref->data = data;
	return 0;
}

/* Frees the per-CPU counter; the reference can never be per-CPU again. */
static void percpu_ref_free_counters(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);

	if (percpu_count) {
		free_percpu(percpu_count);
		/* Lockless readers test the mode bits of this word at any time. */
		WRITE_ONCE(ref->percpu_count_ptr, __PERCPU_REF_ATOMIC_DEAD);
	}
}

static void __percpu_ref_exit(struct percpu_ref *ref)
{
	/* A switch in flight would still read the counters. */
	if (percpu_count_ptr(ref))
		WARN_ON_ONCE(ref->data && ref->data->confirm_switch);
	percpu_ref_free_counters(ref);
}

void percpu_ref_exit(struct percpu_ref *ref)
{
	struct percpu_ref_data *data = ref->data;

	__percpu_ref_exit(ref);

	if (!data)
		return;

	{
		spin_guard_irqsave g(&percpu_ref_switch_lock);
		/* Keep the last count where percpu_ref_is_zero() still finds it. */
		ref->percpu_count_ptr |= (unsigned long)atomic_long_read(&ref->data->count) << __PERCPU_REF_FLAG_BITS;
		ref->data = nullptr;
	}
	kfree(data);
}

static void percpu_ref_call_confirm_rcu(struct rcu_head *rcu)
{
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;

	percpu_ref_func_t *release;
	bool last;

	data->confirm_switch(ref);

	if (!data->allow_reinit)
		percpu_ref_free_counters(ref);

	/*
	 * Drop the reference the switch took to keep the object alive, and
	 * only then mark the switch done and wake its waiters: a waiter must
	 * find the switch either in flight or finished, never half done. The
	 * lock keeps percpu_ref_exit() from freeing data in between; the
	 * reference is already atomic, so the drop is one decrement.
	 */
	{
		spin_guard_irqsave g(&percpu_ref_switch_lock);
		last = atomic_long_dec_and_test(&data->count);
		release = data->release;
		WRITE_ONCE(data->confirm_switch, nullptr);
	}
	if (last)
		release(ref);
	wake_up_all(&percpu_ref_switch_waitq);
}

static void percpu_ref_switch_to_atomic_rcu(struct rcu_head *rcu)
{
	static atomic_t underflows;
	struct percpu_ref_data *data = container_of(rcu, struct percpu_ref_data, rcu);
	struct percpu_ref *ref = data->ref;
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned long count = 0;
	unsigned int cpu;

	/* Individual counters may have wrapped; only their sum means anything. */
	for_each_possible_cpu(cpu)
		count += *per_cpu_ptr(percpu_count, cpu);

	pr_debug("%s: global %lu percpu %lu\n", __func__, (unsigned long)atomic_long_read(&data->count), count);

	/*
	 * The shared count holds the bias plus what was taken in atomic mode;
	 * adding the sum and removing the bias leaves the true count. The
	 * grace period guarantees no per-CPU update is still running.
	 */
	atomic_long_add((long)(count - PERCPU_COUNT_BIAS), &data->count);

	if (WARN_ONCE(atomic_long_read(&data->count) <= 0, "percpu ref (%ps) <= 0 (%ld) after switching to atomic",
		      data->release, (long)atomic_long_read(&data->count)) &&
	    atomic_inc_return(&underflows) < 4) {
		pr_err("%s: %s(): percpu_ref underflow", __func__, __func__);
		mem_dump_obj(data);
	}

	percpu_ref_call_confirm_rcu(rcu);
}

void percpu_ref_noop_confirm_switch(struct percpu_ref *ref)
{
	(void)ref;
}

static void __percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	if (ref->percpu_count_ptr & __PERCPU_REF_ATOMIC) {
		if (confirm_switch)
			confirm_switch(ref);
		return;
	}

	ref->percpu_count_ptr |= __PERCPU_REF_ATOMIC;

	/* Non-null confirm_switch marks the switch as in flight. */
	ref->data->confirm_switch = confirm_switch ? confirm_switch : percpu_ref_noop_confirm_switch;

	percpu_ref_get(ref); /* put after confirmation */
	call_rcu(&ref->data->rcu, percpu_ref_switch_to_atomic_rcu);
}

static void __percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count = percpu_count_ptr(ref);
	unsigned int cpu;

	BUG_ON(!percpu_count);

	if (!(ref->percpu_count_ptr & __PERCPU_REF_ATOMIC))
		return;

	if (WARN_ON_ONCE(!ref->data->allow_reinit))
		return;

	atomic_long_add((long)PERCPU_COUNT_BIAS, &ref->data->count);

	/*
	 * Zero the counters first and clear ATOMIC with a release store, so
	 * whoever sees per-CPU mode also sees the zeroed counters.
	 */
	for_each_possible_cpu(cpu)
		*per_cpu_ptr(percpu_count, cpu) = 0;

	smp_store_release(&ref->percpu_count_ptr, ref->percpu_count_ptr & ~(unsigned long)__PERCPU_REF_ATOMIC);
}

/* Called with percpu_ref_switch_lock held (interrupts saved); may sleep. */
static void __percpu_ref_switch_mode(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	struct percpu_ref_data *data = ref->data;

	/* One switch at a time per reference: wait for the one in flight. */
	wait_event_lock_irq(percpu_ref_switch_waitq, !READ_ONCE(data->confirm_switch), percpu_ref_switch_lock);

	if (data->force_atomic || percpu_ref_is_dying(ref))
		__percpu_ref_switch_to_atomic(ref, confirm_switch);
	else
		__percpu_ref_switch_to_percpu(ref);
}

void percpu_ref_switch_to_atomic(struct percpu_ref *ref, percpu_ref_func_t *confirm_switch)
{
	spin_guard_irqsave g(&percpu_ref_switch_lock);

	ref->data->force_atomic = true;
	__percpu_ref_switch_mode(ref, confirm_switch);
}

/* Sleeps until the switch is complete. */
void percpu_ref_switch_to_atomic_sync(struct percpu_ref *ref)
{
	percpu_ref_switch_to_atomic(ref, nullptr);
	wait_event(percpu_ref_switch_waitq, !READ_ONCE(ref->data->confirm_switch));
}

void percpu_ref_switch_to_percpu(struct percpu_ref *ref)
{
	spin_guard_irqsave g(&percpu_ref_switch_lock);

	ref->data->force_atomic = false;
	__percpu_ref_switch_mode(ref, nullptr);
}

void percpu_ref_kill_and_confirm(struct percpu_ref *ref, percpu_ref_func_t *confirm_kill)
{
	spin_guard_irqsave g(&percpu_ref_switch_lock);

	WARN_ONCE(ref->percpu_count_ptr & __PERCPU_REF_DEAD, "%s called more than once on %ps!",
		  "percpu_ref_kill_and_confirm", ref->data->release);

	ref->percpu_count_ptr |= __PERCPU_REF_DEAD;
	__percpu_ref_switch_mode(ref, confirm_kill);
	percpu_ref_put(ref);
}

bool percpu_ref_is_zero(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;
	unsigned long count;

	if (__ref_is_percpu(ref, &percpu_count))
		return false;

	/* The count of an exited reference lives in percpu_count_ptr. */
	spin_guard_irqsave g(&percpu_ref_switch_lock);
	if (ref->data)
		count = (unsigned long)atomic_long_read(&ref->data->count);
	else
		count = ref->percpu_count_ptr >> __PERCPU_REF_FLAG_BITS;
	return count == 0;
}

void percpu_ref_resurrect(struct percpu_ref *ref)
{
	unsigned long __percpu *percpu_count;

	spin_guard_irqsave g(&percpu_ref_switch_lock);

	WARN_ON_ONCE(!percpu_ref_is_dying(ref));
	WARN_ON_ONCE(__ref_is_percpu(ref, &percpu_count));

	ref->percpu_count_ptr &= ~(unsigned long)__PERCPU_REF_DEAD;
	percpu_ref_get(ref);
	__percpu_ref_switch_mode(ref, nullptr);
}

void percpu_ref_reinit(struct percpu_ref *ref)
{
	WARN_ON_ONCE(!percpu_ref_is_zero(ref));
	percpu_ref_resurrect(ref);
}
