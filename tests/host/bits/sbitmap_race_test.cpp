/* Bitmap queues with several processors getting and clearing tags, and sleepers woken by frees. */
#include <vatok/sbitmap.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct SbitmapRace : ::testing::Test {
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
	}
	void TearDown() override { vatok_host::set_current_cpu(0); }
};

} // namespace

TEST_F(SbitmapRace, ConcurrentGetClearNeverSharesATag)
{
	constexpr unsigned int depth = 24;
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, depth, -1, false, GFP_KERNEL, -1), 0);

	std::atomic<int> owner[depth];
	for (auto &o : owner)
		o = -1;
	std::atomic<int> failures{0}, got{0};

	vatok_host::run_on_cpus({0, 1, 2, 3}, [&](unsigned int cpu) {
		for (int i = 0; i < 4000; i++) {
			int held[3];
			int n = 0;
			for (; n < 3; n++) {
				held[n] = __sbitmap_queue_get(&sbq);
				if (held[n] < 0)
					break;
				int expect = -1;
				if (held[n] >= (int)depth || !owner[held[n]].compare_exchange_strong(expect, (int)cpu))
					failures++;
				got++;
			}
			while (n--) {
				owner[held[n]] = -1;
				sbitmap_queue_clear(&sbq, held[n], cpu);
			}
		}
	});
	EXPECT_EQ(failures.load(), 0);
	EXPECT_GT(got.load(), 4 * 4000);
	EXPECT_EQ(sbitmap_weight(&sbq.sb), 0u);
	sbitmap_queue_free(&sbq);
}

TEST_F(SbitmapRace, SleepersWakeWhenTagsFree)
{
	struct sbitmap_queue sbq;
	ASSERT_EQ(sbitmap_queue_init_node(&sbq, 4, -1, false, GFP_KERNEL, -1), 0);
	ASSERT_EQ(sbq.wake_batch, 1u);
	int tags[4];
	for (int &t : tags)
		ASSERT_GE(t = __sbitmap_queue_get(&sbq), 0);

	atomic_t wait_index = ATOMIC_INIT(0);
	std::atomic<int> done{0};
	std::vector<std::thread> waiters;
	for (unsigned int cpu = 1; cpu <= 2; cpu++) {
		waiters.emplace_back([&, cpu] {
			vatok_host::set_current_cpu(cpu);
			struct sbq_wait wait;
			int tag;

			sbq_wait_init(&wait);
			for (;;) {
				struct sbq_wait_state *ws = sbq_wait_ptr(&sbq, &wait_index);

				sbitmap_prepare_to_wait(&sbq, ws, &wait, TASK_UNINTERRUPTIBLE);
				tag = __sbitmap_queue_get(&sbq);
				if (tag >= 0) {
					sbitmap_finish_wait(&sbq, ws, &wait);
					break;
				}
				schedule();
				sbitmap_finish_wait(&sbq, ws, &wait);
			}
			done++;
		});
	}
	while (atomic_read(&sbq.ws_active) < 2)
		std::this_thread::yield();
	for (int t : tags)
		sbitmap_queue_clear(&sbq, t, 0);
	for (auto &t : waiters)
		t.join();
	EXPECT_EQ(done.load(), 2);
	EXPECT_EQ(atomic_read(&sbq.ws_active), 0);
	sbitmap_queue_free(&sbq);
}
