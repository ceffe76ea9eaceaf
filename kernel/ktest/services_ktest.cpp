/*
 * The framework's after-case checks: a case that leaves bottom halves
 * disabled, a spinning lock held or an RCU read-side section open is
 * caught, and the counts are put back so the next case starts clean.
 */
#include <vatok/ktest.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/rcupdate.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>

namespace {

bool mentions(const char *leak, const char *what)
{
	return leak && strstr(leak, what);
}

void leaks_are_caught_and_counts_put_back(struct ktest *test)
{
	static spinlock_t lock;
	const char *leak;

	spin_lock_init(&lock);
	ktest_services_reset();
	KTEST_EXPECT_NULL(test, ktest_services_check());

	local_bh_disable();
	leak = ktest_services_check();
	KTEST_EXPECT_TRUE(test, mentions(leak, "preemption count left at 0x200"));
	KTEST_EXPECT_EQ(test, preempt_count(), 0);

	spin_lock(&lock);
	leak = ktest_services_check();
	KTEST_EXPECT_TRUE(test, mentions(leak, "1 spinning lock(s) left held"));
	KTEST_EXPECT_EQ(test, raw_cpu_read(spin_locks_held), 0);
	spin_unlock(&lock);
	raw_cpu_write(spin_locks_held, 0);

	spin_lock_bh(&lock);
	leak = ktest_services_check();
	KTEST_EXPECT_TRUE(test, mentions(leak, "spinning lock"));
	KTEST_EXPECT_TRUE(test, mentions(leak, "preemption count"));
	raw_cpu_write(spin_locks_held, 1);
	__preempt_count_add(SOFTIRQ_DISABLE_OFFSET);
	spin_unlock_bh(&lock);

	rcu_read_lock();
	leak = ktest_services_check();
	rcu_read_unlock();
	KTEST_EXPECT_TRUE(test, mentions(leak, "RCU read-side section left open"));

	KTEST_EXPECT_NULL(test, ktest_services_check());
}

const struct ktest_case ktest_framework_cases[] = {
	KTEST_CASE(leaks_are_caught_and_counts_put_back),
	{},
};

} // namespace

KTEST_SUITE(ktest_framework, ktest_framework_cases);
