/* Generic radix tree: allocators racing to grow the tree to the same slot. */
#include <vatok/generic-radix-tree.h>

#include "containers_fixture.h"

namespace {

class GenradixRace : public ContainersTest {
protected:
	void TearDown() override
	{
		__genradix_free(&radix);
		ContainersTest::TearDown();
	}
	struct __genradix radix = { nullptr };
};

TEST_F(GenradixRace, RacingAllocatorsAgree)
{
	for (int round = 0; round < 20; round++) {
		long live = vatok_host::live_allocations();
		void *got[4];
		std::vector<std::thread> threads;
		for (int t = 0; t < 4; t++)
			threads.emplace_back([&, t] { got[t] = __genradix_ptr_alloc(&radix, (1UL << 21) + 64, GFP_KERNEL); });
		for (auto &t : threads)
			t.join();
		for (int t = 1; t < 4; t++)
			EXPECT_EQ(got[t], got[0]);
		/*
		 * Growth from empty goes leaf, depth 1, depth 2 (old pages kept as
		 * child 0), then one interior page and the leaf: five pages, and
		 * every page that lost a race was freed.
		 */
		EXPECT_EQ(vatok_host::live_allocations(), live + 5);
		__genradix_free(&radix);
	}
}

} // namespace
