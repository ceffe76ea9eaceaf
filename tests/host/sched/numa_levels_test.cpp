/*
 * NUMA levels from fake distance tables: one node, two nodes, a ring of
 * four (a glueless mesh), a backplane, and distances out of range.
 */
#include "../../../kernel/sched/numa_levels.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct table {
	int n;
	std::vector<int> d;
};

int table_distance(int from, int to, void *data)
{
	const table *t = (const table *)data;

	return t->d[(size_t)(from * t->n + to)];
}

TEST(numa_levels, distances_levels_and_shape)
{
	const struct {
		const char *name;
		table t;
		std::vector<int> want;
		enum numa_topology_type type;
	} cases[] = {
		{ "one node", { 1, { 10 } }, { 10 }, NUMA_DIRECT },
		{ "two nodes", { 2, { 10, 21, 21, 10 } }, { 10, 21 }, NUMA_DIRECT },
		{ "ring of four",
		  { 4, { 10, 20, 30, 20, 20, 10, 20, 30, 30, 20, 10, 20, 20, 30, 20, 10 } },
		  { 10, 20, 30 },
		  NUMA_GLUELESS_MESH },
		{ "backplane",
		  { 4, { 10, 20, 40, 40, 20, 10, 40, 40, 40, 40, 10, 20, 40, 40, 20, 10 } },
		  { 10, 20, 40 },
		  NUMA_BACKPLANE },
	};
	for (const auto &c : cases) {
		bool has_cpus[8] = { true, true, true, true, true, true, true, true };
		int out[256];
		bool err;

		int levels = sched_numa_distances(c.t.n, has_cpus, table_distance, (void *)&c.t, out);

		ASSERT_EQ(levels, (int)c.want.size()) << c.name;
		EXPECT_EQ(std::vector<int>(out, out + levels), c.want) << c.name;
		EXPECT_EQ(sched_numa_classify(c.t.n, has_cpus, table_distance, (void *)&c.t, levels, out[levels - 1],
					      &err),
			  c.type)
			<< c.name;
		EXPECT_FALSE(err) << c.name;
	}
}

TEST(numa_levels, distances_out_of_range_add_no_level)
{
	for (int bad : { 9, 256 }) {
		table t = { 2, { 10, bad, bad, 10 } };
		bool has_cpus[2] = { true, true };
		int out[256];

		EXPECT_EQ(sched_numa_distances(2, has_cpus, table_distance, &t, out), -22) << bad;
	}

	/* A node without CPUs does not count, even with a bad distance. */
	table t = { 2, { 10, 300, 300, 10 } };
	bool has_cpus[2] = { true, false };
	int out[256];

	EXPECT_EQ(sched_numa_distances(2, has_cpus, table_distance, &t, out), 1);
}

} // namespace
