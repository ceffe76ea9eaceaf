/*
 * The queued spinlock and read-write lock slow paths under real
 * contention: simulated processors (one thread each) take the lock around
 * a plain read-modify-write that loses updates if two are ever inside at
 * once, through the queue (bare-metal path) and through the test-and-set
 * path that guests use. Afterwards the lock word must be 0 again: the last
 * queued waiter cleared the tail it published.
 */
#include <gtest/gtest.h>
#include <vatok/qspinlock.h>
#include <vatok/rwlock.h>
#include <vatok_host/percpu.h>

namespace {

constexpr unsigned int kCpus = 4;
constexpr int kRounds = 20000;

/* Hold every thread until all have started, so that they really contend. */
void start_together(std::atomic<unsigned int> &ready)
{
	ready++;
	while (ready.load() < kCpus)
		;
}

class KeyScope {
public:
	explicit KeyScope(bool on) : saved_(virt_spin_lock_key) { virt_spin_lock_key = on; }
	~KeyScope() { virt_spin_lock_key = saved_; }

private:
	bool saved_;
};

std::vector<unsigned int> all_cpus()
{
	std::vector<unsigned int> cpus;
	for (unsigned int c = 0; c < kCpus; c++)
		cpus.push_back(c);
	return cpus;
}

class QspinlockRace : public ::testing::TestWithParam<bool> {};

TEST_P(QspinlockRace, MutualExclusionAndEmptyQueueAfterwards)
{
	KeyScope key(GetParam());
	struct qspinlock lock = {};
	long counter = 0;
	std::atomic<unsigned int> ready{0};

	vatok_host::run_on_cpus(all_cpus(), [&](unsigned int) {
		start_together(ready);
		for (int i = 0; i < kRounds; i++) {
			queued_spin_lock(&lock);
			/* A window wide enough for a second holder to lose an update. */
			long v = __atomic_load_n(&counter, __ATOMIC_RELAXED);
			for (int d = 0; d < 8; d++)
				cpu_relax();
			__atomic_store_n(&counter, v + 1, __ATOMIC_RELAXED);
			queued_spin_unlock(&lock);
		}
	});
	EXPECT_EQ(counter, (long)kCpus * kRounds);
	EXPECT_EQ(atomic_read(&lock.val), 0);
}

INSTANTIATE_TEST_SUITE_P(BareMetalAndGuest, QspinlockRace, ::testing::Values(false, true));

TEST(QrwlockRace, WritersExcludeEveryoneReadersSeeConsistentPairs)
{
	KeyScope key(false);
	rwlock_t lock = __RW_LOCK_UNLOCKED(lock);
	long a = 0, b = 0;
	std::atomic<long> torn{0};
	std::atomic<unsigned int> ready{0};

	vatok_host::run_on_cpus(all_cpus(), [&](unsigned int cpu) {
		start_together(ready);
		for (int i = 0; i < kRounds / 4; i++) {
			if (cpu % 2 == 0) {
				int cnts = 0;
				if (!__atomic_compare_exchange_n(&lock.raw_lock.cnts.counter, &cnts, (int)_QW_LOCKED,
								 false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
					queued_write_lock_slowpath(&lock.raw_lock);
				__atomic_store_n(&a, a + 1, __ATOMIC_RELAXED);
				cpu_relax();
				__atomic_store_n(&b, b + 1, __ATOMIC_RELAXED);
				_raw_write_unlock(&lock);
			} else {
				int cnts = __atomic_add_fetch(&lock.raw_lock.cnts.counter, (int)_QR_BIAS, __ATOMIC_ACQUIRE);
				if (cnts & (int)_QW_WMASK)
					queued_read_lock_slowpath(&lock.raw_lock);
				if (__atomic_load_n(&a, __ATOMIC_RELAXED) != __atomic_load_n(&b, __ATOMIC_RELAXED))
					torn++;
				_raw_read_unlock(&lock);
			}
		}
	});
	EXPECT_EQ(torn.load(), 0);
	EXPECT_EQ(a, (long)(kCpus / 2) * (kRounds / 4));
	EXPECT_EQ(atomic_read(&lock.raw_lock.cnts), 0);
	EXPECT_EQ(atomic_read(&lock.raw_lock.wait_lock.val), 0);
}

} // namespace
