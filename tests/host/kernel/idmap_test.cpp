/*
 * ID-map text and translation: the grammar of a map line, the limits
 * (wrapping ranges, overlaps, 340 extents), and translation both ways,
 * by scanning up to five extents and by binary search above that.
 */
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/user_namespace.h>

#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <string>

namespace {

int parse(std::string text, struct uid_gid_map *map)
{
	return parse_id_map(text.data(), map);
}

TEST(idmap, line_grammar)
{
	static const struct {
		const char *text;
		int ret;
		unsigned extents;
	} cases[] = {
		{ "0 1000 10\n", 0, 1 },
		{ "  0   1000  10   \n", 0, 1 },
		{ "0 1000 10", 0, 1 },
		{ "0 1000 10\n\n", -EINVAL, 0 },	/* only one final empty line ends the text */
		{ "0 1000 10\n5 2000 1\n", -EINVAL, 0 }, /* overlaps upstairs */
		{ "0 1000 10\n20 1005 1\n", -EINVAL, 0 }, /* overlaps downstairs */
		{ "0 1000 10\n10 1010 5\n", 0, 2 },
		{ "0 0 4294967295\n", 0, 1 },		/* the whole range below the invalid ID */
		{ "1 0 4294967295\n", -EINVAL, 0 },	/* first + count wraps to 0 */
		{ "0 1 4294967295\n", -EINVAL, 0 },	/* lower_first + count wraps to 0 */
		{ "0 1 4294967294\n", 0, 1 },
		{ "4294967295 0 1\n", -EINVAL, 0 },
		{ "0 4294967295 1\n", -EINVAL, 0 },
		{ "0 1000 0\n", -EINVAL, 0 },
		{ "0 1000\n", -EINVAL, 0 },
		{ "0 1000 10 4\n", -EINVAL, 0 },
		{ "0\t1000 10\n", -EINVAL, 0 },
		{ "-1 1000 10\n", -EINVAL, 0 },
		{ "4294967296 1 1\n", -EINVAL, 0 },
		{ "", -EINVAL, 0 },
		{ "\n", -EINVAL, 0 },
	};

	for (auto &c : cases) {
		struct uid_gid_map map;
		int ret = parse(c.text, &map);

		EXPECT_EQ(ret, c.ret) << '"' << c.text << '"';
		EXPECT_EQ(map.nr_extents, c.extents) << '"' << c.text << '"';
		free_id_map(&map);
	}
}

std::string lines(int n, int from = 0)
{
	std::string text;

	for (int i = from; i < from + n; i++)
		text += std::to_string(i * 10) + " " + std::to_string(100000 + i * 10) + " 5\n";
	return text;
}

TEST(idmap, at_most_340_extents)
{
	struct uid_gid_map map;
	long live = vatok_host::live_allocations();

	EXPECT_EQ(parse(lines(340), &map), 0);
	EXPECT_EQ(map.nr_extents, 340u);
	free_id_map(&map);
	EXPECT_EQ(parse(lines(341), &map), -EINVAL);
	EXPECT_EQ(map.nr_extents, 0u);
	free_id_map(&map);
	EXPECT_EQ(vatok_host::live_allocations(), live);
}

TEST(idmap, large_map_allocation_failure_frees_everything)
{
	struct uid_gid_map map;
	long live = vatok_host::live_allocations();

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(parse(lines(6), &map), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(map.nr_extents, 0u);
	EXPECT_EQ(vatok_host::live_allocations(), live);
}

/* Every extent count from 1 to 12 (scan and binary search), extents written in reverse order. */
TEST(idmap, translation_both_ways)
{
	long live = vatok_host::live_allocations();

	for (int n = 1; n <= 12; n++) {
		struct uid_gid_map map;
		std::string text;

		/* Written out of order: the sort must put them right. */
		for (int i = n - 1; i >= 0; i--)
			text += std::to_string(i * 100) + " " + std::to_string(50000 - i * 1000) + " 10\n";
		ASSERT_EQ(parse(text, &map), 0) << n;
		ASSERT_EQ(sort_idmaps(&map), 0);
		for (int i = 0; i < n; i++) {
			u32 lower = 50000 - i * 1000;

			EXPECT_EQ(map_id_down(&map, i * 100), lower) << n << " " << i;
			EXPECT_EQ(map_id_down(&map, i * 100 + 9), lower + 9) << n << " " << i;
			EXPECT_EQ(map_id_down(&map, i * 100 + 10), (u32)-1) << n << " " << i;
			EXPECT_EQ(map_id_up(&map, lower + 3), (u32)(i * 100 + 3)) << n << " " << i;
			EXPECT_EQ(map_id_up(&map, lower + 10), (u32)-1) << n << " " << i;
			/* A range translates only when it lies wholly in one extent. */
			EXPECT_EQ(map_id_range_down(&map, i * 100 + 5, 5), lower + 5);
			EXPECT_EQ(map_id_range_down(&map, i * 100 + 5, 6), (u32)-1);
		}
		free_id_map(&map);
	}
	EXPECT_EQ(vatok_host::live_allocations(), live);
}

TEST(idmap, kernel_ids_through_a_namespace)
{
	struct user_namespace ns = {};

	ASSERT_EQ(parse("0 1000 10\n", &ns.uid_map), 0);
	EXPECT_EQ(__kuid_val(make_kuid(&ns, 0)), 1000u);
	EXPECT_FALSE(uid_valid(make_kuid(&ns, 10)));
	EXPECT_EQ(from_kuid(&ns, KUIDT_INIT(1009)), 9u);
	EXPECT_EQ(from_kuid(&ns, KUIDT_INIT(999)), (uid_t)-1);
	EXPECT_EQ(from_kuid_munged(&ns, KUIDT_INIT(999)), 65534u);
	EXPECT_EQ(from_kgid_munged(&ns, KGIDT_INIT(5)), 65534u); /* no gid map at all */
	EXPECT_EQ(from_kprojid_munged(&ns, (kprojid_t){ 5 }), 65534u);
}

} // namespace
