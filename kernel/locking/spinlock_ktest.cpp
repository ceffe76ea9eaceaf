/*
 * The lock entry points on this processor: lock words, interrupt flags and
 * the softirq-disable count each form leaves behind, the read-write lock's
 * writer-waiting rules, and the lock text range.
 */
#include <asm/irqflags.h>
#include <vatok/ktest.h>
#include <vatok/lock_text.h>
#include <vatok/preempt.h>
#include <vatok/qspinlock.h>
#include <vatok/rwlock.h>
#include <vatok/spinlock.h>

extern "C" void start_kernel(void);

static void spin_forms_leave_word_flags_and_count(struct ktest *test)
{
	DEFINE_SPINLOCK(lock);
	int count = preempt_count();
	unsigned long flags;

	spin_lock(&lock);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.rlock.raw_lock.val), 1);
	KTEST_EXPECT_FALSE(test, spin_trylock(&lock));
	spin_unlock(&lock);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.rlock.raw_lock.val), 0);

	/*
	 * Interrupts stay off here (nothing may take them in every boot that
	 * runs this suite): the saved word says so, and a restore from a word
	 * without the interrupt flag never turns them on.
	 */
	KTEST_ASSERT_TRUE(test, irqs_disabled());
	spin_lock_irqsave(&lock, flags);
	KTEST_EXPECT_FALSE(test, flags & X86_EFLAGS_IF);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.rlock.raw_lock.val), 1);
	spin_unlock_irqrestore(&lock, flags);
	KTEST_EXPECT_TRUE(test, irqs_disabled());
	KTEST_EXPECT_EQ(test, atomic_read(&lock.rlock.raw_lock.val), 0);

	spin_lock_bh(&lock);
	KTEST_EXPECT_EQ(test, preempt_count(), count + (int)SOFTIRQ_DISABLE_OFFSET);
	/* A failed bottom-half trylock gives back the count it took. */
	KTEST_EXPECT_FALSE(test, spin_trylock_bh(&lock));
	KTEST_EXPECT_EQ(test, preempt_count(), count + (int)SOFTIRQ_DISABLE_OFFSET);
	spin_unlock_bh(&lock);
	KTEST_EXPECT_EQ(test, preempt_count(), count);
	KTEST_EXPECT_TRUE(test, spin_trylock_bh(&lock));
	spin_unlock_bh(&lock);
	KTEST_EXPECT_EQ(test, preempt_count(), count);
}

static void rwlock_counts_and_waiting_writer(struct ktest *test)
{
	DEFINE_RWLOCK(lock);

	read_lock(&lock);
	read_lock(&lock);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), 2 * (int)_QR_BIAS);
	KTEST_EXPECT_FALSE(test, write_trylock(&lock));
	read_unlock(&lock);
	read_unlock(&lock);
	KTEST_EXPECT_TRUE(test, write_trylock(&lock));
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), (int)_QW_LOCKED);
	KTEST_EXPECT_FALSE(test, read_trylock(&lock));
	write_unlock(&lock);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), 0);

	/* A writer merely waiting keeps task-context readers out... */
	atomic_set(&lock.raw_lock.cnts, (int)_QW_WAITING);
	KTEST_EXPECT_FALSE(test, read_trylock(&lock));
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), (int)_QW_WAITING);

	/* ...but not an interrupt-context reader, which enters at once and keeps its count. */
	__preempt_count_add(HARDIRQ_OFFSET);
	read_lock(&lock);
	__preempt_count_sub(HARDIRQ_OFFSET);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), (int)(_QW_WAITING + _QR_BIAS));
	read_unlock(&lock);
	KTEST_EXPECT_EQ(test, atomic_read(&lock.raw_lock.cnts), (int)_QW_WAITING);
}

static void lock_text_holds_lock_functions_only(struct ktest *test)
{
	KTEST_EXPECT_TRUE(test, in_lock_functions((unsigned long)&_raw_spin_lock));
	KTEST_EXPECT_TRUE(test, in_lock_functions((unsigned long)&_raw_write_lock_bh));
	KTEST_EXPECT_TRUE(test, in_lock_functions((unsigned long)&queued_spin_lock_slowpath));
	KTEST_EXPECT_FALSE(test, in_lock_functions((unsigned long)&start_kernel));
	KTEST_EXPECT_FALSE(test, in_lock_functions((unsigned long)__lock_text_end));
}

static struct ktest_case spinlock_cases[] = {
	KTEST_CASE(spin_forms_leave_word_flags_and_count),
	KTEST_CASE(rwlock_counts_and_waiting_writer),
	KTEST_CASE(lock_text_holds_lock_functions_only),
	{},
};

KTEST_SUITE(spinlock, spinlock_cases);
