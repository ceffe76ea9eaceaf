/*
 * The per-CPU allocator's arithmetic on the host: the unit layout built for
 * a set of CPUs and nodes, its printed form, and a chunk's allocation maps
 * and hints driven by long random sequences against a plain bit model,
 * with the hints checked against the bitmap after every step.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include <vatok/bitmap.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok_host/percpu.h>
#include <vatok_host/shim.h>

#include "../../../mm/percpu-internal.h"
#include "boot_memory_fixture.h"

static size_t host_static_size = 4096;

size_t pcpu_static_size(void)
{
	return host_static_size;
}

namespace {

using boot_memory_test::BootMemory;
using boot_memory_test::kArenaBase;
using boot_memory_test::kArenaSize;

constexpr size_t kAtom = 2UL << 20;

/* CPU i is on node node_of[i]. */
static std::vector<int> node_of;

static int distance_by_node(unsigned int from, unsigned int to)
{
	return node_of[from] == node_of[to] ? 10 : 20;
}

class PercpuLayout : public BootMemory {
protected:
	unsigned int saved_cpus = 0;

	void SetUp() override
	{
		BootMemory::SetUp();
		ASSERT_EQ(memblock_add(kArenaBase, kArenaSize), 0);
		saved_cpus = nr_cpu_ids;
		host_static_size = 4096;
	}

	void TearDown() override
	{
		vatok_host::set_cpus(saved_cpus);
		BootMemory::TearDown();
	}

	struct pcpu_alloc_info *build(unsigned int cpus, std::vector<int> nodes, size_t r, size_t d, size_t atom,
				      bool with_distance = true)
	{
		vatok_host::set_cpus(cpus);
		node_of = std::move(nodes);
		struct pcpu_alloc_info *ai = pcpu_build_alloc_info(r, d, atom, with_distance ? distance_by_node : nullptr);
		EXPECT_FALSE(IS_ERR(ai));
		return IS_ERR(ai) ? nullptr : ai;
	}

	static std::vector<unsigned int> units(const struct pcpu_group_info &gi)
	{
		return std::vector<unsigned int>(gi.cpu_map, gi.cpu_map + gi.nr_units);
	}
};

TEST_F(PercpuLayout, DynamicSizeIsRaisedToTheMinimumAndAbsorbsRounding)
{
	static const struct {
		size_t static_size, reserved, dyn, want_dyn;
	} cases[] = {
		{ 20480, 8192, 4096, 12288 },		/* raised to 12288, already a page multiple */
		{ 20481, 8192, 0, 45056 - 20481 - 8192 },	/* an unaligned static size: the rounding goes to dynamic */
		{ 20480, 0, 28672, 28672 },		/* no reserved region */
		{ 4096, 8192, 28673, 32768 },		/* a dynamic size above the minimum is rounded up */
	};
	for (const auto &c : cases) {
		host_static_size = c.static_size;
		struct pcpu_alloc_info *ai = build(1, { 0 }, c.reserved, c.dyn, kAtom);
		ASSERT_NE(ai, nullptr);
		EXPECT_EQ(ai->static_size, c.static_size);
		EXPECT_EQ(ai->reserved_size, c.reserved);
		EXPECT_EQ(ai->dyn_size, c.want_dyn) << c.static_size << " " << c.dyn;
		EXPECT_EQ((ai->static_size + ai->reserved_size + ai->dyn_size) % 4096, 0u);
		EXPECT_GE(ai->unit_size, (size_t)PCPU_MIN_UNIT_SIZE);
		pcpu_free_alloc_info(ai);
	}
}

TEST_F(PercpuLayout, ThreeCpusOnThreeNodesGetOneUnitPerAllocation)
{
	/* 24 KiB per unit, 32 KiB minimum: 64 units would fit one 2 MiB atom. */
	struct pcpu_alloc_info *ai = build(3, { 0, 1, 2 }, 8192, 12288, kAtom);
	ASSERT_NE(ai, nullptr);
	EXPECT_EQ(ai->nr_groups, 3);
	EXPECT_EQ(ai->alloc_size, kAtom);
	EXPECT_EQ(ai->unit_size, kAtom);
	for (int g = 0; g < 3; g++) {
		EXPECT_EQ(units(ai->groups[g]), std::vector<unsigned int>{ (unsigned int)g });
		EXPECT_EQ(ai->groups[g].base_offset, (unsigned long)g * kAtom);
	}
	pcpu_free_alloc_info(ai);
}

TEST_F(PercpuLayout, UnitsWithoutCpusFillTheLastAllocation)
{
	/* One node of three CPUs: four units per allocation waste one, within a third of three. */
	struct pcpu_alloc_info *ai = build(3, { 0, 0, 0 }, 8192, 12288, kAtom);
	ASSERT_NE(ai, nullptr);
	EXPECT_EQ(ai->nr_groups, 1);
	EXPECT_EQ(ai->unit_size, kAtom / 4);
	EXPECT_EQ(units(ai->groups[0]), (std::vector<unsigned int>{ 0, 1, 2, NR_CPUS }));

	(void)vatok_host::take_log();
	pcpu_dump_alloc_info(KERN_INFO, ai);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("pcpu-alloc: s4096 r8192 d12288 u524288 alloc=1*2097152"), std::string::npos) << log;
	EXPECT_NE(log.find("pcpu-alloc: [0] 0 1 2 - "), std::string::npos) << log;
	pcpu_free_alloc_info(ai);
}

TEST_F(PercpuLayout, NodesGroupTheirCpusInCpuOrder)
{
	/* Nodes interleaved: the groups follow the lowest CPU of each node. */
	struct pcpu_alloc_info *ai = build(6, { 1, 0, 1, 0, 1, 0 }, 8192, 28672, kAtom);
	ASSERT_NE(ai, nullptr);
	ASSERT_EQ(ai->nr_groups, 2);
	int upa = (int)(ai->alloc_size / ai->unit_size);
	EXPECT_EQ(ai->groups[0].nr_units % upa, 0);
	std::vector<unsigned int> g0 = units(ai->groups[0]), g1 = units(ai->groups[1]);
	g0.resize(3);
	g1.resize(3);
	EXPECT_EQ(g0, (std::vector<unsigned int>{ 0, 2, 4 }));
	EXPECT_EQ(g1, (std::vector<unsigned int>{ 1, 3, 5 }));
	EXPECT_EQ(ai->groups[1].base_offset, (unsigned long)ai->groups[0].nr_units * ai->unit_size);
	pcpu_free_alloc_info(ai);
}

TEST_F(PercpuLayout, PageLayoutIsOneGroupOfSinglePageRuns)
{
	host_static_size = 50000;
	struct pcpu_alloc_info *ai = build(5, { 0, 1, 2, 3, 4 }, 8192, 0, 4096, false);
	ASSERT_NE(ai, nullptr);
	EXPECT_EQ(ai->nr_groups, 1);
	EXPECT_EQ(ai->alloc_size, ai->unit_size);
	EXPECT_EQ(ai->unit_size, ai->static_size + ai->reserved_size + ai->dyn_size);
	EXPECT_GE(ai->dyn_size, (size_t)PERCPU_DYNAMIC_EARLY_SIZE);
	EXPECT_EQ(units(ai->groups[0]), (std::vector<unsigned int>{ 0, 1, 2, 3, 4 }));
	pcpu_free_alloc_info(ai);
}

TEST_F(PercpuLayout, NoBootMemoryIsAnError)
{
	vatok_host::set_cpus(2);
	memblock.memory.cnt = 1;
	memblock.memory.regions[0].size = 0;
	memblock.memory.total_size = 0;
	struct pcpu_alloc_info *ai = pcpu_build_alloc_info(8192, 28672, kAtom, nullptr);
	EXPECT_EQ(PTR_ERR(ai), -ENOMEM);
}

/* ---- chunk maps and hints ---- */

class PercpuChunk : public ::testing::Test {
protected:
	static constexpr int kPages = 8;
	std::vector<struct list_head> lists;
	struct pcpu_chunk *chunk = nullptr;
	/* The model: one entry per map bit, and the live allocations by start bit. */
	std::vector<bool> used;
	std::map<int, int> live;
	std::string last_op;

	void SetUp() override
	{
		pcpu_unit_pages = kPages;
		pcpu_unit_size = kPages * 4096;
		pcpu_chunk_struct_size = sizeof(struct pcpu_chunk) + BITS_TO_LONGS(kPages) * sizeof(unsigned long);
		pcpu_sidelined_slot = __pcpu_size_to_slot(pcpu_unit_size) + 1;
		pcpu_free_slot = pcpu_sidelined_slot + 1;
		pcpu_to_depopulate_slot = pcpu_free_slot + 1;
		pcpu_nr_slots = pcpu_to_depopulate_slot + 1;
		lists.resize((size_t)pcpu_nr_slots);
		for (auto &l : lists)
			INIT_LIST_HEAD(&l);
		pcpu_chunk_lists = lists.data();
		pcpu_first_chunk = nullptr;
		pcpu_reserved_chunk = nullptr;
		pcpu_nr_empty_pop_pages = 0;
		pcpu_nr_populated = 0;

		chunk = pcpu_alloc_chunk(GFP_KERNEL);
		ASSERT_NE(chunk, nullptr);
		pcpu_chunk_populated(chunk, 0, kPages);
		pcpu_chunk_relocate(chunk, -1);
		used.assign((size_t)pcpu_chunk_map_bits(chunk), false);
	}

	void TearDown() override
	{
		list_del(&chunk->list);
		pcpu_free_chunk(chunk);
		pcpu_chunk_lists = nullptr;
	}

	int map_bits() const { return (int)used.size(); }

	/* Whether an aligned free run of bits exists in the model. */
	bool model_fits(int bits, int align) const
	{
		for (int s = 0; s + bits <= map_bits(); s += align) {
			int i = s;
			while (i < s + bits && !used[(size_t)i])
				i++;
			if (i == s + bits)
				return true;
		}
		return false;
	}

	/* Allocates through the fit search as the allocation path does; the bit offset or -1. */
	int alloc(int bits, int align, bool pop_only = false)
	{
		last_op = "alloc " + std::to_string(bits) + "/" + std::to_string(align);
		int off = pcpu_find_block_fit(chunk, bits, (size_t)align, pop_only);
		if (off < 0)
			return -1;
		int byte_off = pcpu_alloc_area(chunk, bits, (size_t)align, off);
		if (byte_off < 0) {
			ADD_FAILURE() << "the fit search promised room at " << off << " for " << bits << "/" << align;
			return -1;
		}
		int b = byte_off / 4;
		for (int i = b; i < b + bits; i++) {
			if (used[(size_t)i])
				ADD_FAILURE() << "bit " << i << " handed out twice";
			used[(size_t)i] = true;
		}
		live[b] = bits;
		last_op += " at " + std::to_string(b);
		return b;
	}

	void release(int b)
	{
		int bits = live.at(b);
		last_op = "free " + std::to_string(b) + "+" + std::to_string(bits);
		EXPECT_EQ(pcpu_free_area(chunk, b * 4), bits * 4);
		for (int i = b; i < b + bits; i++)
			used[(size_t)i] = false;
		live.erase(b);
	}

	struct runs {
		int largest = 0, left = 0, right = 0, first_free;
	};

	runs model_runs(int from, int to) const
	{
		runs r;
		r.first_free = to - from;
		int cur = 0;
		for (int i = from; i < to; i++) {
			if (!used[(size_t)i]) {
				if (r.first_free == to - from)
					r.first_free = i - from;
				cur++;
				r.largest = std::max(r.largest, cur);
			} else {
				cur = 0;
			}
		}
		while (r.left < to - from && !used[(size_t)(from + r.left)])
			r.left++;
		while (r.right < to - from && !used[(size_t)(to - 1 - r.right)])
			r.right++;
		return r;
	}

	/* The hints against the bitmap, the counters and the slot list. */
	void check_invariants(bool exact_chunk_hint = true)
	{
		int empty = 0, free_bits = 0;
		for (int blk = 0; blk < kPages; blk++) {
			const struct pcpu_block_md *md = &chunk->md_blocks[blk];
			runs r = model_runs(blk * 1024, (blk + 1) * 1024);
			/* Hints may fall behind the bitmap (a missed fit), never ahead of it. */
			ASSERT_LE(md->contig_hint, r.largest) << "block " << blk << " last " << last_op;
			ASSERT_LE(md->left_free, r.left) << "block " << blk << " last " << last_op;
			ASSERT_LE(md->right_free, r.right) << "block " << blk << " last " << last_op;
			if (r.largest == 1024 || r.largest == 0)
				ASSERT_EQ(md->contig_hint, r.largest) << "block " << blk << " last " << last_op;
			ASSERT_LE(md->first_free, r.first_free) << "block " << blk;
			if (md->contig_hint) {
				for (int i = md->contig_hint_start; i < md->contig_hint_start + md->contig_hint; i++)
					ASSERT_FALSE(used[(size_t)(blk * 1024 + i)]) << "block " << blk << " contig hint";
			}
			if (md->scan_hint) {
				for (int i = md->scan_hint_start; i < md->scan_hint_start + md->scan_hint; i++)
					ASSERT_FALSE(used[(size_t)(blk * 1024 + i)]) << "block " << blk << " scan hint";
			}
			empty += r.largest == 1024 && test_bit((unsigned long)blk, chunk->populated);
		}
		for (bool u : used)
			free_bits += !u;
		/*
		 * The chunk's largest run may be underestimated too (a free
		 * merges only within its block), but is always free, also after
		 * a full rebuild from the block hints.
		 */
		runs whole = model_runs(0, map_bits());
		const struct pcpu_block_md *cmd = &chunk->chunk_md;
		ASSERT_LE(cmd->contig_hint, whole.largest);
		for (int i = cmd->contig_hint_start; i < cmd->contig_hint_start + cmd->contig_hint; i++)
			ASSERT_FALSE(used[(size_t)i]) << "chunk contig hint";
		if (exact_chunk_hint) {
			int oslot = pcpu_chunk_slot(chunk);
			pcpu_chunk_refresh_hint(chunk, true);
			pcpu_chunk_relocate(chunk, oslot);
			ASSERT_LE(cmd->contig_hint, whole.largest);
		}
		ASSERT_LE(chunk->chunk_md.first_free, whole.first_free);
		ASSERT_EQ(chunk->free_bytes, free_bits * 4);
		ASSERT_EQ(chunk->nr_empty_pop_pages, empty);
		ASSERT_EQ(pcpu_nr_empty_pop_pages, empty);
		int slot = pcpu_chunk_slot(chunk);
		bool on_slot = false;
		struct pcpu_chunk *pos;
		list_for_each_entry(pos, &pcpu_chunk_lists[slot], list)
			on_slot |= pos == chunk;
		ASSERT_TRUE(on_slot) << "slot " << slot;
	}
};

TEST_F(PercpuChunk, SlotsFollowTheLargestFreeRun)
{
	EXPECT_EQ(__pcpu_size_to_slot(4), 1);
	EXPECT_EQ(__pcpu_size_to_slot(32), 3);
	EXPECT_EQ(__pcpu_size_to_slot(4096), 10);
	EXPECT_EQ(pcpu_size_to_slot(pcpu_unit_size), pcpu_free_slot);
	EXPECT_EQ(pcpu_chunk_slot(chunk), pcpu_free_slot);

	/* All but 4 bytes, then all: slot 1, then 0. */
	int a = alloc(map_bits() - 1, 1);
	ASSERT_EQ(a, 0);
	EXPECT_EQ(pcpu_chunk_slot(chunk), 1);
	ASSERT_EQ(alloc(1, 1), map_bits() - 1);
	EXPECT_EQ(pcpu_chunk_slot(chunk), 0);
	EXPECT_EQ(alloc(1, 1), -1);
	check_invariants();
	release(a);
	EXPECT_EQ(pcpu_chunk_slot(chunk), __pcpu_size_to_slot((map_bits() - 1) * 4));
	check_invariants();
}

TEST_F(PercpuChunk, AlignmentSkipRecordsTheSkippedRun)
{
	ASSERT_EQ(alloc(3, 1), 0);
	/* 64-bit alignment skips bits 3..63; the block learns that run. */
	ASSERT_EQ(alloc(8, 64), 64);
	const struct pcpu_block_md *md = &chunk->md_blocks[0];
	bool known = (md->scan_hint_start == 3 && md->scan_hint == 61) ||
		     (md->contig_hint_start == 3 && md->contig_hint == 61);
	EXPECT_TRUE(known) << md->scan_hint_start << "+" << md->scan_hint << " " << md->contig_hint_start << "+"
			   << md->contig_hint;
	check_invariants();
	/* A request the skipped run holds lands in it. */
	EXPECT_EQ(alloc(61, 1), 3);
	check_invariants();
}

TEST_F(PercpuChunk, FreeInsideOneBlockAfterAFullFirstBlock)
{
	int first = alloc(1024, 1);
	ASSERT_EQ(first, 0);
	int a = alloc(100, 1), b = alloc(100, 1), c = alloc(100, 1);
	ASSERT_EQ(a, 1024);
	(void)c;
	/* Fill the rest so that the freed run is the largest. */
	while (alloc(512, 1) >= 0) {
	}
	while (alloc(1, 1) >= 0) {
	}
	ASSERT_EQ(chunk->chunk_md.contig_hint, 0);
	release(b);
	EXPECT_EQ(chunk->chunk_md.contig_hint, 100);
	EXPECT_EQ(chunk->chunk_md.contig_hint_start, 1124);
	check_invariants();
	release(a);
	EXPECT_EQ(chunk->chunk_md.contig_hint, 200);
	EXPECT_EQ(chunk->chunk_md.contig_hint_start, 1024);
	check_invariants();
}

TEST_F(PercpuChunk, PopulatedOnlySearchSkipsUnbackedPages)
{
	/* Pages 0-1 full, 2-3 unpopulated: a populated-only request lands on page 4. */
	ASSERT_EQ(alloc(2048, 1), 0);
	pcpu_chunk_depopulated(chunk, 2, 4);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 16, 1, true), 4 * 1024);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 16, 1, false), 2 * 1024);
	pcpu_chunk_populated(chunk, 2, 4);
	EXPECT_EQ(pcpu_find_block_fit(chunk, 16, 1, true), 2 * 1024);
}

TEST_F(PercpuChunk, RandomSequencesAgainstAModel)
{
	std::mt19937 rng(20261217);
	for (int round = 0; round < 4; round++) {
		for (int step = 0; step < 4000; step++) {
			bool do_alloc = live.empty() || rng() % 100 < 55;
			if (do_alloc) {
				int kind = (int)(rng() % 10);
				int bits = kind < 6 ? 1 + (int)(rng() % 16) : kind < 9 ? 1 + (int)(rng() % 600)
										       : 1 + (int)(rng() % 8192);
				int align = 1 << (rng() % 11);
				/* Unaligned requests the chunk hint admits must be placed. */
				bool promised = align == 1 && bits <= chunk->chunk_md.contig_hint;
				/* Some requests may not sleep: only backed pages will do. */
				bool pop_only = rng() % 4 == 0;
				int b = alloc(bits, align, pop_only);
				if (b >= 0)
					ASSERT_EQ(b % align, 0);
				else if (!pop_only)
					ASSERT_FALSE(promised) << "room for " << bits << " bits was missed";
				/* Sleeping requests back their pages afterwards, as the allocation path does. */
				for (int pg = b / 1024; b >= 0 && pg <= (b + bits - 1) / 1024; pg++) {
					if (test_bit((unsigned long)pg, chunk->populated))
						continue;
					ASSERT_FALSE(pop_only) << "page " << pg << " is not backed";
					pcpu_chunk_populated(chunk, pg, pg + 1);
				}
			} else if (rng() % 100 < 10) {
				/* Give back an empty backed page, or back an unbacked one, as the balance work does. */
				int pg = (int)(rng() % kPages);
				if (!test_bit((unsigned long)pg, chunk->populated))
					pcpu_chunk_populated(chunk, pg, pg + 1);
				else if (chunk->md_blocks[pg].contig_hint == 1024)
					pcpu_chunk_depopulated(chunk, pg, pg + 1);
			} else {
				auto it = live.begin();
				std::advance(it, rng() % live.size());
				release(it->first);
			}
			check_invariants(rng() % 8 == 0);
			if (HasFatalFailure())
				return;
		}
		while (!live.empty())
			release(live.begin()->first);
		for (int pg = 0; pg < kPages; pg++) {
			if (!test_bit((unsigned long)pg, chunk->populated))
				pcpu_chunk_populated(chunk, pg, pg + 1);
		}
		check_invariants();
		EXPECT_EQ(pcpu_chunk_slot(chunk), pcpu_free_slot);
	}
}

} // namespace
