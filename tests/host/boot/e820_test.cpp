/*
 * The firmware memory map: the sanitiser (overlaps, type precedence,
 * never-merged types, wrap-around, a randomised check against a page
 * model), editing, the queries, building the map from the zero page and
 * the loader's set-up data, the "mem=" and "memmap=" options, and handing
 * the map to memblock and the resource tree.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <vatok/errno.h>
#include <vatok/sprintf.h>
#include <vatok_host/boot.h>

#include "../mm/boot_memory_fixture.h"

namespace {

using namespace boot_memory_test;

struct E {
	u64 addr, size;
	u32 type;
	bool operator==(const E &o) const { return addr == o.addr && size == o.size && type == o.type; }
};

std::ostream &operator<<(std::ostream &os, const E &e)
{
	return os << std::hex << "{0x" << e.addr << ", 0x" << e.size << ", " << std::dec << e.type << "}";
}

constexpr u32 RAM = E820_TYPE_RAM, RES = E820_TYPE_RESERVED, ACPI = E820_TYPE_ACPI, NVS = E820_TYPE_NVS,
	      PMEM = E820_TYPE_PMEM, PRAM = E820_TYPE_PRAM, KERN = E820_TYPE_RESERVED_KERN,
	      SOFT = E820_TYPE_SOFT_RESERVED;

void load(struct e820_table *t, const std::vector<E> &v)
{
	t->nr_entries = 0;
	for (const E &e : v)
		__e820__range_add(t, e.addr, e.size, (enum e820_type)e.type);
}

std::vector<E> dump(const struct e820_table *t)
{
	std::vector<E> v;
	for (u32 i = 0; i < t->nr_entries; i++)
		v.push_back({t->entries[i].addr, t->entries[i].size, t->entries[i].type});
	return v;
}

class E820 : public BootMemory {};

/* The direct children of the memory root: start, end and name. */
using Node = std::tuple<u64, u64, std::string>;
std::vector<Node> top_level()
{
	std::vector<Node> v;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling)
		v.push_back({r->start, r->end, r->name});
	return v;
}

struct SanitiseCase {
	const char *name;
	std::vector<E> in;
	std::vector<E> out;
};

TEST_F(E820, SanitiserCases)
{
	const SanitiseCase cases[] = {
		{"touching RAM merges", {{0, 0x1000, RAM}, {0x1000, 0x1000, RAM}}, {{0, 0x2000, RAM}}},
		{"unsorted input comes out sorted",
		 {{0x5000, 0x1000, RAM}, {0, 0x1000, RES}, {0x2000, 0x1000, ACPI}},
		 {{0, 0x1000, RES}, {0x2000, 0x1000, ACPI}, {0x5000, 0x1000, RAM}}},
		{"reserved hole in RAM",
		 {{0, 0x10000, RAM}, {0x8000, 0x1000, RES}},
		 {{0, 0x8000, RAM}, {0x8000, 0x1000, RES}, {0x9000, 0x7000, RAM}}},
		{"touching legacy persistent memory stays apart",
		 {{0, 0x1000, PRAM}, {0x1000, 0x1000, PRAM}},
		 {{0, 0x1000, PRAM}, {0x1000, 0x1000, PRAM}}},
		{"overlapping legacy persistent memory gives three",
		 {{0, 0x2000, PRAM}, {0x1000, 0x2000, PRAM}},
		 {{0, 0x1000, PRAM}, {0x1000, 0x1000, PRAM}, {0x2000, 0x1000, PRAM}}},
		{"soft reserved wins over everything",
		 {{0, 0x4000, KERN}, {0x1000, 0x1000, SOFT}, {0x3000, 0x2000, PRAM}, {0x4000, 0x1000, SOFT}},
		 {{0, 0x1000, KERN}, {0x1000, 0x1000, SOFT}, {0x2000, 0x2000, KERN}, {0x4000, 0x1000, SOFT}}},
		{"kernel-reserved wins over reserved, ACPI and NVS",
		 {{0, 0x3000, KERN}, {0, 0x1000, RES}, {0x1000, 0x1000, ACPI}, {0x2000, 0x1000, NVS}},
		 {{0, 0x3000, KERN}}},
		{"larger type wins the overlap, whichever comes first",
		 {{0x1000, 0x2000, NVS}, {0, 0x4000, ACPI}},
		 {{0, 0x1000, ACPI}, {0x1000, 0x2000, NVS}, {0x3000, 0x1000, ACPI}}},
		{"zero-size entries vanish", {{0, 0, RES}, {0, 0x1000, RAM}, {0x800, 0, ACPI}}, {{0, 0x1000, RAM}}},
		{"duplicates collapse", {{0, 0x1000, RAM}, {0, 0x1000, RAM}, {0, 0x1000, RAM}}, {{0, 0x1000, RAM}}},
		{"gaps stay gaps", {{0, 0x1000, RAM}, {0x3000, 0x1000, RAM}}, {{0, 0x1000, RAM}, {0x3000, 0x1000, RAM}}},
		{"the top of the address space", {{~0ULL - 0xfff, 0xfff, RES}, {0, 0x1000, RAM}},
		 {{0, 0x1000, RAM}, {~0ULL - 0xfff, 0xfff, RES}}},
	};
	for (const SanitiseCase &c : cases) {
		load(e820_table, c.in);
		EXPECT_EQ(e820__update_table(e820_table), 0) << c.name;
		EXPECT_EQ(dump(e820_table), c.out) << c.name;
	}
}

TEST_F(E820, SanitiserRefusesTinyAndWrappingTables)
{
	const std::vector<std::vector<E>> refused = {
		{},
		{{0x5000, 0x1000, RAM}},
		{{0x5000, 0x1000, RAM}, {~0ULL - 0xfff, 0x1001, RES}},
		{{0, 0x1000, RAM}, {0x1000, ~0ULL, RAM}},
	};
	for (const auto &in : refused) {
		load(e820_table, in);
		EXPECT_EQ(e820__update_table(e820_table), -1);
		EXPECT_EQ(dump(e820_table), in);
	}
}

/* A page model: at every page the largest type of the entries covering it. */
TEST_F(E820, SanitiserMatchesPageModel)
{
	const u32 types[] = {RAM, RES, ACPI, NVS, E820_TYPE_UNUSABLE, PMEM, PRAM, KERN, SOFT, 17};
	std::mt19937_64 rng(820);
	for (int round = 0; round < 400; round++) {
		constexpr int kPages = 64;
		std::vector<u32> model(kPages, 0);
		std::vector<E> in;
		int n = 2 + rng() % 24;
		for (int i = 0; i < n; i++) {
			int first = rng() % kPages, count = rng() % 9;
			if (first + count > kPages)
				count = kPages - first;
			u32 type = types[rng() % 10];
			in.push_back({(u64)first * 0x1000, (u64)count * 0x1000, type});
			for (int p = first; p < first + count; p++)
				model[p] = std::max(model[p], type);
		}
		load(e820_table, in);
		ASSERT_EQ(e820__update_table(e820_table), 0);
		std::vector<E> out = dump(e820_table);

		std::vector<u32> got(kPages, 0);
		for (size_t i = 0; i < out.size(); i++) {
			const E &e = out[i];
			ASSERT_NE(e.size, 0u);
			ASSERT_EQ(e.addr % 0x1000, 0u);
			if (i) {
				const E &prev = out[i - 1];
				ASSERT_LE(prev.addr + prev.size, e.addr) << "round " << round;
				/* Touching runs of one type are merged, except the two never-merged types. */
				if (prev.addr + prev.size == e.addr && prev.type == e.type)
					ASSERT_TRUE(e.type == PRAM || e.type == SOFT) << "round " << round << " " << e;
			}
			for (u64 a = e.addr; a < e.addr + e.size; a += 0x1000)
				got[a / 0x1000] = e.type;
		}
		ASSERT_EQ(got, model) << "round " << round;
	}
}

TEST_F(E820, FullTableDropsTheRangeWithAMessage)
{
	for (int i = 0; i < E820_MAX_ENTRIES; i++)
		e820__range_add((u64)i * 0x2000, 0x1000, E820_TYPE_RAM);
	(void)vatok_host::take_log();
	e820__range_add(0x10000000, 0x1000, E820_TYPE_RAM);
	EXPECT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES);
	EXPECT_EQ(vatok_host::take_log(), "too many entries; ignoring [mem 0x10000000-0x10000fff]\n");
	/* The sanitiser copes with a full table. */
	EXPECT_EQ(e820__update_table(e820_table), 0);
	EXPECT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES);
}

TEST_F(E820, RetypeSplitsAndCounts)
{
	load(e820_table, {{0, 0x10000, RAM}});
	EXPECT_EQ(e820__range_update(0x1000, 0x1000, E820_TYPE_RAM, E820_TYPE_RESERVED), 0x1000u);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x1000, RAM}, {0x1000, 0x1000, RES}, {0x2000, 0xe000, RAM}}));
	EXPECT_EQ(vatok_host::take_log(), "e820: update [mem 0x00001000-0x00001fff] usable ==> reserved\n");

	/* Partial overlaps at both ends; other types are left alone. */
	load(e820_table, {{0, 0x4000, RAM}, {0x4000, 0x1000, ACPI}, {0x5000, 0x3000, RAM}});
	EXPECT_EQ(e820__range_update(0x3000, 0x3000, E820_TYPE_RAM, E820_TYPE_UNUSABLE), 0x2000u);
	ASSERT_EQ(e820__update_table(e820_table), 0);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x3000, RAM},
						    {0x3000, 0x1000, E820_TYPE_UNUSABLE},
						    {0x4000, 0x1000, ACPI},
						    {0x5000, 0x1000, E820_TYPE_UNUSABLE},
						    {0x6000, 0x2000, RAM}}));
}

TEST_F(E820, RemoveClipsAtTheTopAndKeepsOtherTypes)
{
	load(e820_table, {{0, 0x10000, RAM}, {0x10000, 0x1000, RES}, {0x20000, 0x10000, RAM}});
	EXPECT_EQ(e820__range_remove(0x8000, ~0ULL, E820_TYPE_RAM, true), 0x18000u);
	EXPECT_EQ(vatok_host::take_log(), "e820: remove [mem 0x00008000-0xfffffffffffffffe] usable\n");
	ASSERT_EQ(e820__update_table(e820_table), 0);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x8000, RAM}, {0x10000, 0x1000, RES}}));

	/* Without the type check a hole is cut through everything. */
	load(e820_table, {{0, 0x10000, RAM}, {0x10000, 0x10000, RES}});
	EXPECT_EQ(e820__range_remove(0x8000, 0x10000, (enum e820_type)0, false), 0x10000u);
	ASSERT_EQ(e820__update_table(e820_table), 0);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x8000, RAM}, {0x18000, 0x8000, RES}}));
}

TEST_F(E820, QueriesAndEndOfRam)
{
	load(e820_table, {{0, 0x9fc00, RAM}, {0xf0000, 0x10000, RES}, {0x100000, 0x1ff00000, RAM},
			  {0x20000000, 0x1000, ACPI}, {0x100000000, 0x40000000, RAM}});
	EXPECT_TRUE(e820__mapped_all(0x100000, 0x20000000, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_all(0x100000, 0x20000001, E820_TYPE_RAM));
	EXPECT_TRUE(e820__mapped_all(0x100000, 0x20001000, (enum e820_type)0));
	EXPECT_EQ(e820__get_entry_type(0x100000, 0x20001000), (int)ACPI);
	EXPECT_EQ(e820__get_entry_type(0x9f000, 0xa0000), -EINVAL);
	EXPECT_TRUE(e820__mapped_any(0x9f000, 0xa0000, E820_TYPE_RAM));
	EXPECT_FALSE(e820__mapped_any(0x9fc00, 0xf0000, (enum e820_type)0));

	EXPECT_EQ(e820__end_of_ram_pfn(), 0x140000u);
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0x20000u);

	load(e820_table, {{0x100000, 0x200000000, RAM}});
	(void)vatok_host::take_log();
	EXPECT_EQ(e820__end_of_low_ram_pfn(), 0x100000u);
	EXPECT_EQ(vatok_host::take_log(), "last_pfn = 0x100000 max_arch_pfn = 0x400000000\n");
	/* Kernel-reserved RAM does not count. */
	load(e820_table, {{0, 0x1000, RAM}, {0x1000, 0x1000, KERN}});
	EXPECT_EQ(e820__end_of_ram_pfn(), 1u);
}

TEST_F(E820, ZeroPageMapIsPrintedUnderItsLabel)
{
	boot_params.e820_entries = 4;
	boot_params.e820_table[0] = {0x100000, 0x7ee0000, RAM};
	boot_params.e820_table[1] = {0x1000, 0x9ec00, RAM};
	boot_params.e820_table[2] = {0x9fc00, 0x400, RES};
	boot_params.e820_table[3] = {0x100000000, 0x100000, 0xefffffff};
	e820__memory_setup();
	EXPECT_EQ(vatok_host::take_log(), "BIOS-provided physical RAM map:\n"
					  "BIOS-e820: [mem 0x0000000000001000-0x000000000009fbff] usable\n"
					  "BIOS-e820: [mem 0x000000000009fc00-0x000000000009ffff] reserved\n"
					  "BIOS-e820: [mem 0x0000000000100000-0x0000000007fdffff] usable\n"
					  "BIOS-e820: [mem 0x0000000100000000-0x00000001000fffff] soft reserved\n");
	EXPECT_EQ(dump(e820_table_firmware), dump(e820_table));
	EXPECT_EQ(dump(e820_table_kexec), dump(e820_table));
}

TEST_F(E820, LegacySizesStandInForAMissingMap)
{
	struct Case {
		u8 entries;
		u32 alt_mem_k;
		u16 ext_mem_k;
		const char *label;
		u64 high_size;
	} cases[] = {
		{0, 0x10000, 0x3c00, "BIOS-e801", 0x10000ULL << 10},
		{1, 0x1000, 0x3c00, "BIOS-88", 0x3c00ULL << 10},
	};
	for (const Case &c : cases) {
		e820_table->nr_entries = 0;
		memset(&boot_params, 0, sizeof(boot_params));
		boot_params.e820_entries = c.entries;
		boot_params.e820_table[0] = {0, 0x1000, RAM};
		boot_params.alt_mem_k = c.alt_mem_k;
		boot_params.screen_info.ext_mem_k = c.ext_mem_k;
		EXPECT_STREQ(e820__memory_setup_default(), c.label);
		EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x9f000, RAM}, {0x100000, c.high_size, RAM}}));
	}

	/* A wrapping record also falls back, after the records before it were added. */
	e820_table->nr_entries = 0;
	memset(&boot_params, 0, sizeof(boot_params));
	boot_params.e820_entries = 2;
	boot_params.e820_table[0] = {0, 0x1000, RAM};
	boot_params.e820_table[1] = {~0ULL, 2, RAM};
	EXPECT_STREQ(e820__memory_setup_default(), "BIOS-e801");
}

TEST_F(E820, ZeroPageCountIsBoundedByTheZeroPage)
{
	boot_params.e820_entries = 255;
	for (int i = 0; i < E820_MAX_ENTRIES_ZEROPAGE; i++)
		boot_params.e820_table[i] = {(u64)i * 0x2000, 0x1000, RAM};
	EXPECT_STREQ(e820__memory_setup_default(), "BIOS-e820");
	EXPECT_EQ(e820_table->nr_entries, (u32)E820_MAX_ENTRIES_ZEROPAGE);
}

/* A set-up data chain in the arena: an extended map record, an indirect record and an ordinary one. */
TEST_F(E820, SetupDataChainIsReservedInBothTables)
{
	load(e820_table, {{0, 0x9f000, RAM}, {0x100000, 0x7f00000, RAM}});
	load(e820_table_kexec, dump(e820_table));

	const phys_addr_t rec1 = kArenaBase + 0x1000, rec2 = kArenaBase + 0x3000, target = 0x4000000;
	auto *d1 = phys<struct setup_data>(rec1);
	d1->next = rec2;
	d1->type = SETUP_INDIRECT;
	d1->len = sizeof(struct setup_indirect);
	auto *ind = (struct setup_indirect *)d1->data;
	ind->type = 5;
	ind->len = 0x2000;
	ind->addr = target;
	auto *d2 = phys<struct setup_data>(rec2);
	d2->next = 0;
	d2->type = 4; /* not kept for a following kernel */
	d2->len = 0x100;
	boot_params.hdr.setup_data = rec1;

	e820__reserve_setup_data();
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x9f000, RAM},
						    {0x100000, 0x1000, RAM},
						    {rec1, 16 + 24, KERN},
						    {rec1 + 40, rec2 - rec1 - 40, RAM},
						    {rec2, 16 + 0x100, KERN},
						    {rec2 + 0x110, target - rec2 - 0x110, RAM},
						    {target, 0x2000, KERN},
						    {target + 0x2000, 0x8000000 - target - 0x2000, RAM}}));
	/* The kexec table keeps record kind 4 as RAM: a following kernel gets it afresh. */
	EXPECT_EQ(dump(e820_table_kexec), (std::vector<E>{{0, 0x9f000, RAM},
							  {0x100000, 0x1000, RAM},
							  {rec1, 16 + 24, KERN},
							  {rec1 + 40, target - rec1 - 40, RAM},
							  {target, 0x2000, KERN},
							  {target + 0x2000, 0x8000000 - target - 0x2000, RAM}}));
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("extended physical RAM map:\nreserve setup_data: [mem "), std::string::npos) << log;
}

TEST_F(E820, ExtendedMapRecordAddsEntries)
{
	load(e820_table, {{0, 0x9f000, RAM}, {0x100000, 0x100000, RAM}});
	const phys_addr_t rec = kArenaBase + 0x2000;
	auto *d = phys<struct setup_data>(rec);
	d->type = SETUP_E820_EXT;
	d->len = 2 * sizeof(struct boot_e820_entry) + 7; /* a stray tail is ignored */
	auto *ext = (struct boot_e820_entry *)d->data;
	ext[0] = {0x200000, 0x100000, RAM};
	ext[1] = {0x80000000, 0x1000, RES};
	e820__memory_setup_extended(rec, sizeof(*d) + d->len);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x9f000, RAM}, {0x100000, 0x200000, RAM}, {0x80000000, 0x1000, RES}}));
	EXPECT_EQ(dump(e820_table_firmware), dump(e820_table));
	EXPECT_NE(vatok_host::take_log().find("extended physical RAM map:\nextended: [mem "), std::string::npos);
}

/* "memmap=" and "mem=", each from a standard two-range map. */
struct OptionCase {
	const char *mem;
	const char *memmap;
	std::vector<E> out;
	u64 max_mem;
};

TEST_F(E820, OptionsChangeTheMapAsAsked)
{
	const u64 G = 1ULL << 30, M = 1ULL << 20;
	const std::vector<E> base = {{0, 0x9f000, RAM}, {M, 2 * G - M, RAM}, {0xfffc0000, 0x40000, RES}};
	const OptionCase cases[] = {
		{nullptr, "exactmap,640K@0,1G@1M", {{0, 0xa0000, RAM}, {M, G, RAM}}, ~0ULL},
		{nullptr, "64M$0x10000000",
		 {{0, 0x9f000, RAM}, {M, 0x10000000 - M, RAM}, {0x10000000, 64 * M, RES},
		  {0x14000000, 2 * G - 0x14000000, RAM}, {0xfffc0000, 0x40000, RES}},
		 ~0ULL},
		{nullptr, "1G", {{0, 0x9f000, RAM}, {M, G - M, RAM}, {0xfffc0000, 0x40000, RES}}, ~0ULL},
		{"1G", nullptr, {{0, 0x9f000, RAM}, {M, G - M, RAM}, {0xfffc0000, 0x40000, RES}}, G},
		{"0", nullptr, base, ~0ULL},
		{"foo", nullptr, base, ~0ULL},
		{nullptr, "4K%0x1000+7", {{0, 0x1000, RAM}, {0x1000, 0x1000, PMEM}, {0x2000, 0x9d000, RAM}, {M, 2 * G - M, RAM}, {0xfffc0000, 0x40000, RES}}, ~0ULL},
		{nullptr, "256K%0xfffc0000-2", {{0, 0x9f000, RAM}, {M, 2 * G - M, RAM}}, ~0ULL},
		{nullptr, "4K%0x1000-1+2x", base, ~0ULL},
		{nullptr, "4K%0x1000-1+2",
		 {{0, 0x1000, RAM}, {0x1000, 0x1000, RES}, {0x2000, 0x9d000, RAM}, {M, 2 * G - M, RAM}, {0xfffc0000, 0x40000, RES}},
		 ~0ULL},
		/* Retyping a range to the type it has is refused, not fatal. */
		{nullptr, "4K%0x1000-1+1", base, ~0ULL},
		{nullptr, "4K%0x1000-0x100000001+1", base, ~0ULL},
		{nullptr, "4K,8K@1M", {{0, 0x1000, RAM}, {M, 0x2000, RAM}, {0xfffc0000, 0x40000, RES}}, ~0ULL},
		{nullptr, "8K%0x1000", {{0, 0x1000, RAM}, {0x3000, 0x9c000, RAM}, {M, 2 * G - M, RAM}, {0xfffc0000, 0x40000, RES}}, ~0ULL},
		{nullptr, "1M#0x80000000,1M!0x90000000",
		 {{0, 0x9f000, RAM}, {M, 2 * G - M, RAM}, {0x80000000, M, ACPI}, {0x90000000, M, PRAM}, {0xfffc0000, 0x40000, RES}},
		 ~0ULL},
	};
	for (const OptionCase &c : cases) {
		std::string what = std::string(c.mem ? "mem=" : "memmap=") + (c.mem ? c.mem : c.memmap);
		load(e820_table, base);
		max_mem_size = ~0ULL;
		char buf[128];
		snprintf(buf, sizeof(buf), "%s", c.mem ? c.mem : c.memmap);
		if (c.mem)
			(void)parse_memopt(buf);
		else
			EXPECT_EQ(parse_memmap_opt(buf), 0) << what;
		(void)vatok_host::take_log();
		ASSERT_NO_THROW(e820__finish_early_params()) << what;
		EXPECT_EQ(dump(e820_table), c.out) << what;
		EXPECT_EQ(max_mem_size, c.max_mem) << what;
		EXPECT_EQ(vatok_host::take_log().rfind("user-defined physical RAM map:\nuser: [mem ", 0), 0u) << what;
	}
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(E820, SameTypeRetypeIsRefusedWithAMessage)
{
	load(e820_table, {{0, 0x9f000, RAM}, {0x100000, 0x100000, RAM}});
	char buf[] = "4K%0x1000-1+1";
	EXPECT_EQ(parse_memmap_opt(buf), 0);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("memmap=4K%0x1000-1+1: old and new type are both 1, ignored\n"), std::string::npos) << log;
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x9f000, RAM}, {0x100000, 0x100000, RAM}}));
}

TEST_F(E820, OptionsThatChangeNothing)
{
	char nopentium[] = "nopentium";
	EXPECT_EQ(parse_memopt(nopentium), -EINVAL);
	EXPECT_EQ(vatok_host::take_log(), "mem=nopentium ignored! (only supported on x86_32)\n");
	EXPECT_EQ(parse_memopt(nullptr), -EINVAL);
	EXPECT_EQ(parse_memmap_opt(nullptr), 0);
	char junk[] = "foo,,@";
	load(e820_table, {{0, 0x1000, RAM}});
	EXPECT_EQ(parse_memmap_opt(junk), 0);
	EXPECT_EQ(dump(e820_table), (std::vector<E>{{0, 0x1000, RAM}}));
}

TEST_F(E820, InvalidUserMapStopsStartUp)
{
	for (const char *opt : {"exactmap", "exactmap,1M@0"}) {
		load(e820_table, {{0, 0x9f000, RAM}, {0x100000, 0x100000, RAM}});
		char buf[32];
		snprintf(buf, sizeof(buf), "%s", opt);
		(void)parse_memmap_opt(buf);
		(void)vatok_host::take_log();
		try {
			e820__finish_early_params();
			ADD_FAILURE() << opt << " did not stop start-up";
		} catch (const vatok_host::kernel_panic &p) {
			EXPECT_STREQ(p.what(), "Invalid user supplied memory map");
		}
		EXPECT_NE(vatok_host::take_log().find("Invalid user supplied memory map\n"), std::string::npos);
	}
}

TEST_F(E820, MemblockGetsRamAndKernelReservedInWholePages)
{
	load(e820_table, {{0, 0x9fc00, RAM}, {0x9fc00, 0x400, RES}, {0x100000, 0x100800, RAM},
			  {0x300000, 0x1000, KERN}, {0x400000, 0x1000, SOFT}, {0x500000, 0x1000, ACPI}});
	e820__memblock_setup();
	EXPECT_EQ(memblock.memory.cnt, 3u);
	EXPECT_EQ(memblock.memory.regions[0].base, 0u);
	EXPECT_EQ(memblock.memory.regions[0].size, 0x9f000u);
	EXPECT_EQ(memblock.memory.regions[1].base, 0x100000u);
	EXPECT_EQ(memblock.memory.regions[1].size, 0x100000u);
	EXPECT_EQ(memblock.memory.regions[2].base, 0x300000u);
	EXPECT_TRUE(memblock_is_reserved(0x400000));
	EXPECT_FALSE(memblock_is_memory(0x400000));
}

TEST_F(E820, ResourcesAndRamBuffers)
{
	ASSERT_EQ(memblock_add(kArenaBase, kArenaSize), 0);
	load(e820_table, {{0, 0x9fc00, RAM}, {0x9fc00, 0x400, RES}, {0xf0000, 0x10000, RES},
			  {0x100000, 0x7fef0000, RAM}, {0x7fff0000, 0x10000, ACPI}, {0xfeffc000, 0x4000, RES}});
	e820__reserve_resources();

	/* Reserved ranges above 1 MiB wait for the late step. */
	std::vector<std::pair<u64, std::string>> top;
	for (struct resource *r = iomem_resource.child; r; r = r->sibling)
		top.push_back({r->start, r->name});
	EXPECT_EQ(top, (std::vector<std::pair<u64, std::string>>{{0, "System RAM"},
								 {0x9fc00, "Reserved"},
								 {0xf0000, "Reserved"},
								 {0x100000, "System RAM"},
								 {0x7fff0000, "ACPI Tables"}}));
	struct resource *ram = iomem_resource.child;
	EXPECT_EQ(ram->flags, (unsigned long)(IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY));
	EXPECT_EQ(ram->sibling->desc, (unsigned long)IORES_DESC_RESERVED);

	(void)vatok_host::take_log();
	e820__reserve_resources_late();
	EXPECT_EQ(top_level(), (std::vector<Node>{
			       {0, 0x9fbff, "System RAM"},
			       {0x9fc00, 0x9ffff, "Reserved"},
			       {0xf0000, 0xfffff, "Reserved"},
			       {0x100000, 0x7ffeffff, "System RAM"},
			       {0x7fff0000, 0x7fffffff, "ACPI Tables"},
			       {0xfeffc000, 0xfeffffff, "Reserved"},
		       }));
	/* The slack after RAM ending at 0x9fc00 is already taken by the reserved range; after 0x7fff0000 by ACPI. */
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("e820: reserve RAM buffer [mem 0x0009fc00-0x0009ffff]\n"), std::string::npos) << log;
	EXPECT_NE(log.find("e820: reserve RAM buffer [mem 0x7fff0000-0x7fffffff]\n"), std::string::npos) << log;
}

TEST_F(E820, RamBufferFillsTheSlackAfterRam)
{
	ASSERT_EQ(memblock_add(kArenaBase, kArenaSize), 0);
	load(e820_table, {{0, 0x9fc00, RAM}, {0x100000, 0x7fef0000, RAM}, {0x80000000, 0x4000000, RAM}});
	e820__reserve_resources();
	e820__reserve_resources_late();
	EXPECT_EQ(top_level(), (std::vector<Node>{
			       {0, 0x9fbff, "System RAM"},
			       {0x9fc00, 0x9ffff, "RAM buffer"},
			       {0x100000, 0x7ffeffff, "System RAM"},
			       {0x7fff0000, 0x7fffffff, "RAM buffer"},
			       {0x80000000, 0x83ffffff, "System RAM"},
		       }));
}

TEST_F(E820, PciGap)
{
	load(e820_table, {{0, 0x9fc00, RAM}, {0x100000, 0x7ff00000, RAM}, {0xfec00000, 0x1000, RES},
			  {0x100000000, 0x40000000, RAM}});
	e820__setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 0x80000000u);
	EXPECT_EQ(vatok_host::take_log(), "[mem 0x80000000-0xfebfffff] available for PCI devices\n");

	/* Only a small gap below 4 GiB: the window goes 1 MiB above the end of RAM. */
	load(e820_table, {{0, 0xfff00000, RAM}, {0xfff00000, 0x100000, RES}, {0x100000000, 0x100000, RAM}});
	max_pfn = 0x100100;
	e820__setup_pci_gap();
	EXPECT_EQ(pci_mem_start, 0x100200000u);
	EXPECT_EQ(vatok_host::take_log(), "Cannot find an available gap in the 32-bit address range\n"
					  "PCI devices with unassigned 32-bit BARs may not work!\n"
					  "[mem 0x100200000-0x1005fffff] available for PCI devices\n");
}

} // namespace
