/* Shared fixture of the container tests: node cache set up once, leaks checked per test. */
#ifndef _VATOK_TESTS_CONTAINERS_FIXTURE_H
#define _VATOK_TESTS_CONTAINERS_FIXTURE_H

#include <vatok/xarray.h>
#include <vatok_host/shim.h>

extern struct kmem_cache *radix_tree_node_cachep;

class ContainersTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		static std::once_flag once;
		/* One node cache per program, whichever fixture comes first. */
		std::call_once(once, [] {
			if (!radix_tree_node_cachep)
				radix_tree_init();
		});
		vatok_host::rcu_drain();
		vatok_host::reset_warnings();
		baseline_ = vatok_host::live_allocations();
	}
	void TearDown() override
	{
		vatok_host::reset_allocation_failures();
		vatok_host::rcu_drain();
		EXPECT_EQ(vatok_host::live_allocations(), baseline_) << "leaked allocations";
	}

private:
	long baseline_ = 0;
};

#endif
