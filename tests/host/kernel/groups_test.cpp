/* Supplementary group lists: sorted as unsigned numbers, searched by halving. */
#include <vatok/cred.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

namespace {

TEST(groups, sort_and_search)
{
	std::mt19937 rng(7);

	EXPECT_EQ(groups_search(nullptr, KGIDT_INIT(0)), 0);
	for (int n : { 0, 1, 2, 3, 64, 1000 }) {
		struct group_info *gi = groups_alloc(n);
		std::set<u32> members;

		ASSERT_NE(gi, nullptr);
		for (int i = 0; i < n; i++) {
			/* Values on both sides of 2^31: the order is unsigned. */
			u32 v = (rng() & 1) ? rng() | 0x80000000u : rng() % 5000;

			gi->gid[i] = KGIDT_INIT(v);
			members.insert(v);
		}
		groups_sort(gi);
		for (int i = 1; i < n; i++)
			EXPECT_LE(__kgid_val(gi->gid[i - 1]), __kgid_val(gi->gid[i]));
		for (u32 v : members)
			EXPECT_EQ(groups_search(gi, KGIDT_INIT(v)), 1) << v;
		for (int i = 0; i < 200; i++) {
			u32 v = rng();

			EXPECT_EQ(groups_search(gi, KGIDT_INIT(v)), members.count(v) ? 1 : 0) << v;
		}
		EXPECT_EQ(groups_search(gi, KGIDT_INIT(0xffffffffu)), members.count(0xffffffffu) ? 1 : 0);
		groups_free(gi);
	}
}

} // namespace
