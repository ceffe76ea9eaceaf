/*
 * The resource trees: gap insertion, insertion at depth with adoption,
 * release with and without children, adjusting, region claims inside
 * windows, splitting reservations, hot-unplug trimming, merging, the
 * "reserve=" and "iomem=" options; then the searches (overlap
 * classification, walks, page_is_ram, exclusivity, the sanity check) and
 * the allocation of free address space.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include <vatok/err.h>
#include <vatok/errno.h>

#include "boot_memory_fixture.h"

namespace {

using namespace boot_memory_test;

using Node = std::tuple<int, u64, u64, std::string>;

/* Depth-first listing of a tree: depth, start, end, name. */
void list_into(const struct resource *r, int depth, std::vector<Node> &out)
{
	for (; r; r = r->sibling) {
		out.push_back({depth, r->start, r->end, r->name ? r->name : "<BAD>"});
		EXPECT_EQ(r->parent != nullptr, true);
		if (r->sibling)
			EXPECT_LT(r->end, r->sibling->start) << r->name;
		if (r->parent) {
			EXPECT_GE(r->start, r->parent->start);
			EXPECT_LE(r->end, r->parent->end);
		}
		list_into(r->child, depth + 1, out);
	}
}

std::vector<Node> tree(const struct resource &root)
{
	std::vector<Node> out;
	list_into(root.child, 0, out);
	return out;
}

class Resource : public BootMemory {
protected:
	struct resource nodes[16] = {};

	struct resource *node(int i, u64 start, u64 end, const char *name, unsigned long flags = IORESOURCE_MEM)
	{
		nodes[i] = {};
		nodes[i].start = start;
		nodes[i].end = end;
		nodes[i].name = name;
		nodes[i].flags = flags;
		caller_nodes.insert(&nodes[i]);
		return &nodes[i];
	}
};

TEST_F(Resource, GapInsertAndConflicts)
{
	EXPECT_EQ(request_resource(&iomem_resource, node(0, 0x1000, 0x1fff, "a")), 0);
	EXPECT_EQ(request_resource(&iomem_resource, node(1, 0x3000, 0x3fff, "c")), 0);
	EXPECT_EQ(request_resource(&iomem_resource, node(2, 0x2000, 0x2fff, "b")), 0);
	EXPECT_EQ(request_resource_conflict(&iomem_resource, node(3, 0x2800, 0x37ff, "x")), &nodes[2]);
	/* Inverted, or outside the root: the root itself is the conflict. */
	EXPECT_EQ(request_resource_conflict(&ioport_resource, node(4, 0x10, 0xf, "inv", IORESOURCE_IO)),
		  &ioport_resource);
	EXPECT_EQ(request_resource_conflict(&ioport_resource, node(5, 0xfff0, 0x10000, "big", IORESOURCE_IO)),
		  &ioport_resource);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x1000, 0x1fff, "a"}, {0, 0x2000, 0x2fff, "b"},
							   {0, 0x3000, 0x3fff, "c"}}));
	EXPECT_EQ(lookup_resource(&iomem_resource, 0x2000), &nodes[2]);
	EXPECT_EQ(lookup_resource(&iomem_resource, 0x2001), nullptr);
}

TEST_F(Resource, InsertAdoptsCoveredSiblingsAndDescends)
{
	ASSERT_EQ(insert_resource(&iomem_resource, node(0, 0x1000, 0x1fff, "a")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(1, 0x2000, 0x2fff, "b")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(2, 0x8000, 0x8fff, "far")), 0);
	/* Exactly covers a and b. */
	ASSERT_EQ(insert_resource(&iomem_resource, node(3, 0x1000, 0x2fff, "window")), 0);
	/* Goes inside the window, inside b. */
	ASSERT_EQ(insert_resource(&iomem_resource, node(4, 0x2100, 0x21ff, "deep")), 0);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x1000, 0x2fff, "window"},
							   {1, 0x1000, 0x1fff, "a"},
							   {1, 0x2000, 0x2fff, "b"},
							   {2, 0x2100, 0x21ff, "deep"},
							   {0, 0x8000, 0x8fff, "far"}}));
	/* Half over a sibling: refused, naming it. */
	EXPECT_EQ(insert_resource_conflict(&iomem_resource, node(5, 0x7800, 0x87ff, "half")), &nodes[2]);
	EXPECT_EQ(insert_resource(&iomem_resource, node(6, 0x2f00, 0x30ff, "straddle")), -EBUSY);
}

TEST_F(Resource, ExpandToFitGrowsOverConflicts)
{
	ASSERT_EQ(request_resource(&iomem_resource, node(0, 0x1000, 0x1fff, "a")), 0);
	ASSERT_EQ(request_resource(&iomem_resource, node(1, 0x3000, 0x3fff, "b")), 0);
	insert_resource_expand_to_fit(&iomem_resource, node(2, 0x1800, 0x37ff, "grown"));
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x1000, 0x3fff, "grown"},
							   {1, 0x1000, 0x1fff, "a"},
							   {1, 0x3000, 0x3fff, "b"}}));
	EXPECT_NE(vatok_host::take_log().find("Expanded resource grown due to conflict with a\n"), std::string::npos);
}

TEST_F(Resource, RemoveKeepsChildrenReleaseTakesThem)
{
	ASSERT_EQ(insert_resource(&iomem_resource, node(0, 0x0, 0xffff, "window")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(1, 0x1000, 0x1fff, "a")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(2, 0x2000, 0x2fff, "b")), 0);
	ASSERT_EQ(request_resource(&iomem_resource, node(3, 0x10000, 0x10fff, "next")), 0);
	EXPECT_EQ(remove_resource(&nodes[0]), 0);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x1000, 0x1fff, "a"}, {0, 0x2000, 0x2fff, "b"},
							   {0, 0x10000, 0x10fff, "next"}}));
	EXPECT_EQ(nodes[1].parent, &iomem_resource);

	ASSERT_EQ(insert_resource(&iomem_resource, node(0, 0x0, 0xffff, "window")), 0);
	EXPECT_EQ(release_resource(&nodes[0]), 0);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x10000, 0x10fff, "next"}}));
	/* A node that is in no tree. */
	EXPECT_EQ(release_resource(&nodes[0]), -EINVAL);

	release_child_resources(&nodes[0]);
	EXPECT_EQ(nodes[0].child, nullptr);
	EXPECT_EQ(nodes[2].start, 0u);
	EXPECT_EQ(nodes[2].end, 0xfffu);
}

TEST_F(Resource, AdjustStaysBetweenNeighboursAndAroundChildren)
{
	ASSERT_EQ(insert_resource(&iomem_resource, node(0, 0x1000, 0x1fff, "a")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(1, 0x4000, 0x4fff, "b")), 0);
	ASSERT_EQ(insert_resource(&iomem_resource, node(2, 0x4800, 0x48ff, "child")), 0);
	EXPECT_EQ(adjust_resource(&nodes[1], 0x2000, 0x3000), 0);
	EXPECT_EQ(adjust_resource(&nodes[1], 0x1fff, 0x1000), -EBUSY);
	EXPECT_EQ(adjust_resource(&nodes[1], 0x4900, 0x1000), -EBUSY);
	EXPECT_EQ(adjust_resource(&nodes[0], 0x1000, 0x1001), -EBUSY);
	EXPECT_EQ(nodes[1].start, 0x2000u);
	EXPECT_EQ(nodes[1].end, 0x4fffu);
}

TEST_F(Resource, RegionClaims)
{
	struct resource *window = node(0, 0xfe000000, 0xfeffffff, "window");
	ASSERT_EQ(insert_resource(&iomem_resource, window), 0);

	struct resource *uart = request_region(0x3f8, 8, "serial");
	ASSERT_NE(uart, nullptr);
	EXPECT_EQ(uart->flags, (unsigned long)(IORESOURCE_IO | IORESOURCE_BUSY));
	EXPECT_EQ(request_region(0x3f8, 8, "serial again"), nullptr);
	EXPECT_EQ(request_region(0x3fc, 8, "overlap"), nullptr);

	/* Inside a non-busy window the claim goes under it. */
	struct resource *bar = request_mem_region(0xfe001000, 0x1000, "bar");
	ASSERT_NE(bar, nullptr);
	EXPECT_EQ(bar->parent, window);
	/* Overlapping a busy node fails even though the window holds both. */
	EXPECT_EQ(request_mem_region(0xfe001800, 0x1000, "bar2"), nullptr);

	(void)vatok_host::take_log();
	release_mem_region(0xfe001000, 0x800);
	EXPECT_EQ(vatok_host::take_log(),
		  "Trying to free nonexistent resource <00000000fe001000-00000000fe0017ff>\n");
	release_mem_region(0xfe001000, 0x1000);
	EXPECT_EQ(window->child, nullptr);
	release_region(0x3f8, 8);
	EXPECT_EQ(ioport_resource.child, nullptr);
	EXPECT_EQ(vatok_host::take_log(), "");
}

TEST_F(Resource, ReserveWithSplitFillsAroundWhatIsTaken)
{
	ASSERT_EQ(request_resource(&iomem_resource, node(0, 0x2000, 0x2fff, "a")), 0);
	ASSERT_EQ(request_resource(&iomem_resource, node(1, 0x5000, 0x5fff, "b")), 0);
	reserve_region_with_split(&iomem_resource, 0x1000, 0x6fff, "split");
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x1000, 0x1fff, "split"},
							   {0, 0x2000, 0x2fff, "a"},
							   {0, 0x3000, 0x4fff, "split"},
							   {0, 0x5000, 0x5fff, "b"},
							   {0, 0x6000, 0x6fff, "split"}}));
	/* Wholly taken: nothing added. */
	reserve_region_with_split(&iomem_resource, 0x2100, 0x21ff, "none");
	EXPECT_EQ(tree(iomem_resource).size(), 5u);

	/* Outside the root: clipped, or dropped when there is no overlap. */
	(void)vatok_host::take_log();
	reserve_region_with_split(&ioport_resource, 0xff00, 0x100ff, "clip");
	EXPECT_EQ(tree(ioport_resource), (std::vector<Node>{{0, 0xff00, 0xffff, "clip"}}));
	reserve_region_with_split(&ioport_resource, 0x10000, 0x100ff, "gone");
	EXPECT_EQ(tree(ioport_resource).size(), 1u);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("resource: fixing request to [0xff00-0xffff]\n"), std::string::npos) << log;
}

TEST_F(Resource, HotUnplugTrimsAndSplitsBusyRam)
{
	struct resource *ram = node(0, 0x100000, 0x4ffffff, "System RAM", IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY);
	ASSERT_EQ(insert_resource(&iomem_resource, ram), 0);
	release_mem_region_adjustable(0x1000000, 0x1000000);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x100000, 0xffffff, "System RAM"},
							   {0, 0x2000000, 0x4ffffff, "System RAM"}}));
	EXPECT_EQ(ram->sibling->flags, ram->flags);
	release_mem_region_adjustable(0x100000, 0x100000);
	release_mem_region_adjustable(0x4000000, 0x1000000);
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x200000, 0xffffff, "System RAM"},
							   {0, 0x2000000, 0x3ffffff, "System RAM"}}));
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(Resource, MergeAddedRamWithEqualNeighbours)
{
	const char *name = "System RAM";
	const unsigned long f = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	struct resource *r[3];
	const u64 starts[3] = {0x0, 0x2000, 0x1000};
	for (int i = 0; i < 3; i++) {
		/* Merged-away nodes are freed: these come from the allocator. */
		r[i] = (struct resource *)kzalloc(sizeof(struct resource), GFP_KERNEL);
		r[i]->start = starts[i];
		r[i]->end = starts[i] + 0xfff;
		r[i]->name = name;
		r[i]->flags = f;
		ASSERT_EQ(insert_resource(&iomem_resource, r[i]), 0);
		merge_system_ram_resource(r[i]);
	}
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x0, 0x2fff, "System RAM"}}));
	EXPECT_EQ(iomem_resource.child, r[0]);
	EXPECT_TRUE(r[0]->flags & IORESOURCE_SYSRAM_MERGEABLE);

	/* A different name pointer is never merged. */
	struct resource *other = (struct resource *)kzalloc(sizeof(struct resource), GFP_KERNEL);
	*other = {.start = 0x3000, .end = 0x3fff, .name = "Kernel RAM", .flags = f};
	ASSERT_EQ(insert_resource(&iomem_resource, other), 0);
	merge_system_ram_resource(other);
	EXPECT_EQ(tree(iomem_resource).size(), 2u);

	/* Not busy system RAM: refused with a warning. */
	merge_system_ram_resource(node(0, 0x10000, 0x10fff, "plain"));
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

TEST_F(Resource, ReserveOptionTakesFourRangesAtMost)
{
	char opt[] = "0x3f8,8,0x3f8,8,0x60,4,0x80000000,0x1000,0x70,2,0x80,1";
	EXPECT_EQ(reserve_setup(opt), 1);
	/* The second 0x3f8 pair collides and uses no slot; 0x80 finds none left. */
	EXPECT_EQ(tree(ioport_resource), (std::vector<Node>{{0, 0x60, 0x63, "reserved"},
							    {0, 0x70, 0x71, "reserved"},
							    {0, 0x3f8, 0x3ff, "reserved"}}));
	EXPECT_EQ(tree(iomem_resource), (std::vector<Node>{{0, 0x80000000, 0x80000fff, "reserved"}}));
	for (struct resource *r : {&ioport_resource, &iomem_resource})
		for (struct resource *c = r->child; c; c = c->sibling)
			caller_nodes.insert(c);
}

/* A small memory map for the searches. */
class ResourceSearch : public Resource {
protected:
	void SetUp() override
	{
		Resource::SetUp();
		const unsigned long ram = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
		ASSERT_EQ(insert_resource(&iomem_resource, node(0, 0x0, 0x9ffff, "System RAM", ram)), 0);
		ASSERT_EQ(insert_resource(&iomem_resource, node(1, 0xa0000, 0xbffff, "Video RAM area")), 0);
		ASSERT_EQ(insert_resource(&iomem_resource, node(2, 0x100000, 0x7fffffff, "System RAM", ram)), 0);
		ASSERT_EQ(insert_resource(&iomem_resource, node(3, 0x1000000, 0x1ffffff, "Kernel code", ram)), 0);
		struct resource *acpi = node(4, 0x80000000, 0x8000ffff, "ACPI Tables", IORESOURCE_MEM | IORESOURCE_BUSY);
		acpi->desc = IORES_DESC_ACPI_TABLES;
		ASSERT_EQ(insert_resource(&iomem_resource, acpi), 0);
		ASSERT_EQ(insert_resource(&iomem_resource, node(5, 0xfe000000, 0xfebfffff, "PCI Bus 0000:00")), 0);
	}
};

TEST_F(ResourceSearch, RegionIntersects)
{
	const unsigned long ram = IORESOURCE_SYSTEM_RAM;
	EXPECT_EQ(region_intersects(0x1000, 0x1000, ram, IORES_DESC_NONE), REGION_INTERSECTS);
	/* RAM and another node: mixed. RAM and a hole with no node: still only RAM. */
	EXPECT_EQ(region_intersects(0x9f000, 0x2000, ram, IORES_DESC_NONE), REGION_MIXED);
	EXPECT_EQ(region_intersects(0xc0000, 0x80000, ram, IORES_DESC_NONE), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0xc0000, 0x1000, ram, IORES_DESC_NONE), REGION_DISJOINT);
	EXPECT_EQ(region_intersects(0x80000000, 0x1000, IORESOURCE_MEM, IORES_DESC_ACPI_TABLES), REGION_INTERSECTS);
	EXPECT_EQ(region_intersects(0x7ffff000, 0x2000, IORESOURCE_MEM, IORES_DESC_ACPI_TABLES), REGION_MIXED);
}

TEST_F(ResourceSearch, Walks)
{
	std::vector<std::pair<u64, u64>> seen;
	auto collect = [](struct resource *r, void *arg) {
		((std::vector<std::pair<u64, u64>> *)arg)->push_back({r->start, r->end});
		return 0;
	};
	EXPECT_EQ(walk_system_ram_res(0x50000, 0x1800000, &seen, collect), 0);
	/* Matches come clipped to the range; the walk resumes after each, so the child of a match is not seen again. */
	EXPECT_EQ(seen, (std::vector<std::pair<u64, u64>>{{0x50000, 0x9ffff}, {0x100000, 0x1800000}}));
	seen.clear();
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_ACPI_TABLES, IORESOURCE_MEM, 0, ~0ULL, &seen, collect), 0);
	EXPECT_EQ(seen, (std::vector<std::pair<u64, u64>>{{0x80000000, 0x8000ffff}}));
	EXPECT_EQ(walk_iomem_res_desc(IORES_DESC_CXL, IORESOURCE_MEM, 0, ~0ULL, &seen, collect), -EINVAL);
	EXPECT_EQ(walk_mem_res(0x5, 0x5, &seen, collect), -EINVAL);

	auto stop = [](struct resource *r, void *arg) { return 7; };
	EXPECT_EQ(walk_system_ram_res(0, ~0ULL, nullptr, stop), 7);

	std::vector<std::pair<unsigned long, unsigned long>> pfns;
	auto pages = [](unsigned long pfn, unsigned long n, void *arg) {
		((std::vector<std::pair<unsigned long, unsigned long>> *)arg)->push_back({pfn, n});
		return 0;
	};
	EXPECT_EQ(walk_system_ram_range(0x90, 0x80, &pfns, pages), 0);
	EXPECT_EQ(pfns, (std::vector<std::pair<unsigned long, unsigned long>>{{0x90, 0x10}, {0x100, 0x10}}));

	EXPECT_TRUE(page_is_ram(0x9f));
	EXPECT_FALSE(page_is_ram(0xa0));
	EXPECT_TRUE(page_is_ram(0x1000));
	EXPECT_FALSE(page_is_ram(0x80000));
}

TEST_F(ResourceSearch, ExclusiveAndSanityCheck)
{
	nodes[4].flags |= IORESOURCE_EXCLUSIVE;
	EXPECT_FALSE(iomem_is_exclusive(0x80000000));
	char strict[] = "strict";
	strict_iomem(strict);
	EXPECT_TRUE(iomem_is_exclusive(0x80000123));
	char relaxed[] = "relaxed";
	strict_iomem(relaxed);
	EXPECT_FALSE(iomem_is_exclusive(0x80000000));
	nodes[3].flags |= IORESOURCE_EXCLUSIVE;
	EXPECT_TRUE(iomem_is_exclusive(0x1000000));
	EXPECT_FALSE(iomem_is_exclusive(0x2000000));

	EXPECT_EQ(iomem_map_sanity_check(0x80000000, 0x20000), 0);
	EXPECT_EQ(iomem_map_sanity_check(0xfebff000, 0x2000), -1);
	EXPECT_NE(vatok_host::take_log().find("resource sanity check: requesting [mem 0xfebff000-0xfec00fff], which "
					      "spans more than PCI Bus 0000:00"),
		  std::string::npos);
	EXPECT_EQ(iomem_map_sanity_check(0xfe000000, 0x1000), 0);
}

TEST_F(ResourceSearch, AllocateInsideAWindow)
{
	struct resource *bus = &nodes[5];
	ASSERT_EQ(request_resource(bus, node(6, 0xfe000000, 0xfe0017ff, "first")), 0);
	struct resource *r = node(7, 0, 0, "new");
	EXPECT_EQ(allocate_resource(bus, r, 0x1000, 0, ~0ULL, 0x1000, nullptr, nullptr), 0);
	EXPECT_EQ(r->start, 0xfe002000u);
	EXPECT_EQ(r->end, 0xfe002fffu);
	EXPECT_EQ(r->parent, bus);

	/* Growing it in place, then past what is free. */
	EXPECT_EQ(allocate_resource(bus, r, 0x2000, 0, ~0ULL, 0x1000, nullptr, nullptr), 0);
	EXPECT_EQ(r->end - r->start + 1, 0x2000u);
	struct resource *huge = node(8, 0, 0, "huge");
	EXPECT_EQ(allocate_resource(bus, huge, 0x10000000, 0, ~0ULL, 0x1000, nullptr, nullptr), -EBUSY);
	EXPECT_EQ(huge->parent, nullptr);

	struct resource *sized = node(9, 0, 0x3fff, "sized", IORESOURCE_MEM | IORESOURCE_SIZEALIGN);
	EXPECT_EQ(resource_alignment(sized), 0x4000u);
}

TEST_F(ResourceSearch, FreeMemoryRegions)
{
	struct resource *bus = &nodes[5];
	struct resource *r = alloc_free_mem_region(bus, 0x100000, 0x100000, "dax");
	ASSERT_FALSE(IS_ERR(r));
	EXPECT_EQ(r->start, 0xfe000000u);
	EXPECT_EQ(r->parent, bus);
	struct resource *r2 = alloc_free_mem_region(bus, 0x100000, 0x100000, "dax2");
	ASSERT_FALSE(IS_ERR(r2));
	EXPECT_EQ(r2->start, 0xfe100000u);
	EXPECT_EQ(PTR_ERR(alloc_free_mem_region(bus, 0x1000000, 0x100000, "too big")), -ERANGE);

	/* Device memory comes from the top of the physical space, claimed as busy. */
	struct resource *dev = request_free_mem_region(&iomem_resource, 0x8000000, "device");
	ASSERT_FALSE(IS_ERR(dev));
	EXPECT_EQ(dev->end, (1ULL << 46) - 1);
	EXPECT_EQ(dev->desc, (unsigned long)IORES_DESC_DEVICE_PRIVATE_MEMORY);
	EXPECT_TRUE(dev->flags & IORESOURCE_BUSY);
}

} // namespace
