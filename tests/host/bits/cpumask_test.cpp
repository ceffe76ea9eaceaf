/* CPU masks: text forms, wrap-around walks, local spreading, distribution and grouping. */
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/topology.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>
#include <vatok_host/boot.h>

#include "../mm/boot_memory_fixture.h"

namespace {

struct CpuMask : ::testing::Test {
	void SetUp() override { vatok_host::set_cpus(8); }
	void TearDown() override
	{
		vatok_host::set_cpus(4);
		vatok_host::set_current_cpu(0);
	}
};

std::string cpulist(const struct cpumask *m)
{
	char buf[256];
	bitmap_scnprintf_list(buf, sizeof(buf), cpumask_bits(m), nr_cpu_ids);
	return buf;
}

struct cpumask mask_of(const char *list)
{
	struct cpumask m;
	EXPECT_EQ(cpulist_parse(list, &m), 0) << list;
	return m;
}

} // namespace

TEST_F(CpuMask, TextFormsUseNrCpuIds)
{
	struct cpumask m;
	vatok_host::set_cpus(12);
	EXPECT_EQ(cpulist_parse("0-3,N", &m), 0);
	EXPECT_EQ(cpulist(&m), "0-3,11");
	EXPECT_EQ(cpulist_parse("12", &m), -ERANGE);
	EXPECT_EQ(cpumask_parse("f0f", &m), 0);
	EXPECT_EQ(cpulist(&m), "0-3,8-11");
	EXPECT_EQ(cpumask_parse("1f0f", &m), -EOVERFLOW);
	ASSERT_EQ(cpulist_parse("1,3", &m), 0);
	char page[4096] __attribute__((aligned(4096)));
	EXPECT_EQ(cpumap_print_to_pagebuf(false, page, &m), 4);
	EXPECT_STREQ(page, "00a\n");
	EXPECT_EQ(cpumap_print_to_pagebuf(true, page, &m), 4);
	EXPECT_STREQ(page, "1,3\n");
	char out[8];
	EXPECT_EQ(cpumap_print_list_to_buf(out, &m, 1, 8), 4);
	EXPECT_EQ(std::string(out, 4), std::string(",3\n\0", 4));
}

TEST_F(CpuMask, NextWrap)
{
	struct cpumask m = mask_of("1,5");
	EXPECT_EQ(cpumask_next_wrap(3, &m, 3, false), 5u);
	EXPECT_EQ(cpumask_next_wrap(5, &m, 3, false), 1u);
	EXPECT_EQ(cpumask_next_wrap(1, &m, 3, true), nr_cpu_ids);
	struct cpumask empty = mask_of("");
	EXPECT_EQ(cpumask_next_wrap(3, &empty, 3, false), nr_cpu_ids);

	std::vector<unsigned int> seen;
	unsigned int cpu;
	struct cpumask m2 = mask_of("0,2,4,6");
	for_each_cpu_wrap(cpu, &m2, 5)
		seen.push_back(cpu);
	EXPECT_EQ(seen, (std::vector<unsigned int>{ 6, 0, 2, 4 }));
}

TEST_F(CpuMask, LocalSpread)
{
	/* Node 1 holds 2, 3, 6; processor 7 is offline. */
	vatok_host::set_cpu_nodes({ 0, 0, 1, 1, 0, 0, 1, 0 });
	vatok_host::set_cpu_online(7, false);
	std::vector<unsigned int> got;
	for (unsigned int i = 0; i < 8; i++)
		got.push_back(cpumask_local_spread(i, 1));
	/* Node's own first, then the others ascending, then wrap (7 online CPUs). */
	EXPECT_EQ(got, (std::vector<unsigned int>{ 2, 3, 6, 0, 1, 4, 5, 2 }));
	EXPECT_EQ(cpumask_local_spread(3, NUMA_NO_NODE), 3u);
	EXPECT_EQ(cpumask_local_spread(7, NUMA_NO_NODE), 0u);
}

TEST_F(CpuMask, DistributeRotatesPerCpu)
{
	struct cpumask m = mask_of("0-2");
	std::vector<unsigned int> got;
	vatok_host::set_current_cpu(5);
	for (int i = 0; i < 4; i++)
		got.push_back(cpumask_any_distribute(&m));
	EXPECT_EQ(got, (std::vector<unsigned int>{ 1, 2, 0, 1 }));
	/* Another processor keeps its own position. */
	vatok_host::set_current_cpu(6);
	EXPECT_EQ(cpumask_any_distribute(&m), 1u);
	struct cpumask a = mask_of("0-5"), b = mask_of("3,4");
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 3u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 4u);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 3u);
	struct cpumask empty = mask_of("");
	EXPECT_EQ(cpumask_any_distribute(&empty), nr_cpu_ids);
	EXPECT_EQ(cpumask_any_and_distribute(&a, &b), 4u) << "a failed pick does not move";
}

TEST_F(CpuMask, AllocVar)
{
	cpumask_var_t m;
	ASSERT_TRUE(zalloc_cpumask_var(&m, GFP_KERNEL));
	EXPECT_TRUE(cpumask_empty(m));
	free_cpumask_var(m);
	vatok_host::fail_allocations_after(0);
	EXPECT_FALSE(alloc_cpumask_var(&m, GFP_KERNEL));
	vatok_host::reset_allocation_failures();
}

namespace {

std::vector<std::string> groups(unsigned int n)
{
	std::vector<std::string> v;
	struct cpumask *masks = group_cpus_evenly(n);
	EXPECT_NE(masks, nullptr);
	if (!masks)
		return v;
	for (unsigned int i = 0; i < n; i++)
		v.push_back(cpulist(&masks[i]));
	kfree(masks);
	return v;
}

} // namespace

TEST_F(CpuMask, GroupOneNodeKeepsSiblingsTogether)
{
	vatok_host::set_threads_per_core(2);
	EXPECT_EQ(groups(4), (std::vector<std::string>{ "0-1", "2-3", "4-5", "6-7" }));
	/* 3 groups of 8: 3, 3, 2 processors; siblings stay together where they fit. */
	EXPECT_EQ(groups(3), (std::vector<std::string>{ "0-2", "3-5", "6-7" }));
}

TEST_F(CpuMask, GroupUnevenNodes)
{
	/* Node 0: 3 processors, node 1: 5 processors. */
	vatok_host::set_cpu_nodes({ 0, 1, 0, 1, 0, 1, 1, 1 });
	auto g = groups(4);
	/* The small node gets max(1, 4*3/8) = 1 group, the other 3 groups. */
	EXPECT_EQ(g, (std::vector<std::string>{ "0,2,4", "1,3", "5-6", "7" }));
}

TEST_F(CpuMask, GroupFewerGroupsThanNodes)
{
	vatok_host::set_cpu_nodes({ 0, 0, 1, 1, 2, 2, 3, 3 });
	EXPECT_EQ(groups(2), (std::vector<std::string>{ "0-1,4-5", "2-3,6-7" }));
}

TEST_F(CpuMask, GroupNonPresentInSecondStage)
{
	/* 8 possible, 5 present. */
	vatok_host::set_cpus(8, 5, 5);
	EXPECT_EQ(groups(8), (std::vector<std::string>{ "0", "1", "2", "3", "4", "5", "6", "7" }));
	/* Stage 1 uses all 4 groups, so stage 2 starts again at group 0. */
	EXPECT_EQ(groups(4), (std::vector<std::string>{ "0-1,5", "2,6", "3,7", "4" }));
}

TEST_F(CpuMask, GroupAllocationFailure)
{
	vatok_host::reset_warnings();
	for (int n = 0; n < 8; n++) {
		vatok_host::fail_allocations_after(n);
		struct cpumask *m = group_cpus_evenly(4);
		vatok_host::reset_allocation_failures();
		kfree(m);
	}
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

namespace {

using CpuMaskBoot = boot_memory_test::BootMemory;

/* Boot-time masks come from the boot memory allocator, aligned; running out stops the system. */
TEST_F(CpuMaskBoot, FromBootMemory)
{
	ASSERT_EQ(memblock_add(boot_memory_test::kArenaBase, boot_memory_test::kArenaSize), 0);
	phys_addr_t reserved = memblock.reserved.total_size;
	cpumask_var_t m = nullptr;
	alloc_bootmem_cpumask_var(&m);
	ASSERT_NE(m, nullptr);
	EXPECT_TRUE(in_arena(m));
	EXPECT_EQ((unsigned long)m % 64, 0u);
	EXPECT_EQ(memblock.reserved.total_size, reserved + cpumask_size());
	free_bootmem_cpumask_var(m);
	EXPECT_EQ(memblock.reserved.total_size, reserved);

	/* No memory at all: the panic names the function and the size. */
	memblock.memory.cnt = 1;
	memblock.memory.total_size = 0;
	memblock.memory.regions[0].size = 0;
	try {
		alloc_bootmem_cpumask_var(&m);
		ADD_FAILURE() << "no panic";
	} catch (const vatok_host::kernel_panic &p) {
		EXPECT_EQ(std::string(p.what()),
			  "alloc_bootmem_cpumask_var: Failed to allocate " + std::to_string(cpumask_size()) + " bytes\n");
	}
}

} // namespace
