/* CPU reverse map: allocation, nearest-object updates by topology, the interrupt glue. */
#include <vatok/cpu_rmap.h>
#include <vatok/errno.h>
#include <vatok/interrupt.h>
#include <vatok_host/irq.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

namespace {

struct CpuRmap : ::testing::Test {
	void SetUp() override
	{
		/* 8 processors on one node: sibling pairs, packages of four. */
		vatok_host::set_cpus(8);
		vatok_host::set_threads_per_core(2);
		vatok_host::set_cpus_per_package(4);
		vatok_host::set_current_cpu(0);
	}
	void TearDown() override { vatok_host::set_cpus(4); }
};

struct cpumask mask_of(std::initializer_list<unsigned int> cpus)
{
	struct cpumask m;
	cpumask_clear(&m);
	for (unsigned int c : cpus)
		cpumask_set_cpu(c, &m);
	return m;
}

/* (index, dist) of every processor, as "i/d" words. */
std::string near_of(struct cpu_rmap *rmap)
{
	std::string s;
	for (unsigned int cpu = 0; cpu < nr_cpu_ids; cpu++) {
		if (cpu)
			s += ' ';
		s += std::to_string(rmap->near[cpu].index) + "/" +
		     (rmap->near[cpu].dist == CPU_RMAP_DIST_INF ? std::string("-") : std::to_string(rmap->near[cpu].dist));
	}
	return s;
}

} // namespace

TEST_F(CpuRmap, AllocationLimits)
{
	EXPECT_EQ(alloc_cpu_rmap(65536, GFP_KERNEL), nullptr);
	EXPECT_EQ(alloc_cpu_rmap(0, GFP_KERNEL), nullptr);

	struct cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);
	EXPECT_EQ(near_of(rmap), "0/- 1/- 0/- 1/- 0/- 1/- 0/- 1/-");
	EXPECT_EQ(cpu_rmap_lookup_index(rmap, 5), 1);
	EXPECT_EQ((char *)rmap->obj - (char *)rmap, 48) << "16-byte header, 8 x 4 bytes of near[], 8-aligned";

	int a, b;
	EXPECT_EQ(cpu_rmap_add(rmap, &a), 0);
	EXPECT_EQ(cpu_rmap_add(rmap, &b), 1);
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	EXPECT_DEATH(cpu_rmap_add(rmap, &b), "kernel BUG") << "more objects than slots";

	cpu_rmap_get(rmap);
	EXPECT_EQ(cpu_rmap_put(rmap), 0);
	EXPECT_EQ(cpu_rmap_put(rmap), 1);

	struct cpu_rmap *big = alloc_cpu_rmap(65535, GFP_KERNEL);
	ASSERT_NE(big, nullptr);
	EXPECT_EQ(cpu_rmap_lookup_index(big, 7), 7);
	cpu_rmap_put(big);
}

TEST_F(CpuRmap, NearestByTopology)
{
	struct cpu_rmap *rmap = alloc_cpu_rmap(2, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);

	struct cpumask m = mask_of({2});
	ASSERT_EQ(cpu_rmap_update(rmap, 0, &m), 0);
	EXPECT_EQ(near_of(rmap), "0/2 0/2 0/0 0/1 0/3 0/3 0/3 0/3");

	m = mask_of({5});
	ASSERT_EQ(cpu_rmap_update(rmap, 1, &m), 0);
	EXPECT_EQ(near_of(rmap), "0/2 0/2 0/0 0/1 1/1 1/0 1/2 1/2");

	/* Object 0 moves away: its old processors look again, nearest first. */
	m = mask_of({6});
	ASSERT_EQ(cpu_rmap_update(rmap, 0, &m), 0);
	EXPECT_EQ(near_of(rmap), "1/3 1/3 1/3 1/3 1/1 1/0 0/0 0/1");

	/* Failure to get the work mask changes nothing. */
	std::string before = near_of(rmap);
	vatok_host::fail_allocations_after(0);
	m = mask_of({1});
	EXPECT_EQ(cpu_rmap_update(rmap, 1, &m), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(near_of(rmap), before);
	cpu_rmap_put(rmap);
}

TEST_F(CpuRmap, InterruptGlue)
{
	long live = vatok_host::live_allocations();
	struct cpu_rmap *rmap = alloc_cpu_rmap(3, GFP_KERNEL);
	ASSERT_NE(rmap, nullptr);

	ASSERT_EQ(irq_cpu_rmap_add(rmap, 10), 0);
	ASSERT_EQ(irq_cpu_rmap_add(rmap, 11), 0);
	EXPECT_EQ(kref_read(&rmap->refcount), 3u);

	vatok_host::set_nr_irqs(64);
	EXPECT_EQ(irq_cpu_rmap_add(rmap, 100), -EINVAL) << "no such interrupt";
	EXPECT_EQ(rmap->used, 3) << "the failed slot stays used";
	EXPECT_EQ(rmap->obj[2], nullptr);
	EXPECT_EQ(kref_read(&rmap->refcount), 3u);

	struct cpumask m = mask_of({7});
	EXPECT_TRUE(vatok_host::irq_affinity_changed(11, &m));
	EXPECT_EQ(cpu_rmap_lookup_index(rmap, 7), 1);
	EXPECT_EQ(cpu_rmap_lookup_index(rmap, 6), 1);

	vatok_host::take_log();
	vatok_host::fail_allocations_after(0);
	EXPECT_TRUE(vatok_host::irq_affinity_changed(10, &m));
	vatok_host::reset_allocation_failures();
	EXPECT_NE(vatok_host::take_log().find("irq_cpu_rmap_notify: update failed: -12"), std::string::npos);

	/* Replacing a notifier releases the glue and its map reference. */
	struct irq_affinity_notify other = {};
	other.release = [](struct kref *) {};
	ASSERT_EQ(irq_set_affinity_notifier(10, &other), 0);
	EXPECT_EQ(rmap->obj[0], nullptr);
	EXPECT_EQ(kref_read(&rmap->refcount), 2u);
	ASSERT_EQ(irq_set_affinity_notifier(10, nullptr), 0);

	/* Unregisters the rest and drops the caller's reference: all freed. */
	free_irq_cpu_rmap(rmap);
	free_irq_cpu_rmap(nullptr);
	EXPECT_FALSE(vatok_host::irq_affinity_changed(11, &m));
	EXPECT_EQ(vatok_host::live_allocations(), live);
}
