/* Dynamic queue limits: starvation growth, slack shrink, reset, and a producer/completer pair. */
#include <vatok/dynamic_queue_limits.h>
#include <vatok/jiffies.h>
#include <vatok_host/percpu.h>

TEST(Dql, StarvationGrowsTheLimit)
{
	struct dql d = {};	/* dql_init leaves adj_limit to the caller's zeroing */
	dql_init(&d, 250);
	EXPECT_EQ(d.max_limit, 0x70000000u);
	dql_queued(&d, 1500);
	EXPECT_LT(dql_avail(&d), 0);
	dql_completed(&d, 1500);
	EXPECT_EQ(d.limit, 1500u) << "was over the limit and ran dry";
	EXPECT_EQ(dql_avail(&d), 1500);

	d.max_limit = 2000;
	dql_queued(&d, 3000);
	dql_completed(&d, 3000);
	EXPECT_EQ(d.limit, 2000u) << "clamped to max_limit";
}

TEST(Dql, PersistentSlackShrinksAfterHoldPeriod)
{
	struct dql d;
	dql_init(&d, 250);
	d.min_limit = 0;
	d.limit = 10000;
	d.adj_limit = 10000;

	/* Keep the queue busy with 2000 outstanding and 1000 completing each time. */
	dql_queued(&d, 3000);
	dql_completed(&d, 1000);
	unsigned int start = d.limit;
	for (int i = 0; i < 5; i++) {
		dql_queued(&d, 1000);
		dql_completed(&d, 1000);
		EXPECT_EQ(d.limit, start) << "no change inside the hold period";
	}
	/* Slack = limit - 2 * completed = 8000 each time. */
	EXPECT_EQ(d.lowest_slack, 8000u);
	jiffies = jiffies + 251;
	dql_queued(&d, 1000);
	dql_completed(&d, 1000);
	EXPECT_EQ(d.limit, start - 8000);
	EXPECT_EQ(d.lowest_slack, 0xffffffffu);
}

TEST(Dql, ResetIgnoresMinLimitUntilNextCompletion)
{
	struct dql d;
	dql_init(&d, 250);
	d.min_limit = 4000;
	dql_queued(&d, 100);
	dql_completed(&d, 100);
	EXPECT_EQ(d.limit, 4000u);
	dql_reset(&d);
	EXPECT_EQ(d.limit, 0u);
	dql_queued(&d, 10);
	dql_completed(&d, 10);
	EXPECT_GE(d.limit, 4000u);
}

TEST(Dql, ProducerAndCompleterThreads)
{
	struct dql d;
	dql_init(&d, 250);
	std::atomic<unsigned int> queued{0};
	std::atomic<bool> done{false};
	const unsigned int total = 200000;

	vatok_host::run_on_cpus({ 0, 1 }, [&](unsigned int cpu) {
		if (cpu == 0) {
			unsigned int sent = 0;
			while (sent < total) {
				if (dql_avail(&d) >= 0 || queued.load() == 0) {
					dql_queued(&d, 100);
					sent += 100;
					queued.fetch_add(100);
				}
			}
			done = true;
		} else {
			unsigned int got = 0;
			while (got < total) {
				unsigned int n = queued.exchange(0);
				if (n) {
					dql_completed(&d, n);
					got += n;
				} else if (done && got >= total) {
					break;
				}
			}
		}
	});
	EXPECT_EQ(d.num_queued, total);
	EXPECT_EQ(d.num_completed, total);
	EXPECT_LE(d.limit, DQL_MAX_LIMIT);
}
