/*
 * The sleeping locks in the running kernel: contended mutexes with
 * sleeping waiters and the hand-off, read-write semaphores with readers
 * together and writers alone, counting semaphores handing units to
 * sleepers in order, and the optimistic spin queue on one CPU.
 */
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/mutex.h>
#include <vatok/osq_lock.h>
#include <vatok/rwsem.h>
#include <vatok/sched/task.h>
#include <vatok/semaphore.h>
#include <vatok/string.h>
#include <vatok/timer.h>

namespace {

#define NR_CONTENDERS 4
#define ROUNDS 200

struct mutex_run {
	struct mutex lock;
	int inside;
	bool overlap;
	long counter;
	struct completion done;
};

/* Each round gives the CPU away inside the critical section, so the others queue and sleep. */
int mutex_contender(void *arg)
{
	struct mutex_run *run = (struct mutex_run *)arg;

	for (int i = 0; i < ROUNDS; i++) {
		mutex_lock(&run->lock);
		if (run->inside++)
			run->overlap = true;
		long c = run->counter;
		schedule();
		run->counter = c + 1;
		run->inside--;
		mutex_unlock(&run->lock);
	}
	complete(&run->done);
	return 0;
}

void contended_mutex_excludes_and_hands_over(struct ktest *test)
{
	struct mutex_run run;
	struct task_struct *t[NR_CONTENDERS];

	memset(&run, 0, sizeof(run));
	mutex_init(&run.lock);
	init_completion(&run.done);

	for (int i = 0; i < NR_CONTENDERS; i++) {
		t[i] = kthread_run(mutex_contender, &run, "mutex/%d", i);
		KTEST_ASSERT_FALSE(test, IS_ERR(t[i]));
	}
	for (int i = 0; i < NR_CONTENDERS; i++)
		wait_for_completion(&run.done);

	KTEST_EXPECT_FALSE(test, run.overlap);
	KTEST_EXPECT_EQ(test, run.counter, (long)NR_CONTENDERS * ROUNDS);
	/* The last waiter left: no owner, no flags, nobody queued. */
	KTEST_EXPECT_EQ(test, atomic_long_read(&run.lock.owner), 0LL);
	KTEST_EXPECT_TRUE(test, list_empty(&run.lock.wait_list));
	KTEST_EXPECT_FALSE(test, osq_is_locked(&run.lock.osq));
}

void mutex_owner_word_states(struct ktest *test)
{
	DEFINE_MUTEX(m);
	unsigned long me = (unsigned long)get_current();
	struct task_struct other;

	/* Free, held, held by another with the hand-off pending, handed to us. */
	KTEST_EXPECT_FALSE(test, mutex_is_locked(&m));
	KTEST_EXPECT_EQ(test, mutex_trylock(&m), 1);
	KTEST_EXPECT_EQ(test, (unsigned long)atomic_long_read(&m.owner), me);
	KTEST_EXPECT_EQ(test, mutex_trylock(&m), 0);
	mutex_unlock(&m);
	KTEST_EXPECT_EQ(test, atomic_long_read(&m.owner), 0LL);

	/* Flags alone do not make the mutex locked. */
	atomic_long_set(&m.owner, 7);
	KTEST_EXPECT_FALSE(test, mutex_is_locked(&m));
	atomic_long_set(&m.owner, 0);

	/* Handed to another task: nobody else may take it, even once the owner left. */
	atomic_long_set(&m.owner, (s64)((unsigned long)&other | 4));
	KTEST_EXPECT_EQ(test, mutex_trylock(&m), 0);
	/* Handed to us: our trylock picks it up and clears the pick-up flag. */
	atomic_long_set(&m.owner, (s64)(me | 4));
	KTEST_EXPECT_EQ(test, mutex_trylock(&m), 1);
	KTEST_EXPECT_EQ(test, (unsigned long)atomic_long_read(&m.owner), me);
	mutex_unlock(&m);
	KTEST_EXPECT_FALSE(test, mutex_is_locked(&m));
}

void dec_and_mutex_lock(struct ktest *test)
{
	DEFINE_MUTEX(m);
	atomic_t cnt = ATOMIC_INIT(2);

	KTEST_EXPECT_EQ(test, atomic_dec_and_mutex_lock(&cnt, &m), 0);
	KTEST_EXPECT_FALSE(test, mutex_is_locked(&m));
	KTEST_EXPECT_EQ(test, atomic_dec_and_mutex_lock(&cnt, &m), 1);
	KTEST_EXPECT_TRUE(test, mutex_is_locked(&m));
	KTEST_EXPECT_EQ(test, atomic_read(&cnt), 0);
	mutex_unlock(&m);
}

struct rwsem_run {
	struct rw_semaphore sem;
	int readers_inside;
	int writers_inside;
	bool writer_with_readers;
	struct completion done;
	struct completion entered;
	struct completion release;
};

/* Take the semaphore for reading and keep it until released. */
int rwsem_holding_reader(void *arg)
{
	struct rwsem_run *run = (struct rwsem_run *)arg;

	down_read(&run->sem);
	run->readers_inside++;
	complete(&run->entered);
	wait_for_completion(&run->release);
	run->readers_inside--;
	up_read(&run->sem);
	complete(&run->done);
	return 0;
}

int rwsem_reader(void *arg)
{
	struct rwsem_run *run = (struct rwsem_run *)arg;

	for (int i = 0; i < 50; i++) {
		down_read(&run->sem);
		run->readers_inside++;
		if (run->writers_inside)
			run->writer_with_readers = true;
		schedule();
		run->readers_inside--;
		up_read(&run->sem);
	}
	complete(&run->done);
	return 0;
}

int rwsem_writer(void *arg)
{
	struct rwsem_run *run = (struct rwsem_run *)arg;

	for (int i = 0; i < 50; i++) {
		down_write(&run->sem);
		if (run->readers_inside || run->writers_inside++)
			run->writer_with_readers = true;
		schedule();
		run->writers_inside--;
		up_write(&run->sem);
		schedule();
	}
	complete(&run->done);
	return 0;
}

void rwsem_readers_share_and_writers_exclude(struct ktest *test)
{
	struct rwsem_run run;

	memset(&run, 0, sizeof(run));
	init_rwsem(&run.sem);
	init_completion(&run.done);
	init_completion(&run.entered);
	init_completion(&run.release);

	/* Readers hold the semaphore together. */
	for (int i = 0; i < 3; i++)
		KTEST_ASSERT_FALSE(test, IS_ERR(kthread_run(rwsem_holding_reader, &run, "reader/%d", i)));
	for (int i = 0; i < 3; i++)
		wait_for_completion(&run.entered);
	KTEST_EXPECT_EQ(test, run.readers_inside, 3);
	KTEST_EXPECT_EQ(test, down_write_trylock(&run.sem), 0);
	complete_all(&run.release);
	for (int i = 0; i < 3; i++)
		wait_for_completion(&run.done);

	/* With writers among them, nobody shares it with a writer. */
	for (int i = 0; i < 3; i++)
		KTEST_ASSERT_FALSE(test, IS_ERR(kthread_run(rwsem_reader, &run, "reader/%d", i)));
	for (int i = 0; i < 2; i++)
		KTEST_ASSERT_FALSE(test, IS_ERR(kthread_run(rwsem_writer, &run, "writer/%d", i)));
	for (int i = 0; i < 5; i++)
		wait_for_completion(&run.done);
	KTEST_EXPECT_FALSE(test, run.writer_with_readers);
	KTEST_EXPECT_EQ(test, atomic_long_read(&run.sem.count), 0LL);
	KTEST_EXPECT_TRUE(test, list_empty(&run.sem.wait_list));
}

struct queued_writer {
	struct rw_semaphore *sem;
	struct completion queued;
};

int blocked_writer(void *arg)
{
	struct queued_writer *w = (struct queued_writer *)arg;

	complete(&w->queued);
	down_write(w->sem);
	up_write(w->sem);
	return 0;
}

void rwsem_trylocks(struct ktest *test)
{
	DECLARE_RWSEM(sem);
	struct queued_writer w = { &sem, {} };
	struct task_struct *t;

	KTEST_EXPECT_EQ(test, down_read_trylock(&sem), 1);
	KTEST_EXPECT_EQ(test, down_write_trylock(&sem), 0);
	/* A writer queued behind the reader stops new readers' fast path. */
	init_completion(&w.queued);
	t = kthread_run(blocked_writer, &w, "rwsem-writer");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	get_task_struct(t);
	wait_for_completion(&w.queued);
	while (task_get_state(t) != TASK_UNINTERRUPTIBLE)
		schedule();
	KTEST_EXPECT_EQ(test, down_read_trylock(&sem), 0);
	up_read(&sem);
	while (task_get_state(t) != EXIT_DEAD && !(t->flags & PF_EXITING))
		schedule();
	KTEST_EXPECT_EQ(test, down_write_trylock(&sem), 1);
	/* up_write clears the owner before the writer bit goes. */
	up_write(&sem);
	KTEST_EXPECT_EQ(test, atomic_long_read(&sem.owner), 0LL);
	KTEST_EXPECT_EQ(test, atomic_long_read(&sem.count), 0LL);
	put_task_struct(t);
}

struct sem_sleeper {
	struct semaphore *sem;
	int order;
	int *next_order;
	struct completion done;
};

int sem_downer(void *arg)
{
	struct sem_sleeper *s = (struct sem_sleeper *)arg;

	down(s->sem);
	s->order = ++*s->next_order;
	complete(&s->done);
	return 0;
}

void semaphore_hands_units_in_order(struct ktest *test)
{
	struct semaphore sem;
	struct sem_sleeper s[2];
	struct task_struct *t[2];
	int next_order = 0;

	sema_init(&sem, 0);
	KTEST_EXPECT_EQ(test, down_trylock(&sem), 1);
	KTEST_EXPECT_EQ(test, down_timeout(&sem, 0), -ETIME);
	KTEST_EXPECT_TRUE(test, list_empty(&sem.wait_list));

	for (int i = 0; i < 2; i++) {
		s[i].sem = &sem;
		s[i].order = 0;
		s[i].next_order = &next_order;
		init_completion(&s[i].done);
		t[i] = kthread_run(sem_downer, &s[i], "sem/%d", i);
		KTEST_ASSERT_FALSE(test, IS_ERR(t[i]));
		while (task_get_state(t[i]) != TASK_UNINTERRUPTIBLE)
			schedule();
	}

	/* One up wakes only the first sleeper, and the count stays 0. */
	up(&sem);
	wait_for_completion(&s[0].done);
	KTEST_EXPECT_EQ(test, s[0].order, 1);
	KTEST_EXPECT_EQ(test, s[1].order, 0);
	KTEST_EXPECT_EQ(test, sem.count, 0U);
	up(&sem);
	wait_for_completion(&s[1].done);
	KTEST_EXPECT_EQ(test, s[1].order, 2);

	/* Without sleepers the unit is banked. */
	up(&sem);
	KTEST_EXPECT_EQ(test, sem.count, 1U);
	KTEST_EXPECT_EQ(test, down_trylock(&sem), 0);
}

void osq_lone_spinner(struct ktest *test)
{
	struct optimistic_spin_queue q;

	osq_lock_init(&q);
	KTEST_EXPECT_TRUE(test, osq_lock(&q));
	KTEST_EXPECT_EQ(test, atomic_read(&q.tail), smp_processor_id() + 1);
	osq_unlock(&q);
	KTEST_EXPECT_FALSE(test, osq_is_locked(&q));
}

/*
 * A woken head waiter that finds the mutex stolen again asks for it to be
 * handed over: the owner's next unlock gives it to the waiter directly, so
 * the thief cannot take it once more. Both threads share one CPU, so the
 * order below is exact.
 */
/* The owner word's hand-off request bit. */
constexpr long mutex_flag_handoff = 0x02;

struct handoff_run {
	struct mutex lock;
	struct task_struct *waiter;
	bool flag_seen;
	int stolen_again;
	bool waiter_got_it;
	struct completion done;
};

int handoff_waiter(void *arg)
{
	struct handoff_run *run = (struct handoff_run *)arg;

	mutex_lock(&run->lock);
	run->waiter_got_it = true;
	mutex_unlock(&run->lock);
	complete(&run->done);
	return 0;
}

int handoff_thief(void *arg)
{
	struct handoff_run *run = (struct handoff_run *)arg;

	mutex_lock(&run->lock);
	wake_up_process(run->waiter);
	schedule_timeout_uninterruptible(2);	/* the waiter queues and sleeps */
	mutex_unlock(&run->lock);		/* wakes it; no switch before the next line */
	mutex_lock(&run->lock);			/* stolen from under the woken waiter */
	schedule_timeout_uninterruptible(2);	/* the waiter runs, fails and asks for hand-off */
	run->flag_seen = atomic_long_read(&run->lock.owner) & mutex_flag_handoff;
	mutex_unlock(&run->lock);
	run->stolen_again = mutex_trylock(&run->lock);
	if (run->stolen_again)
		mutex_unlock(&run->lock);
	complete(&run->done);
	return 0;
}

void woken_waiter_gets_the_mutex_handed_over(struct ktest *test)
{
	static struct handoff_run run;
	unsigned int cpu = raw_smp_processor_id();
	struct task_struct *thief;

	memset(&run, 0, sizeof(run));
	mutex_init(&run.lock);
	init_completion(&run.done);
	run.waiter = kthread_create(handoff_waiter, &run, "handoff_waiter");
	KTEST_ASSERT_FALSE(test, IS_ERR(run.waiter));
	thief = kthread_create(handoff_thief, &run, "handoff_thief");
	KTEST_ASSERT_FALSE(test, IS_ERR(thief));
	kthread_bind(run.waiter, cpu);
	kthread_bind(thief, cpu);
	wake_up_process(thief);
	wait_for_completion(&run.done);
	wait_for_completion(&run.done);
	KTEST_EXPECT_TRUE(test, run.flag_seen);
	KTEST_EXPECT_EQ(test, run.stolen_again, 0);
	KTEST_EXPECT_TRUE(test, run.waiter_got_it);
	KTEST_EXPECT_EQ(test, atomic_long_read(&run.lock.owner), 0LL);
}

const struct ktest_case locking_cases[] = {
	KTEST_CASE(contended_mutex_excludes_and_hands_over),
	KTEST_CASE(mutex_owner_word_states),
	KTEST_CASE(woken_waiter_gets_the_mutex_handed_over),
	KTEST_CASE(dec_and_mutex_lock),
	KTEST_CASE(rwsem_readers_share_and_writers_exclude),
	KTEST_CASE(rwsem_trylocks),
	KTEST_CASE(semaphore_hands_units_in_order),
	KTEST_CASE(osq_lone_spinner),
	{},
};

} // namespace

KTEST_SUITE(sleeping_locks, locking_cases);
