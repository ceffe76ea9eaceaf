/* Per-CPU references under concurrent gets, puts and a kill from another processor. */
#include <vatok/percpu-refcount.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

std::atomic<int> releases;

void count_release(struct percpu_ref *)
{
	releases++;
}

struct PercpuRefRace : ::testing::Test {
	struct percpu_ref ref = {};
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
		releases = 0;
	}
	void TearDown() override
	{
		vatok_host::rcu_drain();
		percpu_ref_exit(&ref);
		vatok_host::set_current_cpu(0);
	}
};

} // namespace

TEST_F(PercpuRefRace, ConcurrentGetsPutsAndKill)
{
	ASSERT_EQ(percpu_ref_init(&ref, count_release, 0, GFP_KERNEL), 0);
	std::atomic<bool> killed{false};
	std::atomic<long> refused{0};

	vatok_host::run_on_cpus({ 0, 1, 2, 3 }, [&](unsigned int cpu) {
		for (int i = 0; i < 20000; i++) {
			if (cpu == 0 && i == 5000) {
				percpu_ref_kill(&ref);
				killed = true;
			}
			if (percpu_ref_tryget_live(&ref)) {
				percpu_ref_get(&ref);
				percpu_ref_put(&ref);
				percpu_ref_put(&ref);
			} else {
				refused++;
			}
		}
	});
	EXPECT_TRUE(killed);
	EXPECT_GT(refused, 0);
	vatok_host::rcu_drain();
	EXPECT_EQ(releases, 1);
	EXPECT_TRUE(percpu_ref_is_zero(&ref));
}
