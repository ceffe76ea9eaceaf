/*
 * Services the test image supplies to library code until the
 * random-number generator, the interrupt core, the sleeping locks and RCU
 * exist: random numbers, interrupt flags,
 * mutexes that remember which ones a case took, and a single-processor RCU
 * whose grace period ends as soon as
 * no read-side section is open. Only the test image links this file.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/processor.h>
#include <asm/set_memory.h>
#include <asm/tsc.h>
#include <asm/special_insns.h>
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/preempt.h>
#include <vatok/random.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/ktest.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/rcupdate.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>

/*
 * Random numbers until the random-number generator exists: the processor's
 * generator where it has one, else the time-stamp counter run through a
 * 64-bit mixer.
 */
u32 get_random_u32(void)
{
	static u64 state;
	unsigned long v;

	if (boot_cpu_has(X86_FEATURE_RDRAND)) {
		bool ok;

		for (int i = 0; i < 10; i++) {
			asm volatile("rdrand %0" : "=r"(v), "=@ccc"(ok));
			if (ok)
				return (u32)v;
		}
	}
	state += rdtsc() + 0x9e3779b97f4a7c15ULL;
	u64 z = state;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return (u32)(z ^ (z >> 31));
}

u32 __get_random_u32_below(u32 ceil)
{
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}

void get_random_bytes(void *buf, size_t len)
{
	for (size_t i = 0; i < len; i += 4) {
		u32 v = get_random_u32();

		memcpy((u8 *)buf + i, &v, min(len - i, sizeof(v)));
	}
}

/* One processor, possible and online for good. */
__weak unsigned int nr_cpu_ids = 1;
__weak struct cpumask __cpu_possible_mask = { { 1 } };

/* Sleeping locks. One processor and no preemption: a held lock here is a bug. */
extern "C" char init_stack[];
#define MAX_TRACKED_LOCKS 64
static void *taken_locks[MAX_TRACKED_LOCKS];
static unsigned int nr_taken;

static void track_lock(void *lock)
{
	for (unsigned int i = 0; i < nr_taken; i++)
		if (taken_locks[i] == lock)
			return;
	if (nr_taken < MAX_TRACKED_LOCKS)
		taken_locks[nr_taken++] = lock;
}

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key)
{
	atomic_long_set(&lock->owner, 0);
	raw_spin_lock_init(&lock->wait_lock);
	INIT_LIST_HEAD(&lock->wait_list);
}

void mutex_lock(struct mutex *lock)
{
	s64 expected = 0;

	track_lock(&lock->owner);
	if (!atomic64_try_cmpxchg(&lock->owner, &expected, 1)) {
		early_printk("ktest: mutex %p taken twice by one task\n", (void *)lock);
		halt_forever();
	}
}

int mutex_trylock(struct mutex *lock)
{
	s64 expected = 0;

	track_lock(&lock->owner);
	return atomic64_try_cmpxchg(&lock->owner, &expected, 1);
}

void mutex_unlock(struct mutex *lock)
{
	atomic64_set_release(&lock->owner, 0);
}

bool mutex_is_locked(struct mutex *lock)
{
	return atomic64_read(&lock->owner) != 0;
}

/* RCU on one processor without preemption. */
static int rcu_nesting;
static struct rcu_head *rcu_pending;

void __rcu_read_lock(void)
{
	rcu_nesting++;
}

void __rcu_read_unlock(void)
{
	rcu_nesting--;
}

bool rcu_read_lock_held(void)
{
	return rcu_nesting > 0;
}

void call_rcu(struct rcu_head *head, rcu_callback_t func)
{
	head->func = func;
	head->next = rcu_pending;
	rcu_pending = head;
}

static void rcu_run_callbacks(void)
{
	while (rcu_pending) {
		struct rcu_head *list = rcu_pending;

		rcu_pending = nullptr;
		while (list) {
			struct rcu_head *next = list->next;

			list->func(list);
			list = next;
		}
	}
}

void synchronize_rcu(void)
{
	WARN_ON(rcu_nesting);
	if (!rcu_nesting)
		rcu_run_callbacks();
}

void rcu_barrier(void)
{
	synchronize_rcu();
}

void ktest_services_reset(void)
{
	nr_taken = 0;
	rcu_nesting = 0;
}

const char *ktest_services_check(void)
{
	if (rcu_nesting)
		return "RCU read-side section left open";
	rcu_run_callbacks();

	/*
	 * Locks that lived in the finished case's stack frame are gone; only
	 * those that outlive the case can be checked.
	 */
	unsigned long sp = (unsigned long)__builtin_frame_address(0);
	unsigned long stack_bottom = (unsigned long)init_stack;

	for (unsigned int i = 0; i < nr_taken; i++) {
		unsigned long addr = (unsigned long)taken_locks[i];

		if (addr >= stack_bottom && addr < sp)
			continue;
		if (*(u8 *)taken_locks[i])
			return "a lock was left held";
	}
	return nullptr;
}

/*
 * What the processor hot-plug core stands on until the scheduler, the
 * sleeping locks, the interrupt core and the topology exist. Weak: the
 * real ones take over as they arrive. With one processor and one thread
 * nothing can ever wait: a wait on something not yet done is a bug.
 */
__weak unsigned long arch_local_irq_save(void)
{
	return native_irq_save();
}

__weak void arch_local_irq_restore(unsigned long flags)
{
	native_irq_restore(flags);
}

__weak void local_irq_disable(void)
{
	native_irq_disable();
}

__weak void init_completion(struct completion *x)
{
	x->done = 0;
}

__weak void complete(struct completion *x)
{
	if (x->done != COMPLETION_ALL_DONE)
		x->done++;
}

__weak void wait_for_completion(struct completion *x)
{
	BUG_ON(!x->done);
	if (x->done != COMPLETION_ALL_DONE)
		x->done--;
}

__weak void down_read(struct rw_semaphore *sem)
{
	BUG_ON(atomic_long_read(&sem->count) < 0);
	atomic_long_inc(&sem->count);
}

__weak void up_read(struct rw_semaphore *sem)
{
	atomic_long_dec(&sem->count);
}

__weak void down_write(struct rw_semaphore *sem)
{
	BUG_ON(atomic_long_read(&sem->count) != 0);
	atomic_long_set(&sem->count, -1);
}

__weak void up_write(struct rw_semaphore *sem)
{
	atomic_long_set(&sem->count, 0);
}

__weak int wake_up_process(struct task_struct *p)
{
	return 0;
}

__weak int cpu_to_node(int cpu)
{
	return 0;
}

/* No tasks yet: every request comes from the start-up thread. */
const char *current_comm(void)
{
	return "swapper/0";
}

pid_t task_pid_vnr(struct task_struct *tsk)
{
	return 0;
}

/*
 * Memory-type changes of the direct map until the page-attribute engine
 * exists: refused, so that no mapping of RAM ever disagrees with its
 * direct-map alias.
 */
__weak int _set_memory_uc(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wc(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wt(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

__weak int _set_memory_wb(unsigned long addr, int numpages)
{
	return -EOPNOTSUPP;
}

/* No other task to give the processor to. */
void cond_resched(void)
{
}
