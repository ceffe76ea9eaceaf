/* Dynamic queue limits: one processor queueing while another completes. */
#include <vatok/dynamic_queue_limits.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

TEST(DqlRace, ProducerAndCompleterThreads)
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
