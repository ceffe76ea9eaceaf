/* Fixture of the per-CPU counter tests: four processors, one counter. */
#ifndef _VATOK_TESTS_PERCPU_COUNTER_FIXTURE_H
#define _VATOK_TESTS_PERCPU_COUNTER_FIXTURE_H

#include <vatok/percpu_counter.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct PercpuCounter : ::testing::Test {
	struct percpu_counter c = {};
	void SetUp() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
		ASSERT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
	}
	void TearDown() override
	{
		percpu_counter_destroy(&c);
		vatok_host::set_current_cpu(0);
	}
	s32 delta(unsigned int cpu) { return *per_cpu_ptr(c.counters, cpu); }
};

} // namespace

#endif
