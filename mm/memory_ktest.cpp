/*
 * Address spaces at work, on test address spaces this thread adopts with
 * kthread_use_mm: first touches of anonymous memory (zero page, then a
 * private copy), copy-on-write after dup_mmap in either order, fork of
 * wipe-on-fork and do-not-copy mappings, page-table freeing with floor
 * and ceiling, munmap at its edges (the mapping limit included), the
 * fix-ups of kernel user copies, teardown, and, with several CPUs, two
 * threads racing for one empty PMD and a CPU that must lose its
 * translation when another one unmaps.
 */
#include <asm/pgtable.h>
#include <asm/tlb.h>
#include <vatok/atomic.h>
#include <vatok/completion.h>
#include <vatok/cpumask.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/rcupdate.h>
#include <vatok/rmap.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/uaccess.h>

namespace {

constexpr unsigned long BASE = 0x40000000UL;	/* 1 GiB: its own PUD entry */
constexpr unsigned long ANON_RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

/* Adds an anonymous mapping [start, start + len) with flags; false without memory. */
bool map_anon(struct mm_struct *mm, unsigned long start, unsigned long len, unsigned long flags)
{
	struct vm_area_struct *vma = vm_area_alloc(mm);

	if (!vma)
		return false;
	vma_set_anonymous(vma);
	vma->vm_start = start;
	vma->vm_end = start + len;
	vma->vm_flags = flags;
	vma->vm_pgoff = start >> PAGE_SHIFT;
	vma->vm_page_prot = vm_get_page_prot(flags);
	down_write(&mm->mmap_lock);
	int err = vma_link(mm, vma);
	if (!err)
		mm->total_vm += len >> PAGE_SHIFT;
	up_write(&mm->mmap_lock);
	if (err)
		vm_area_free(vma);
	return !err;
}

/* The last-level entry of addr, or null where a table is missing. */
pte_t *walk(struct mm_struct *mm, unsigned long addr)
{
	pgd_t *pgd = pgd_offset_pgd(mm->pgd, addr);

	if (!pgd_present(*pgd))
		return nullptr;
	pud_t *pud = pud_offset(pgd, addr);
	if (!pud_present(*pud))
		return nullptr;
	pmd_t *pmd = pmd_offset(pud, addr);
	if (pmd_none(*pmd))
		return nullptr;
	return pte_offset_kernel(pmd, addr);
}

pte_t pte_at(struct mm_struct *mm, unsigned long addr)
{
	pte_t *pte = walk(mm, addr);

	return pte ? *pte : __pte(0);
}

struct page *page_at(struct mm_struct *mm, unsigned long addr)
{
	pte_t pte = pte_at(mm, addr);

	return pte_present(pte) && !pte_special(pte) ? pfn_to_page(pte_pfn(pte)) : nullptr;
}

bool put_word(unsigned long addr, unsigned long v)
{
	return copy_to_user((void __user *)addr, &v, sizeof(v)) == 0;
}

bool get_word(unsigned long addr, unsigned long *v)
{
	return copy_from_user(v, (const void __user *)addr, sizeof(*v)) == 0;
}

/* An address space for one test, adopted by the running thread. */
struct space {
	struct mm_struct *mm = nullptr;

	bool create()
	{
		mm = mm_alloc();
		return mm != nullptr;
	}
	void use() { kthread_use_mm(mm); }
	void unuse() { kthread_unuse_mm(mm); }
	/* Tears down, keeping the record to read its counters afterwards; drop with release(). */
	void teardown()
	{
		mmgrab(mm);
		mmput(mm);
	}
	void release()
	{
		mmdrop(mm);
		mm = nullptr;
	}
};

void first_touch_maps_zero_page_then_private_copy(struct ktest *test)
{
	struct space s;
	unsigned long v = 1;

	rcu_barrier();
	unsigned long tables_before = global_zone_page_state(NR_PAGETABLE);
	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, 2 * PAGE_SIZE, ANON_RW));
	s.use();
	bool read_ok = get_word(BASE, &v);
	pte_t after_read = pte_at(s.mm, BASE);
	unsigned long rss_after_read = get_mm_counter(s.mm, MM_ANONPAGES);
	bool write_ok = put_word(BASE + 8, 0x1234);
	pte_t after_write = pte_at(s.mm, BASE);
	unsigned long back = 0;
	bool reread_ok = get_word(BASE + 8, &back);
	s.unuse();

	KTEST_EXPECT_TRUE(test, read_ok);
	KTEST_EXPECT_EQ(test, v, 0UL);
	KTEST_EXPECT_EQ(test, pte_pfn(after_read), zero_pfn);
	KTEST_EXPECT_TRUE(test, pte_special(after_read));
	KTEST_EXPECT_FALSE(test, pte_write(after_read));
	KTEST_EXPECT_EQ(test, rss_after_read, 0UL);

	KTEST_EXPECT_TRUE(test, write_ok);
	KTEST_EXPECT_TRUE(test, reread_ok);
	KTEST_EXPECT_EQ(test, back, 0x1234UL);
	KTEST_EXPECT_NE(test, pte_pfn(after_write), zero_pfn);
	KTEST_EXPECT_TRUE(test, pte_write(after_write) && pte_dirty(after_write));
	struct page *page = page_at(s.mm, BASE);
	KTEST_ASSERT_NOT_NULL(test, page);
	KTEST_EXPECT_TRUE(test, PageAnon(page));
	KTEST_EXPECT_TRUE(test, PageAnonExclusive(page));
	KTEST_EXPECT_EQ(test, page_mapcount(page), 1);
	KTEST_EXPECT_EQ(test, page_anon_vma(page), s.mm->mm_mt.ma_root ? find_vma(s.mm, BASE)->anon_vma : nullptr);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 1UL);
	/* The copy never wrote into the shared zero page. */
	KTEST_EXPECT_EQ(test, *(unsigned long *)__va(zero_pfn << PAGE_SHIFT), 0UL);
	/* One table per level below the top. */
	KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), 3 * PAGE_SIZE);

	/* Teardown gives back the page and every table. */
	get_page(page);
	s.teardown();
	KTEST_EXPECT_EQ(test, page_ref_count(page), 1);
	KTEST_EXPECT_FALSE(test, page_mapped(page));
	KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), 0UL);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 0UL);
	put_page(page);
	s.release();
	/* The PMD and PTE tables went back after the grace period. */
	rcu_barrier();
	KTEST_EXPECT_EQ(test, global_zone_page_state(NR_PAGETABLE), tables_before);
}

/*
 * After dup_mmap both spaces map one read-only page, exclusive to
 * neither. The first writer gets a copy (the page has two references);
 * the second then writes the page in place (it is the only user left).
 */
void copy_on_write_after_dup_mmap(struct ktest *test)
{
	static const struct {
		bool parent_first;
	} cases[] = { { true }, { false } };

	for (const auto &c : cases) {
		struct space parent, child;
		unsigned long v = 0;

		KTEST_ASSERT_TRUE(test, parent.create() && child.create());
		KTEST_ASSERT_TRUE(test, map_anon(parent.mm, BASE, PAGE_SIZE, ANON_RW));
		parent.use();
		KTEST_EXPECT_TRUE(test, put_word(BASE, 0xabc));
		parent.unuse();
		struct page *page = page_at(parent.mm, BASE);
		KTEST_ASSERT_NOT_NULL(test, page);

		KTEST_ASSERT_EQ(test, dup_mmap(child.mm, parent.mm), 0);
		KTEST_EXPECT_EQ(test, page_at(child.mm, BASE), page);
		KTEST_EXPECT_FALSE(test, pte_write(pte_at(parent.mm, BASE)));
		KTEST_EXPECT_FALSE(test, pte_write(pte_at(child.mm, BASE)));
		KTEST_EXPECT_FALSE(test, PageAnonExclusive(page));
		KTEST_EXPECT_EQ(test, page_mapcount(page), 2);
		KTEST_EXPECT_EQ(test, page_ref_count(page), 2);
		KTEST_EXPECT_EQ(test, get_mm_counter(child.mm, MM_ANONPAGES), 1UL);
		KTEST_EXPECT_EQ(test, child.mm->map_count, 1);

		struct space *first = c.parent_first ? &parent : &child;
		struct space *second = c.parent_first ? &child : &parent;

		first->use();
		KTEST_EXPECT_TRUE(test, put_word(BASE, 0x111));
		first->unuse();
		struct page *copy = page_at(first->mm, BASE);
		KTEST_EXPECT_NE(test, copy, page);
		KTEST_EXPECT_TRUE(test, copy && PageAnonExclusive(copy));
		KTEST_EXPECT_EQ(test, page_mapcount(page), 1);
		KTEST_EXPECT_EQ(test, page_ref_count(page), 1);

		second->use();
		KTEST_EXPECT_TRUE(test, get_word(BASE, &v));
		KTEST_EXPECT_EQ(test, v, 0xabcUL);
		KTEST_EXPECT_TRUE(test, put_word(BASE, 0x222));
		second->unuse();
		KTEST_EXPECT_EQ(test, page_at(second->mm, BASE), page);
		KTEST_EXPECT_TRUE(test, pte_write(pte_at(second->mm, BASE)));
		KTEST_EXPECT_TRUE(test, PageAnonExclusive(page));

		first->use();
		KTEST_EXPECT_TRUE(test, get_word(BASE, &v));
		first->unuse();
		KTEST_EXPECT_EQ(test, v, 0x111UL);

		mmput(child.mm);
		mmput(parent.mm);
	}
}

void fork_wipes_and_skips_mappings(struct ktest *test)
{
	struct space parent, child;
	unsigned long v = 1;
	const unsigned long plain = BASE, wipe = BASE + 4 * PAGE_SIZE, skip = BASE + 8 * PAGE_SIZE;

	KTEST_ASSERT_TRUE(test, parent.create() && child.create());
	KTEST_ASSERT_TRUE(test, map_anon(parent.mm, plain, PAGE_SIZE, ANON_RW));
	KTEST_ASSERT_TRUE(test, map_anon(parent.mm, wipe, PAGE_SIZE, ANON_RW | VM_WIPEONFORK));
	KTEST_ASSERT_TRUE(test, map_anon(parent.mm, skip, 2 * PAGE_SIZE, ANON_RW | VM_DONTCOPY));
	parent.use();
	KTEST_EXPECT_TRUE(test, put_word(plain, 5) && put_word(wipe, 6) && put_word(skip, 7));
	parent.unuse();

	KTEST_ASSERT_EQ(test, dup_mmap(child.mm, parent.mm), 0);
	KTEST_EXPECT_EQ(test, child.mm->map_count, 2);
	KTEST_EXPECT_EQ(test, child.mm->total_vm, 2UL);
	KTEST_EXPECT_NULL(test, find_vma_intersection(child.mm, skip, skip + 2 * PAGE_SIZE));
	KTEST_EXPECT_NULL(test, walk(child.mm, wipe) ? page_at(child.mm, wipe) : nullptr);
	KTEST_EXPECT_NULL(test, find_vma(child.mm, wipe)->anon_vma);

	child.use();
	KTEST_EXPECT_TRUE(test, get_word(wipe, &v));
	KTEST_EXPECT_EQ(test, v, 0UL);
	KTEST_EXPECT_TRUE(test, get_word(plain, &v));
	KTEST_EXPECT_EQ(test, v, 5UL);
	KTEST_EXPECT_FALSE(test, get_word(skip, &v));
	child.unuse();

	mmput(child.mm);
	mmput(parent.mm);
}

/*
 * free_pgd_range frees a table only when nothing outside [floor, ceiling)
 * can share it: PTE tables at 2 MiB, PMD tables at 1 GiB.
 */
void free_pgd_range_respects_floor_and_ceiling(struct ktest *test)
{
	static const struct {
		const char *what;
		unsigned long addr, end, floor, ceiling;
		bool pte_freed, pmd_freed;
	} cases[] = {
		{ "one whole 2 MiB", BASE + PMD_SIZE, BASE + 2 * PMD_SIZE, BASE + PMD_SIZE, BASE + 2 * PMD_SIZE, true, false },
		{ "floor inside the 2 MiB", BASE + PMD_SIZE + PAGE_SIZE, BASE + 2 * PMD_SIZE, BASE + PMD_SIZE + PAGE_SIZE,
		  BASE + 2 * PMD_SIZE, false, false },
		{ "ceiling inside the 2 MiB", BASE + PMD_SIZE, BASE + PMD_SIZE + PMD_SIZE / 2, BASE + PMD_SIZE,
		  BASE + PMD_SIZE + PMD_SIZE / 2, false, false },
		{ "the whole 1 GiB", BASE, BASE + PUD_SIZE, BASE, BASE + PUD_SIZE, true, true },
	};

	for (const auto &c : cases) {
		struct space s;
		struct mmu_gather tlb;

		KTEST_ASSERT_TRUE(test, s.create());
		KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, PUD_SIZE, ANON_RW));
		s.use();
		KTEST_EXPECT_TRUE(test, put_word(BASE + PMD_SIZE + PAGE_SIZE, 1));
		s.unuse();
		struct vm_area_struct *vma = find_vma(s.mm, BASE);
		zap_page_range(vma, BASE, PUD_SIZE);
		unsigned long before = mm_pgtables_bytes(s.mm);

		down_write(&s.mm->mmap_lock);
		tlb_gather_mmu(&tlb, s.mm);
		free_pgd_range(&tlb, c.addr, c.end, c.floor, c.ceiling);
		tlb_finish_mmu(&tlb);
		up_write(&s.mm->mmap_lock);

		pud_t *pud = pud_offset(pgd_offset_pgd(s.mm->pgd, BASE), BASE);
		bool pmd_gone = pud_none(*pud);
		bool pte_gone = pmd_gone || pmd_none(*pmd_offset(pud, BASE + PMD_SIZE));
		KTEST_EXPECT_EQ(test, pte_gone, c.pte_freed);
		KTEST_EXPECT_EQ(test, pmd_gone, c.pmd_freed);
		KTEST_EXPECT_EQ(test, before - mm_pgtables_bytes(s.mm),
				(c.pte_freed ? PAGE_SIZE : 0) + (c.pmd_freed ? PAGE_SIZE : 0));
		if (pte_gone != c.pte_freed || pmd_gone != c.pmd_freed)
			KTEST_FAIL(test, "case: %s", c.what);
		s.teardown();
		KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), 0UL);
		s.release();
	}
}

void munmap_edges(struct ktest *test)
{
	struct space s;
	unsigned long v;

	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, 8 * PAGE_SIZE, ANON_RW));
	s.use();
	for (int i = 0; i < 8; i++)
		KTEST_EXPECT_TRUE(test, put_word(BASE + i * PAGE_SIZE, 100 + i));

	static const struct {
		unsigned long start, len;
		int ret;
	} bad[] = {
		{ BASE + 1, PAGE_SIZE, -EINVAL },
		{ BASE, 0, -EINVAL },
		{ BASE, TASK_SIZE_MAX, -EINVAL },
		{ BASE + 64 * PAGE_SIZE, PAGE_SIZE, 0 },
	};
	for (const auto &c : bad)
		KTEST_EXPECT_EQ(test, vm_munmap(c.start, c.len), c.ret);
	KTEST_EXPECT_EQ(test, s.mm->map_count, 1);

	/* A hole in the middle is one mapping more: refused at the limit, allowed one below it. */
	int real = s.mm->map_count;
	s.mm->map_count = DEFAULT_MAX_MAP_COUNT;
	KTEST_EXPECT_EQ(test, vm_munmap(BASE + 2 * PAGE_SIZE, PAGE_SIZE), -ENOMEM);
	KTEST_EXPECT_EQ(test, s.mm->map_count, DEFAULT_MAX_MAP_COUNT);
	KTEST_EXPECT_EQ(test, find_vma(s.mm, BASE)->vm_end, BASE + 8 * PAGE_SIZE);
	s.mm->map_count = DEFAULT_MAX_MAP_COUNT - 1;
	KTEST_EXPECT_EQ(test, vm_munmap(BASE + 2 * PAGE_SIZE, PAGE_SIZE), 0);
	KTEST_EXPECT_EQ(test, s.mm->map_count, DEFAULT_MAX_MAP_COUNT);
	s.mm->map_count = real + 1;

	KTEST_EXPECT_EQ(test, find_vma(s.mm, BASE)->vm_end, BASE + 2 * PAGE_SIZE);
	KTEST_EXPECT_EQ(test, find_vma(s.mm, BASE + 2 * PAGE_SIZE)->vm_start, BASE + 3 * PAGE_SIZE);
	KTEST_EXPECT_TRUE(test, pte_none(pte_at(s.mm, BASE + 2 * PAGE_SIZE)));
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 7UL);
	KTEST_EXPECT_TRUE(test, get_word(BASE + 3 * PAGE_SIZE, &v) && v == 103);

	/* Over parts of three mappings: [1, 2) [3, 4) [5, 8) leaves [0, 1) and [7, 8). */
	KTEST_EXPECT_EQ(test, vm_munmap(BASE + 4 * PAGE_SIZE, PAGE_SIZE), 0);
	KTEST_EXPECT_EQ(test, s.mm->map_count, 3);
	KTEST_EXPECT_EQ(test, vm_munmap(BASE + PAGE_SIZE, 6 * PAGE_SIZE), 0);
	KTEST_EXPECT_EQ(test, s.mm->map_count, 2);
	KTEST_EXPECT_EQ(test, find_vma(s.mm, BASE)->vm_end, BASE + PAGE_SIZE);
	KTEST_EXPECT_EQ(test, find_vma(s.mm, BASE + PAGE_SIZE)->vm_start, BASE + 7 * PAGE_SIZE);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 2UL);
	KTEST_EXPECT_TRUE(test, get_word(BASE + 7 * PAGE_SIZE, &v) && v == 107);
	KTEST_EXPECT_FALSE(test, get_word(BASE + 3 * PAGE_SIZE, &v));
	s.unuse();

	/* A locked mapping loses exactly the unmapped pages from locked_vm. */
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE + 16 * PAGE_SIZE, 4 * PAGE_SIZE, ANON_RW | VM_LOCKED));
	s.mm->locked_vm = 4;
	s.use();
	KTEST_EXPECT_EQ(test, vm_munmap(BASE + 17 * PAGE_SIZE, 2 * PAGE_SIZE), 0);
	s.unuse();
	KTEST_EXPECT_EQ(test, s.mm->locked_vm, 2UL);

	/* The lock is downgraded for the page work, unless a stack above could grow into the hole. */
	const struct {
		unsigned long above_flags;
		int ret;
	} downgrades[] = { { ANON_RW, 1 }, { ANON_RW | VM_GROWSDOWN, 0 } };
	unsigned long at = BASE + 32 * PAGE_SIZE;
	for (const auto &d : downgrades) {
		KTEST_ASSERT_TRUE(test, map_anon(s.mm, at, PAGE_SIZE, ANON_RW));
		KTEST_ASSERT_TRUE(test, map_anon(s.mm, at + 2 * PAGE_SIZE, PAGE_SIZE, d.above_flags));
		MA_STATE(mas, &s.mm->mm_mt, at, at);
		down_write(&s.mm->mmap_lock);
		int ret = do_mas_munmap(&mas, s.mm, at, PAGE_SIZE, nullptr, true);
		if (ret == 1)
			up_read(&s.mm->mmap_lock);
		else
			up_write(&s.mm->mmap_lock);
		KTEST_EXPECT_EQ(test, ret, d.ret);
		KTEST_EXPECT_NULL(test, find_vma_intersection(s.mm, at, at + PAGE_SIZE));
		at += 4 * PAGE_SIZE;
	}

	s.teardown();
	KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), 0UL);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 0UL);
	s.release();
}

/*
 * Random holes punched into one mapping: every run of mapped pages left
 * is exactly one VMA, with its pages and their contents, and the counts
 * agree with a plain model.
 */
void random_munmaps_match_model(struct ktest *test)
{
	constexpr unsigned long N = 256;
	static bool mapped[N];
	struct space s;
	u64 seed = 37;
	auto next = [&seed]() {
		seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
		return (unsigned long)(seed >> 33);
	};

	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, N * PAGE_SIZE, ANON_RW));
	s.use();
	for (unsigned long i = 0; i < N; i++) {
		mapped[i] = true;
		KTEST_ASSERT_TRUE(test, put_word(BASE + i * PAGE_SIZE, i));
	}
	for (int step = 0; step < 120; step++) {
		unsigned long first = next() % N, len = next() % 9 + 1;
		if (first + len > N)
			len = N - first;
		KTEST_ASSERT_EQ(test, vm_munmap(BASE + first * PAGE_SIZE, len * PAGE_SIZE), 0);
		for (unsigned long i = first; i < first + len; i++)
			mapped[i] = false;

		int runs = 0;
		unsigned long pages = 0;
		for (unsigned long i = 0; i < N; i++) {
			if (!mapped[i])
				continue;
			pages++;
			unsigned long addr = BASE + i * PAGE_SIZE;
			struct vm_area_struct *vma = vma_lookup(s.mm, addr);
			KTEST_ASSERT_NOT_NULL(test, vma);
			if (i == 0 || !mapped[i - 1]) {
				runs++;
				KTEST_ASSERT_EQ(test, vma->vm_start, addr);
			}
			if (i == N - 1 || !mapped[i + 1])
				KTEST_ASSERT_EQ(test, vma->vm_end, addr + PAGE_SIZE);
		}
		KTEST_ASSERT_EQ(test, s.mm->map_count, runs);
		KTEST_ASSERT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), pages);
	}
	for (unsigned long i = 0; i < N; i++) {
		unsigned long v = ~0UL;
		bool ok = get_word(BASE + i * PAGE_SIZE, &v);

		KTEST_EXPECT_EQ(test, ok, mapped[i]);
		if (ok)
			KTEST_EXPECT_EQ(test, v, i);
	}
	s.unuse();
	s.teardown();
	KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), 0UL);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 0UL);
	s.release();
}

/* Kernel copies that hit a mapping's protection or no mapping end in their fix-up, with nothing mapped. */
void kernel_user_copies_end_in_fixups(struct ktest *test)
{
	struct space s;
	unsigned long v = 0;
	const unsigned long ro = BASE, none = BASE + PAGE_SIZE, hole = BASE + 4 * PAGE_SIZE;

	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, ro, PAGE_SIZE, VM_READ | VM_MAYREAD));
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, none, PAGE_SIZE, VM_NONE));
	s.use();
	KTEST_EXPECT_FALSE(test, put_word(ro, 1));
	KTEST_EXPECT_TRUE(test, get_word(ro, &v));
	KTEST_EXPECT_FALSE(test, put_word(ro, 1));
	KTEST_EXPECT_FALSE(test, get_word(none, &v));
	KTEST_EXPECT_FALSE(test, get_word(hole, &v));
	KTEST_EXPECT_FALSE(test, put_word(hole, 1));
	/* A copy that starts mapped and runs into the hole copies what it can. */
	char buf[16];
	KTEST_EXPECT_EQ(test, copy_from_user(buf, (const void __user *)(ro + PAGE_SIZE - 8), 16), 8UL);
	s.unuse();
	KTEST_EXPECT_EQ(test, pte_pfn(pte_at(s.mm, ro)), zero_pfn);
	KTEST_EXPECT_TRUE(test, pte_none(pte_at(s.mm, none)));
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 0UL);
	mmput(s.mm);
}

/* The layout and protections of user address spaces. */
void layout_and_protections(struct ktest *test)
{
	const struct {
		unsigned long rnd, stack_limit;
		bool randomize;
		unsigned long base;
	} bases[] = {
		{ 0, 8UL << 20, false, 0x7ffff7fff000UL },	   /* gap raised to 128 MiB */
		{ 0, ~0UL, false, 0x155555556000UL },		   /* sum overflows; clamped to 5/6 */
		{ 0, 1UL << 30, false, TASK_SIZE_MAX - (1UL << 30) - stack_guard_gap },
		{ 0x1000, 1UL << 30, true, TASK_SIZE_MAX - (1UL << 30) - stack_guard_gap - 0x3fffff000UL - 0x1000 },
	};
	for (const auto &b : bases)
		KTEST_EXPECT_EQ(test, mmap_base_for(b.rnd, TASK_SIZE_MAX, b.stack_limit, b.randomize), b.base);

	KTEST_EXPECT_TRUE(test, mmap_address_hint_valid(TASK_SIZE_MAX - 2 * PAGE_SIZE, 2 * PAGE_SIZE));
	KTEST_EXPECT_FALSE(test, mmap_address_hint_valid(TASK_SIZE_MAX - PAGE_SIZE, 2 * PAGE_SIZE));
	KTEST_EXPECT_FALSE(test, mmap_address_hint_valid(PAGE_SIZE, ~0UL));
	KTEST_EXPECT_TRUE(test, arch_hugetlb_valid_size(PMD_SIZE));
	KTEST_EXPECT_FALSE(test, arch_hugetlb_valid_size(PAGE_SIZE));

	/* Private writable memory starts read-only, for copy-on-write; shared writable is writable. */
	pgprotval_t priv = pgprot_val(vm_get_page_prot(VM_READ | VM_WRITE));
	pgprotval_t shared = pgprot_val(vm_get_page_prot(VM_READ | VM_WRITE | VM_SHARED));
	pgprotval_t none = pgprot_val(vm_get_page_prot(VM_NONE));
	KTEST_EXPECT_EQ(test, priv & (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER), _PAGE_PRESENT | _PAGE_USER);
	KTEST_EXPECT_EQ(test, priv & _PAGE_NX, __supported_pte_mask & _PAGE_NX);
	KTEST_EXPECT_EQ(test, shared & (_PAGE_PRESENT | _PAGE_RW | _PAGE_USER), _PAGE_PRESENT | _PAGE_RW | _PAGE_USER);
	KTEST_EXPECT_EQ(test, none & (_PAGE_PRESENT | _PAGE_PROTNONE), _PAGE_PROTNONE);
	KTEST_EXPECT_EQ(test, pgprot_val(vm_get_page_prot(VM_READ | VM_EXEC)) & _PAGE_NX, 0UL);
}

/* Two threads on two CPUs ------------------------------------------------ */

struct race {
	struct mm_struct *mm;
	unsigned long addr[2];
	atomic_t ready;
	atomic_t go;
	bool ok[2];
	struct completion done[2];
	int idx;
};

int race_thread(void *arg)
{
	struct race *r = (struct race *)arg;
	int me = atomic_fetch_add(1, &r->ready);

	kthread_use_mm(r->mm);
	while (!atomic_read(&r->go))
		cond_resched();
	r->ok[me] = put_word(r->addr[me], (unsigned long)me + 1);
	kthread_unuse_mm(r->mm);
	complete(&r->done[me]);
	return 0;
}

/* Both threads fault the same empty PMD; exactly one PTE table is installed each round. */
void racing_faults_install_one_table(struct ktest *test)
{
	if (num_online_cpus() < 3)
		KTEST_SKIP(test, "needs three CPUs");
	constexpr int rounds = 32;
	struct space s;

	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, rounds * PMD_SIZE, ANON_RW));
	for (int i = 0; i < rounds; i++) {
		static struct race r;

		r.mm = s.mm;
		r.addr[0] = BASE + i * PMD_SIZE;
		r.addr[1] = BASE + i * PMD_SIZE + PAGE_SIZE;
		atomic_set(&r.ready, 0);
		atomic_set(&r.go, 0);
		init_completion(&r.done[0]);
		init_completion(&r.done[1]);
		/* Two CPUs other than this one, so that the threads' waiting never holds this thread off. */
		unsigned int self = raw_smp_processor_id();
		unsigned int c0 = self == 0 ? 1 : 0, c1 = self == 2 ? 1 : 2;
		struct task_struct *t0 = kthread_create_on_cpu(race_thread, &r, c0, "pmd_race");
		struct task_struct *t1 = kthread_create_on_cpu(race_thread, &r, c1, "pmd_race");
		KTEST_ASSERT_FALSE(test, IS_ERR(t0) || IS_ERR(t1));
		wake_up_process(t0);
		wake_up_process(t1);
		while (atomic_read(&r.ready) < 2)
			schedule();
		atomic_set(&r.go, 1);
		wait_for_completion(&r.done[0]);
		wait_for_completion(&r.done[1]);
		KTEST_EXPECT_TRUE(test, r.ok[0] && r.ok[1]);
	}
	/* One PUD and one PMD table, and one PTE table per round. */
	KTEST_EXPECT_EQ(test, mm_pgtables_bytes(s.mm), (2 + rounds) * PAGE_SIZE);
	KTEST_EXPECT_EQ(test, get_mm_counter(s.mm, MM_ANONPAGES), 2UL * rounds);
	mmput(s.mm);
}

struct stale {
	struct mm_struct *mm;
	unsigned long addr;
	unsigned long seen;
	bool first_ok, second_ok;
	atomic_t stage;
	struct completion done;
};

int stale_reader(void *arg)
{
	struct stale *st = (struct stale *)arg;

	kthread_use_mm(st->mm);
	st->first_ok = get_word(st->addr, &st->seen);
	atomic_set(&st->stage, 1);
	/* Stay in the address space, translation cached, while the other CPU unmaps. */
	while (atomic_read(&st->stage) != 2)
		cond_resched();
	st->second_ok = get_word(st->addr, &st->seen);
	kthread_unuse_mm(st->mm);
	complete(&st->done);
	return 0;
}

/* An unmap on one CPU removes the translation another CPU holds. */
void unmap_reaches_other_cpus(struct ktest *test)
{
	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "needs two CPUs");
	static struct stale st;
	struct space s;

	KTEST_ASSERT_TRUE(test, s.create());
	KTEST_ASSERT_TRUE(test, map_anon(s.mm, BASE, 2 * PAGE_SIZE, ANON_RW));
	s.use();
	KTEST_EXPECT_TRUE(test, put_word(BASE, 0x5a5a));
	st.mm = s.mm;
	st.addr = BASE;
	atomic_set(&st.stage, 0);
	init_completion(&st.done);
	unsigned int other = smp_processor_id() == 1 ? 0 : 1;
	struct task_struct *t = kthread_create_on_cpu(stale_reader, &st, other, "stale_reader");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	wake_up_process(t);
	while (atomic_read(&st.stage) != 1)
		schedule();
	KTEST_EXPECT_EQ(test, vm_munmap(BASE, PAGE_SIZE), 0);
	atomic_set(&st.stage, 2);
	wait_for_completion(&st.done);
	s.unuse();

	KTEST_EXPECT_TRUE(test, st.first_ok);
	KTEST_EXPECT_FALSE(test, st.second_ok);
	mmput(s.mm);
}

} // namespace

/* User mode ------------------------------------------------------------------ */

namespace {

struct {
	struct mm_struct *child;
	bool setup_ok;
	unsigned long shared_pfn_at_exit;
	bool fresh_gone_at_exit;
	int map_count_at_exit;
} user_cow;

/* In the program's thread, its space loaded: map, write one page, fork. */
void user_cow_setup(void)
{
	struct mm_struct *mm = current->mm;

	user_cow.setup_ok = map_anon(mm, BASE, 2 * PAGE_SIZE, ANON_RW) && put_word(BASE, 0x11);
	user_cow.child = user_cow.setup_ok ? mm_alloc() : nullptr;
	if (!user_cow.child || dup_mmap(user_cow.child, mm))
		user_cow.setup_ok = false;
}

void user_cow_at_exit(struct pt_regs *regs)
{
	user_cow.shared_pfn_at_exit = pte_pfn(pte_at(current->mm, BASE));
	user_cow.fresh_gone_at_exit =
		!vma_lookup(current->mm, BASE + PAGE_SIZE) && pte_none(pte_at(current->mm, BASE + PAGE_SIZE));
	user_cow.map_count_at_exit = current->mm->map_count;
}

} // namespace

/* First touches, a copy-on-write fault and munmap, from a user-mode program. */
static void user_mode_faults(struct ktest *test)
{
	unsigned long v = 0;

	user_cow = {};
	ktest_user_before_entry = user_cow_setup;
	ktest_user_at_exit = user_cow_at_exit;
	KTEST_USER_PROGRAM(anon_fault_test);
	ktest_user_before_entry = nullptr;
	ktest_user_at_exit = nullptr;

	KTEST_EXPECT_TRUE(test, user_cow.setup_ok);
	KTEST_ASSERT_NOT_NULL(test, user_cow.child);
	struct page *child_page = page_at(user_cow.child, BASE);
	KTEST_EXPECT_TRUE(test, child_page && page_to_pfn(child_page) != user_cow.shared_pfn_at_exit);
	KTEST_EXPECT_TRUE(test, user_cow.fresh_gone_at_exit);
	KTEST_EXPECT_EQ(test, user_cow.map_count_at_exit, 1);
	/* The fork's copy kept the old content; the program's write went to its own page. */
	kthread_use_mm(user_cow.child);
	KTEST_EXPECT_TRUE(test, get_word(BASE, &v));
	kthread_unuse_mm(user_cow.child);
	KTEST_EXPECT_EQ(test, v, 0x11UL);
	KTEST_EXPECT_EQ(test, child_page ? page_mapcount(child_page) : -1, 1);
	mmput(user_cow.child);
}

namespace {

struct ktest_case memory_cases[] = {
	KTEST_CASE(first_touch_maps_zero_page_then_private_copy),
	KTEST_CASE(copy_on_write_after_dup_mmap),
	KTEST_CASE(fork_wipes_and_skips_mappings),
	KTEST_CASE(free_pgd_range_respects_floor_and_ceiling),
	KTEST_CASE(munmap_edges),
	KTEST_CASE(random_munmaps_match_model),
	KTEST_CASE(kernel_user_copies_end_in_fixups),
	KTEST_CASE(layout_and_protections),
	KTEST_CASE(racing_faults_install_one_table),
	KTEST_CASE(unmap_reaches_other_cpus),
	KTEST_CASE(user_mode_faults),
	{},
};

} // namespace

KTEST_SUITE(memory, memory_cases);
