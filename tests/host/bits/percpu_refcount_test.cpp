/* Per-CPU references: modes, kill, fold across processors, exit, concurrency. */
#include <vatok/errno.h>
#include <vatok/percpu-refcount.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

std::atomic<int> releases;
std::atomic<int> confirms;

void count_release(struct percpu_ref *)
{
	releases++;
}

void count_confirm(struct percpu_ref *)
{
	confirms++;
}

constexpr unsigned long bias = 1UL << 63;

struct PercpuRef : ::testing::Test {
	struct percpu_ref ref = {};
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
		releases = 0;
		confirms = 0;
	}
	void TearDown() override
	{
		vatok_host::rcu_drain();
		percpu_ref_exit(&ref);
		vatok_host::set_current_cpu(0);
	}
	long shared() { return atomic_long_read(&ref.data->count); }
};

} // namespace

TEST_F(PercpuRef, InitModesAndFailure)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	EXPECT_EQ((unsigned long)shared(), bias + 1);
	EXPECT_EQ(ref.percpu_count_ptr & 3, 0u);
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	percpu_ref_put(&ref); /* per-CPU counter goes "negative": still not zero */
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	percpu_ref_get(&ref);
	percpu_ref_exit(&ref);

	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_ATOMIC, GFP_KERNEL), 0);
	EXPECT_EQ(shared(), 1);
	EXPECT_EQ(ref.percpu_count_ptr & 3, (unsigned long)__PERCPU_REF_ATOMIC);
	EXPECT_TRUE(ref.data->allow_reinit) << "atomic starts may return to per-CPU mode";
	percpu_ref_exit(&ref);

	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_INIT_DEAD, GFP_KERNEL), 0);
	EXPECT_EQ(shared(), 0);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));
	percpu_ref_exit(&ref);

	/* A failed init leaves nothing behind; exit on it (and twice) does nothing. */
	struct percpu_ref z = {};
	long live = vatok_host::live_allocations();
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(percpu_ref_init(&z, count_release, 0, GFP_KERNEL), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(z.percpu_count_ptr, 0u);
	EXPECT_EQ(z.data, nullptr);
	percpu_ref_exit(&z);
	percpu_ref_exit(&z);
	EXPECT_EQ(vatok_host::live_allocations(), live);
	EXPECT_EQ(releases, 0);
}

TEST_F(PercpuRef, KillFoldsCountersFromAllCpus)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);

	/* Gets on one processor, puts on another: the counters wrap but sum right. */
	vatok_host::set_current_cpu(1);
	percpu_ref_get_many(&ref, 5);
	vatok_host::set_current_cpu(2);
	percpu_ref_put_many(&ref, 3);
	vatok_host::set_current_cpu(3);
	EXPECT_TRUE(percpu_ref_tryget_live(&ref));
	vatok_host::set_current_cpu(0);

	percpu_ref_kill_and_confirm(&ref, count_confirm);
	EXPECT_TRUE(percpu_ref_is_dying(&ref));
	EXPECT_FALSE(percpu_ref_tryget_live(&ref)) << "dead refs refuse live gets at once";
	vatok_host::rcu_drain();
	EXPECT_EQ(confirms, 1);
	EXPECT_EQ(shared(), 3) << "5 - 3 + 1 taken, initial one dropped";
	EXPECT_FALSE(percpu_ref_is_zero(&ref));
	EXPECT_TRUE(percpu_ref_tryget(&ref)) << "plain tryget works while the count is positive";
	percpu_ref_put_many(&ref, 3);
	EXPECT_EQ(releases, 0);
	percpu_ref_put(&ref);
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_FALSE(percpu_ref_tryget(&ref));

	percpu_ref_exit(&ref);
	EXPECT_EQ(ref.data, nullptr);
	EXPECT_EQ(ref.percpu_count_ptr, 3u);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	percpu_ref_exit(&ref);
	EXPECT_EQ(releases, 1);
}

TEST_F(PercpuRef, KillWithNoOtherHolderReleasesFromCompletion)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	rcu_read_lock(); /* keeps the grace period from ending before the check */
	percpu_ref_kill(&ref);
	EXPECT_EQ(releases, 0) << "the switch holds a reference until the grace period ends";
	rcu_read_unlock();
	vatok_host::rcu_drain();
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
	EXPECT_EQ(ref.percpu_count_ptr, 3u) << "without allow_reinit the counters are freed at once";

	/* Exit keeps the last count visible. */
	percpu_ref_exit(&ref);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
}

TEST_F(PercpuRef, SecondKillWarnsAndStillDrops)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_get(&ref);
	percpu_ref_kill(&ref);
	vatok_host::rcu_drain();
	vatok_host::reset_warnings();
	vatok_host::take_log();
	percpu_ref_kill(&ref);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_NE(vatok_host::take_log().find("percpu_ref_kill_and_confirm called more than once"), std::string::npos);
	EXPECT_EQ(releases, 1);
}

TEST_F(PercpuRef, SwitchBackNeedsAllowReinit)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	percpu_ref_switch_to_atomic_sync(&ref);
	EXPECT_EQ(ref.data->confirm_switch, nullptr);
	EXPECT_EQ(shared(), 1);
	/*
	 * The completed switch freed the counters (no allow_reinit), which
	 * leaves the flag bits ATOMIC and DEAD: a request for per-CPU mode
	 * is then treated like one on a dead reference and stays atomic.
	 */
	EXPECT_EQ(ref.percpu_count_ptr, 3u);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(ref.percpu_count_ptr, 3u) << "stays atomic";
	EXPECT_EQ(shared(), 1);
	percpu_ref_exit(&ref);

	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	vatok_host::set_current_cpu(2);
	percpu_ref_get_many(&ref, 7);
	vatok_host::set_current_cpu(0);
	percpu_ref_switch_to_atomic_sync(&ref);
	EXPECT_EQ(shared(), 8);
	percpu_ref_switch_to_percpu(&ref);
	EXPECT_EQ(ref.percpu_count_ptr & 3, 0u);
	EXPECT_EQ((unsigned long)shared(), bias + 8);
	EXPECT_EQ(*per_cpu_ptr((unsigned long *)ref.percpu_count_ptr, 2), 0u) << "counters restart at 0";
	percpu_ref_put_many(&ref, 7);

	/* Kill, resurrect: back to per-CPU mode with one reference. */
	percpu_ref_kill(&ref);
	vatok_host::rcu_drain();
	EXPECT_EQ(releases, 1);
	percpu_ref_reinit(&ref);
	EXPECT_FALSE(percpu_ref_is_dying(&ref));
	EXPECT_EQ(ref.percpu_count_ptr & 3, 0u);
	EXPECT_EQ((unsigned long)shared(), bias + 1);
	percpu_ref_kill(&ref);
	vatok_host::rcu_drain();
	EXPECT_EQ(releases, 2);
}

TEST_F(PercpuRef, SecondSwitchWaitsForFirstConfirmation)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, PERCPU_REF_ALLOW_REINIT, GFP_KERNEL), 0);
	/* A read-side section held here keeps the grace period, and so the switch, open. */
	rcu_read_lock();
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	EXPECT_NE(ref.data->confirm_switch, nullptr) << "in flight";
	rcu_read_unlock();
	percpu_ref_switch_to_percpu(&ref); /* sleeps until the grace period confirms */
	EXPECT_EQ(confirms, 1);
	EXPECT_EQ(ref.percpu_count_ptr & 3, 0u);
	EXPECT_EQ((unsigned long)shared(), bias + 1);

	/* Asking for atomic mode when already atomic confirms at once. */
	percpu_ref_switch_to_atomic_sync(&ref);
	percpu_ref_switch_to_atomic(&ref, count_confirm);
	EXPECT_EQ(confirms, 2);
}
