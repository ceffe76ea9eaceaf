/*
 * TLB flushing and address-space switching on the boot processor: a
 * kernel page is pointed at another frame and must read the new frame
 * after each kind of flush; address spaces take PCID slots round-robin,
 * keep their slot when they come back, and catch up with flush requests
 * made while they were away; a lazy CPU skips flushes that free no page
 * tables and leaves the address space for one that does.
 */
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/irqflags.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/tlbflush.h>
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>
#include <vatok/mmzone.h>
#include <vatok/string.h>
#include <vatok/printk.h>

#include "../../../mm/page_alloc_ktest.h"

pte_t *populate_extra_pte(unsigned long vaddr);

/* A fixed slot no start-up code uses. */
#define TLB_TEST_FIXMAP_SLOT 1400

static void retargeted_entry_is_seen_after_each_flush(struct ktest *test)
{
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	unsigned long a = get_zeroed_page(GFP_KERNEL);
	unsigned long b = get_zeroed_page(GFP_KERNEL);

	KTEST_ASSERT_NE(test, a, 0UL);
	KTEST_ASSERT_NE(test, b, 0UL);
	*(unsigned long *)a = 0xaaaa;
	*(unsigned long *)b = 0xbbbb;

	unsigned long va = __fix_to_virt(TLB_TEST_FIXMAP_SLOT);
	native_set_fixmap(TLB_TEST_FIXMAP_SLOT, __pa_direct((void *)a), PAGE_KERNEL);
	volatile unsigned long *p = (volatile unsigned long *)va;
	KTEST_ASSERT_EQ(test, *p, 0xaaaaUL);

	pte_t *pte = populate_extra_pte(va);
	pte_t to_a = *pte;
	pte_t to_b = pfn_pte(__pa_direct((void *)b) >> PAGE_SHIFT, PAGE_KERNEL);
	struct {
		const char *how;
		void (*flush)(unsigned long va);
	} cases[] = {
		{ "one page", [](unsigned long v) { flush_tlb_kernel_range(v, v + PAGE_SIZE); } },
		{ "at the ceiling",
		  [](unsigned long v) { flush_tlb_kernel_range(v, v + (tlb_single_page_flush_ceiling << PAGE_SHIFT)); } },
		{ "beyond the ceiling",
		  [](unsigned long v) { flush_tlb_kernel_range(v, v + ((tlb_single_page_flush_ceiling + 1) << PAGE_SHIFT)); } },
		{ "everything", [](unsigned long v) { flush_tlb_all(); } },
		{ "one kernel page", [](unsigned long v) { flush_tlb_one_kernel(v); } },
	};
	for (auto &c : cases) {
		set_pte(pte, to_b);
		c.flush(va);
		unsigned long seen_moved = *p;
		set_pte(pte, to_a);
		c.flush(va);
		unsigned long seen_back = *p;

		KTEST_EXPECT_EQ(test, seen_moved, 0xbbbbUL);
		KTEST_EXPECT_EQ(test, seen_back, 0xaaaaUL);
	}
	pte_clear(pte);
	flush_tlb_one_kernel(va);
	free_page(a);
	free_page(b);
}

struct test_mm {
	struct mm_struct mm;
	bool ok;
};

static bool make_mm(struct test_mm *t)
{
	memset(&t->mm, 0, sizeof(t->mm));
	t->mm.context.ctx_id = mm_context_new_ctx_id();
	t->ok = pgd_alloc(&t->mm) != nullptr;
	return t->ok;
}

static void drop_mm(struct test_mm *t)
{
	if (t->ok)
		pgd_free(&t->mm, t->mm.pgd);
}

static struct tlb_state *ts(void)
{
	return this_cpu_ptr(&cpu_tlbstate);
}

static void address_spaces_take_slots_round_robin(struct ktest *test)
{
	/* Without PCIDs there is one slot, and every switch flushes. */
	const bool pcid = boot_cpu_has(X86_FEATURE_PCID);
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	static struct test_mm mms[7];
	bool all = true;

	for (auto &m : mms)
		all &= make_mm(&m);
	unsigned long flags = native_irq_save();

	if (all) {
		initialize_tlbstate_and_flush();
		/* Slot 0 holds the kernel's address space; the others follow round-robin. */
		static const u16 want[7] = { 1, 2, 3, 4, 5, 0, 1 };
		for (int i = 0; i < 7; i++) {
			switch_mm_irqs_off(nullptr, &mms[i].mm, nullptr);
			KTEST_EXPECT_EQ(test, ts()->loaded_mm_asid, pcid ? want[i] : (u16)0);
			KTEST_EXPECT_EQ(test, ts()->loaded_mm, &mms[i].mm);
			KTEST_EXPECT_TRUE(test, cpumask_test_cpu(0, mm_cpumask(&mms[i].mm)));
			if (i)
				KTEST_EXPECT_FALSE(test, cpumask_test_cpu(0, mm_cpumask(&mms[i - 1].mm)));
		}
		KTEST_EXPECT_EQ(test, ts()->next_asid, pcid ? (u16)2 : (u16)1);
		/* The CR3 in use is the one the state describes. */
		KTEST_EXPECT_EQ(test, __read_cr3(), __get_current_cr3_fast());

		/* mms[2] kept slot 3 (with PCIDs); its generation moves while it is away. */
		const u16 slot = pcid ? 3 : 0;
		u64 gen_before = (u64)atomic64_read(&mms[2].mm.context.tlb_gen);
		flush_tlb_mm_range(&mms[2].mm, 0, PAGE_SIZE, PAGE_SHIFT, false);
		KTEST_EXPECT_EQ(test, (u64)atomic64_read(&mms[2].mm.context.tlb_gen), gen_before + 1);
		if (pcid)
			KTEST_EXPECT_EQ(test, ts()->ctxs[slot].tlb_gen, gen_before);
		switch_mm_irqs_off(nullptr, &mms[2].mm, nullptr);
		KTEST_EXPECT_EQ(test, ts()->loaded_mm_asid, slot);
		KTEST_EXPECT_EQ(test, ts()->ctxs[slot].ctx_id, mms[2].mm.context.ctx_id);
		KTEST_EXPECT_EQ(test, ts()->ctxs[slot].tlb_gen, gen_before + 1);

		/* A flush of the loaded address space is done here at once. */
		flush_tlb_mm_range(&mms[2].mm, 0, 2 * PAGE_SIZE, PAGE_SHIFT, false);
		KTEST_EXPECT_EQ(test, ts()->ctxs[slot].tlb_gen, gen_before + 2);

		switch_mm_irqs_off(nullptr, &init_mm, nullptr);
		KTEST_EXPECT_EQ(test, ts()->loaded_mm, &init_mm);
		KTEST_EXPECT_EQ(test, ts()->loaded_mm_asid, (u16)0);
	}
	native_irq_restore(flags);
	for (auto &m : mms)
		drop_mm(&m);
	KTEST_ASSERT_TRUE(test, all);
}

static void lazy_cpu_leaves_only_for_freed_tables(struct ktest *test)
{
	KTEST_ASSERT_GT(test, page_alloc_ktest_setup(), 0UL);
	static struct test_mm m;
	static struct cpumask self;

	KTEST_ASSERT_TRUE(test, make_mm(&m));
	memset(&self, 0, sizeof(self));
	cpumask_set_cpu((unsigned int)smp_processor_id(), &self);
	unsigned long flags = native_irq_save();

	switch_mm_irqs_off(nullptr, &m.mm, nullptr);
	enter_lazy_tlb(&m.mm, nullptr);
	bool lazy = this_cpu_read(cpu_tlbstate_shared.is_lazy);

	struct flush_tlb_info info = {
		.mm = &m.mm, .start = 0, .end = TLB_FLUSH_ALL, .new_tlb_gen = 0,
		.initiating_cpu = (unsigned int)smp_processor_id(), .stride_shift = PAGE_SHIFT, .freed_tables = 0,
	};
	atomic64_inc(&m.mm.context.tlb_gen);
	native_flush_tlb_multi(&self, &info);
	struct mm_struct *after_plain = ts()->loaded_mm;

	info.freed_tables = 1;
	native_flush_tlb_multi(&self, &info);
	struct mm_struct *after_freeing = ts()->loaded_mm;
	bool still_lazy = this_cpu_read(cpu_tlbstate_shared.is_lazy);

	if (ts()->loaded_mm != &init_mm)
		switch_mm_irqs_off(nullptr, &init_mm, nullptr);
	native_irq_restore(flags);
	drop_mm(&m);

	KTEST_EXPECT_TRUE(test, lazy);
	KTEST_EXPECT_EQ(test, after_plain, &m.mm);
	KTEST_EXPECT_EQ(test, after_freeing, &init_mm);
	KTEST_EXPECT_FALSE(test, still_lazy);
}

static struct ktest_case tlb_cases[] = {
	KTEST_CASE(retargeted_entry_is_seen_after_each_flush),
	KTEST_CASE(address_spaces_take_slots_round_robin),
	KTEST_CASE(lazy_cpu_leaves_only_for_freed_tables),
	{},
};

KTEST_SUITE(tlb, tlb_cases);
