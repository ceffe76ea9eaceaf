/*
 * The VMA tree over the host maple tree: lookups at the edges of mappings
 * and gaps, removal, a randomised session against a plain model; and the
 * anon_vma interval tree at its edges.
 */
#include "../maple/maple_check.h"
#include <vatok_host/shim.h>

#include <map>
#include <random>
#include <vector>

#include <vatok/mm.h>
#include <vatok/rmap.h>

namespace {

class VmaTree : public ::testing::Test {
protected:
	void SetUp() override
	{
		maple_test::ensure_init();
		mm = {};
		mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
		base_allocs = vatok_host::live_allocations();
	}
	void TearDown() override
	{
		__mt_destroy(&mm.mm_mt);
		vatok_host::rcu_drain();
		EXPECT_EQ(vatok_host::live_allocations(), base_allocs);
	}
	struct vm_area_struct *add(unsigned long start, unsigned long end)
	{
		vmas.emplace_back(new vm_area_struct{});
		struct vm_area_struct *vma = vmas.back().get();
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_mm = &mm;
		MA_STATE(mas, &mm.mm_mt, start, end - 1);
		EXPECT_EQ(mas_preallocate(&mas, vma, GFP_KERNEL), 0);
		vma_mas_store(vma, &mas);
		mas_destroy(&mas);
		return vma;
	}
	void remove(struct vm_area_struct *vma)
	{
		MA_STATE(mas, &mm.mm_mt, vma->vm_start, vma->vm_end - 1);
		EXPECT_EQ(mas_preallocate(&mas, nullptr, GFP_KERNEL), 0);
		vma_mas_remove(vma, &mas);
		mas_destroy(&mas);
	}
	struct mm_struct mm;
	std::vector<std::unique_ptr<vm_area_struct>> vmas;
	long base_allocs;
};

TEST_F(VmaTree, LookupsAtTheEdges)
{
	auto *a = add(0x1000, 0x3000);
	auto *b = add(0x5000, 0x6000);
	auto *c = add(0x6000, 0x8000);

	struct {
		unsigned long addr;
		vm_area_struct *vma, *prev;
	} find[] = {
		{ 0, a, nullptr },     { 0x1000, a, nullptr }, { 0x2fff, a, nullptr }, { 0x3000, b, a },
		{ 0x4fff, b, a },      { 0x5fff, b, a },       { 0x6000, c, b },        { 0x7fff, c, b },
		{ 0x8000, nullptr, c }, { ~0UL, nullptr, c },
	};
	for (auto &f : find) {
		EXPECT_EQ(find_vma(&mm, f.addr), f.vma) << std::hex << f.addr;
		vm_area_struct *prev = (vm_area_struct *)1;
		EXPECT_EQ(find_vma_prev(&mm, f.addr, &prev), f.vma) << std::hex << f.addr;
		EXPECT_EQ(prev, f.prev) << std::hex << f.addr;
	}

	struct {
		unsigned long start, end;
		vm_area_struct *vma;
	} inter[] = {
		{ 0x3000, 0x5000, nullptr }, /* b starts exactly at end */
		{ 0x3000, 0x5001, b },       { 0x2fff, 0x3000, a }, { 0x8000, 0x9000, nullptr },
		{ 0x1000, 0x1000, nullptr }, { 0, ~0UL, a },       { 0x5800, 0x6800, b },
	};
	for (auto &i : inter)
		EXPECT_EQ(find_vma_intersection(&mm, i.start, i.end), i.vma) << std::hex << i.start << "-" << i.end;

	remove(b);
	EXPECT_EQ(find_vma(&mm, 0x3000), c);
	vm_area_struct *prev;
	EXPECT_EQ(find_vma_prev(&mm, 0x5000, &prev), c);
	EXPECT_EQ(prev, a);
	EXPECT_EQ(find_vma_intersection(&mm, 0x3000, 0x6000), nullptr);
}

/* Random non-overlapping mappings stored and removed; every lookup agrees with a model. */
TEST_F(VmaTree, RandomSessionMatchesModel)
{
	std::mt19937_64 rng(37);
	std::map<unsigned long, vm_area_struct *> model;	/* by start */
	auto model_find = [&](unsigned long addr) -> vm_area_struct * {
		auto it = model.upper_bound(addr);
		if (it != model.begin()) {
			auto p = std::prev(it);
			if (p->second->vm_end > addr)
				return p->second;
		}
		return it == model.end() ? nullptr : it->second;
	};

	for (int step = 0; step < 3000; step++) {
		unsigned long start = (rng() % 512) << 12, len = ((rng() % 8) + 1) << 12;
		if (rng() % 3 && !find_vma_intersection(&mm, start, start + len)) {
			model[start] = add(start, start + len);
		} else if (!model.empty()) {
			auto it = model.lower_bound(start);
			if (it == model.end())
				it = model.begin();
			remove(it->second);
			model.erase(it);
		}
		unsigned long probe = (rng() % (520 << 12));
		ASSERT_EQ(find_vma(&mm, probe), model_find(probe)) << "step " << step;
	}
}

struct avc_fixture {
	struct vm_area_struct vma{};
	struct anon_vma_chain avc{};
};

TEST(AnonVmaIntervalTree, QueriesAtTheEdges)
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	EXPECT_EQ(anon_vma_interval_tree_iter_first(&root, 0, ~0UL), nullptr);

	/* Page-offset ranges [10, 19], [30, 39], [10, 14] (equal start, inserted later). */
	std::vector<std::unique_ptr<avc_fixture>> nodes;
	auto make = [&](unsigned long pgoff, unsigned long pages) {
		nodes.emplace_back(new avc_fixture);
		auto *n = nodes.back().get();
		n->vma.vm_start = 0x100000;
		n->vma.vm_end = 0x100000 + (pages << 12);
		n->vma.vm_pgoff = pgoff;
		n->avc.vma = &n->vma;
		anon_vma_interval_tree_insert(&n->avc, &root);
		return &n->avc;
	};
	auto *x = make(10, 10);
	auto *y = make(30, 10);
	auto *z = make(10, 5);

	auto query = [&](unsigned long first, unsigned long last) {
		std::vector<anon_vma_chain *> got;
		for (auto *n = anon_vma_interval_tree_iter_first(&root, first, last); n;
		     n = anon_vma_interval_tree_iter_next(n, first, last))
			got.push_back(n);
		return got;
	};
	using V = std::vector<anon_vma_chain *>;
	EXPECT_EQ(query(0, 9), V{});
	EXPECT_EQ(query(40, 100), V{});
	EXPECT_EQ(query(20, 29), V{});
	EXPECT_EQ(query(0, 10), (V{ x, z }));
	EXPECT_EQ(query(15, 30), (V{ x, y }));
	EXPECT_EQ(query(39, 39), V{ y });
	EXPECT_EQ(query(0, ~0UL), (V{ x, z, y }));

	anon_vma_interval_tree_remove(x, &root);
	EXPECT_EQ(query(0, 100), (V{ z, y }));
	anon_vma_interval_tree_remove(z, &root);
	anon_vma_interval_tree_remove(y, &root);
	EXPECT_EQ(query(0, ~0UL), V{});
}

} // namespace
