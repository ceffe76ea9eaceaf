/* Per-CPU counters under concurrent adds from several processors. */
#include "percpu_counter_fixture.h"

namespace {

struct PercpuCounterRace : PercpuCounter {};

} // namespace

TEST_F(PercpuCounterRace, ConcurrentAddsSumExactly)
{
	vatok_host::run_on_cpus({ 0, 1, 2, 3 }, [&](unsigned int cpu) {
		for (int i = 0; i < 20000; i++)
			percpu_counter_add_batch(&c, (i & 1) ? 3 : -1, 16);
		(void)cpu;
	});
	EXPECT_EQ(percpu_counter_sum(&c), 4 * 10000 * 2);
}
