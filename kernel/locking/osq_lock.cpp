/*
 * The optimistic spin queue: an MCS-style queue of per-CPU nodes that
 * lets one CPU at a time spin on a sleeping lock's owner. A node may
 * leave from the middle of the queue when its CPU must reschedule; the
 * unlink works against neighbours that may be leaving at the same time.
 */
#include <vatok/atomic.h>
#include <vatok/osq_lock.h>
#include <vatok/percpu.h>
#include <vatok/sched/task.h>

struct optimistic_spin_node {
	struct optimistic_spin_node *next;
	struct optimistic_spin_node *prev;
	int locked;
	int cpu;
};

static DEFINE_PER_CPU_ALIGNED(struct optimistic_spin_node, osq_node);

static int encode_cpu(int cpu_nr)
{
	return cpu_nr + 1;
}

static struct optimistic_spin_node *decode_cpu(int encoded_cpu_val)
{
	return &per_cpu(osq_node, encoded_cpu_val - 1);
}

static struct optimistic_spin_node *xchg_node(struct optimistic_spin_node **p, struct optimistic_spin_node *v)
{
	return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}

static bool cmpxchg_node(struct optimistic_spin_node **p, struct optimistic_spin_node *old,
			 struct optimistic_spin_node *v)
{
	return __atomic_compare_exchange_n(p, &old, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

/*
 * Find the node behind this one: either this node is the tail and the
 * queue goes back to prev (null: the queue is empty then), or wait for the
 * successor's link and take it.
 */
static struct optimistic_spin_node *osq_wait_next(struct optimistic_spin_queue *lock,
						  struct optimistic_spin_node *node, int old_cpu)
{
	int curr = encode_cpu(smp_processor_id());

	for (;;) {
		int expected = curr;

		if (atomic_read(&lock->tail) == curr &&
		    atomic_try_cmpxchg(&lock->tail, &expected, old_cpu))
			return nullptr;

		if (READ_ONCE(node->next)) {
			struct optimistic_spin_node *next = xchg_node(&node->next, nullptr);

			if (next)
				return next;
		}
		cpu_relax();
	}
}

bool osq_lock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node = this_cpu_ptr(&osq_node);
	struct optimistic_spin_node *prev, *next;
	int curr = encode_cpu(smp_processor_id());
	int old;

	node->locked = 0;
	node->next = nullptr;
	node->cpu = curr;

	old = atomic_xchg(&lock->tail, curr);
	if (old == OSQ_UNLOCKED_VAL)
		return true;

	prev = decode_cpu(old);
	node->prev = prev;
	/* Our prev before prev's next: pairs with a neighbour's unlink in step C. */
	smp_wmb();
	WRITE_ONCE(prev->next, node);

	while (!smp_load_acquire(&node->locked)) {
		if (test_tsk_need_resched(get_current()))
			goto unqueue;
		cpu_relax();
	}
	return true;

unqueue:
	/* Step A: detach from prev, unless the lock was passed to us meanwhile. */
	for (;;) {
		if (READ_ONCE(prev->next) == node && cmpxchg_node(&prev->next, node, nullptr))
			break;
		if (smp_load_acquire(&node->locked))
			return true;
		cpu_relax();
		prev = READ_ONCE(node->prev);
	}

	/* Step B: find the node behind us, or move the tail back to prev. */
	next = osq_wait_next(lock, node, prev->cpu);
	if (!next)
		return false;

	/* Step C: link prev and next directly. */
	WRITE_ONCE(next->prev, prev);
	WRITE_ONCE(prev->next, next);
	return false;
}

void osq_unlock(struct optimistic_spin_queue *lock)
{
	struct optimistic_spin_node *node, *next;
	int curr = encode_cpu(smp_processor_id());
	int expected = curr;

	if (likely(atomic_try_cmpxchg(&lock->tail, &expected, OSQ_UNLOCKED_VAL)))
		return;

	node = this_cpu_ptr(&osq_node);
	next = xchg_node(&node->next, nullptr);
	if (next) {
		smp_store_release(&next->locked, 1);
		return;
	}
	next = osq_wait_next(lock, node, OSQ_UNLOCKED_VAL);
	if (next)
		smp_store_release(&next->locked, 1);
}
