/*
 * The range registers: the type lookup over made-up settings (boundaries
 * inside the query, overlapping ranges, the fixed ranges, no ranges at
 * all), and the setting QEMU's firmware leaves: RAM write-back, the PCI
 * hole uncached; every CPU holding the boot CPU's setting.
 */
#include "mtrr.h"

#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/string.h>
#include <vatok/ktest.h>
#include <vatok/slab.h>
#include <vatok/smp.h>

#define MB(x) ((u64)(x) << 20)
#define GB(x) ((u64)(x) << 30)

/* A 36-bit machine: the page bits above the width. */
#define TEST_SIZE_OR_MASK (-(1UL << (36 - PAGE_SHIFT)))

static void set_var(struct mtrr_state_type *st, unsigned int i, u64 base, u64 size, u8 type)
{
	u64 mask = (-size) & ((1ULL << 36) - 1);

	st->var_ranges[i].base_lo = (u32)base | type;
	st->var_ranges[i].base_hi = (u32)(base >> 32);
	st->var_ranges[i].mask_lo = (u32)mask | (1 << 11);
	st->var_ranges[i].mask_hi = (u32)(mask >> 32);
}

static void lookup_over_made_up_settings(struct ktest *test)
{
	struct mtrr_state_type *st = (struct mtrr_state_type *)kzalloc(sizeof(*st), GFP_KERNEL);

	KTEST_ASSERT_NOT_NULL(test, st);
	st->def_type = MTRR_TYPE_UNCACHABLE;
	st->enabled = MTRR_STATE_MTRR_ENABLED | MTRR_STATE_MTRR_FIXED_ENABLED;
	st->have_fixed = 1;
	/* 0-2 GiB write-back, 2-3 GiB uncached, 3-3.5 GiB WT overlapping a WB 3-4 GiB. */
	set_var(st, 0, 0, GB(2), MTRR_TYPE_WRBACK);
	set_var(st, 1, GB(2), GB(1), MTRR_TYPE_UNCACHABLE);
	set_var(st, 2, GB(3), GB(1), MTRR_TYPE_WRBACK);
	set_var(st, 3, GB(3), MB(512), MTRR_TYPE_WRTHROUGH);
	set_var(st, 4, GB(5), GB(1), MTRR_TYPE_WRCOMB);
	set_var(st, 5, GB(5), MB(2), MTRR_TYPE_WRBACK);
	memset(st->fixed_ranges, MTRR_TYPE_WRBACK, sizeof(st->fixed_ranges));
	st->fixed_ranges[16] = MTRR_TYPE_UNCACHABLE; /* 0xa0000 */

	struct mtrr_layout l = { st, 6, TEST_SIZE_OR_MASK, 0 };
	static const struct {
		u64 start, end;
		u8 type, uniform;
	} cases[] = {
		{ MB(16), MB(18), MTRR_TYPE_WRBACK, 1 },
		/* From a WB range into the following UC one. */
		{ GB(2) - MB(2), GB(2) + MB(2), MTRR_TYPE_UNCACHABLE, 0 },
		/* Covered by nothing: the default type, uniformly. */
		{ GB(4), GB(4) + MB(2), MTRR_TYPE_UNCACHABLE, 1 },
		/* WT over WB is WT; the pair makes it not uniform. */
		{ GB(3), GB(3) + MB(2), MTRR_TYPE_WRTHROUGH, 0 },
		/* From WT-over-WB into plain WB: WT. */
		{ GB(3) + MB(510), GB(3) + MB(514), MTRR_TYPE_WRTHROUGH, 0 },
		/* WC over WB disagrees: UC. */
		{ GB(5), GB(5) + MB(2), MTRR_TYPE_UNCACHABLE, 0 },
		{ GB(5) + MB(2), GB(5) + MB(4), MTRR_TYPE_WRCOMB, 1 },
		/* The first megabyte answers by its first byte, even past its entry. */
		{ 0xa0000, 0x200000, MTRR_TYPE_UNCACHABLE, 0 },
		{ 0x9f000, 0xa1000, MTRR_TYPE_WRBACK, 0 },
	};
	for (const auto &c : cases) {
		u8 uniform = 0xee;
		u8 type = mtrr_type_lookup_in(&l, c.start, c.end, &uniform);

		KTEST_EXPECT_EQ(test, type, c.type);
		KTEST_EXPECT_EQ(test, uniform, c.uniform);
	}

	/* No variable ranges: everything is the default type. */
	u8 uniform = 0;
	struct mtrr_layout none = { st, 0, TEST_SIZE_OR_MASK, 0 };

	st->def_type = MTRR_TYPE_WRBACK;
	KTEST_EXPECT_EQ(test, mtrr_type_lookup_in(&none, GB(2), GB(2) + MB(2), &uniform), MTRR_TYPE_WRBACK);
	KTEST_EXPECT_EQ(test, uniform, 1);

	/* Memory from 4 GiB up to TOP_MEM2 is write-back whatever the registers say. */
	struct mtrr_layout tom2 = { st, 6, TEST_SIZE_OR_MASK, GB(8) };

	st->def_type = MTRR_TYPE_UNCACHABLE;
	KTEST_EXPECT_EQ(test, mtrr_type_lookup_in(&tom2, GB(4), GB(4) + MB(2), &uniform), MTRR_TYPE_WRBACK);
	KTEST_EXPECT_EQ(test, mtrr_type_lookup_in(&tom2, GB(8), GB(8) + MB(2), &uniform), MTRR_TYPE_UNCACHABLE);
	kfree(st);
}

static void firmware_setting_is_read(struct ktest *test)
{
	struct page *page = alloc_pages(GFP_KERNEL, 0);
	u8 uniform = 0;

	KTEST_ASSERT_NOT_NULL(test, page);
	u64 pa = (u64)page_to_pfn(page) << PAGE_SHIFT;

	KTEST_ASSERT_TRUE(test, mtrr_state_set);
	KTEST_EXPECT_EQ(test, mtrr_type_lookup(pa, pa + PAGE_SIZE, &uniform), MTRR_TYPE_WRBACK);
	__free_pages(page, 0);
	/* The PCI hole below 4 GiB, where the I/O APIC and the devices live. */
	KTEST_EXPECT_EQ(test, mtrr_type_lookup(0xfec00000, 0xfec01000, &uniform), MTRR_TYPE_UNCACHABLE);
	KTEST_EXPECT_STREQ(test, mtrr_attrib_to_str(MTRR_TYPE_WRBACK), "write-back");
	KTEST_EXPECT_STREQ(test, mtrr_attrib_to_str(2), "?");
	KTEST_EXPECT_STREQ(test, mtrr_attrib_to_str(7), "?");
}

struct cpu_mtrrs {
	u64 deftype;
	u64 base0, mask0;
	u64 fix64k;
};

static void read_mtrrs(void *info)
{
	struct cpu_mtrrs *m = (struct cpu_mtrrs *)info;

	m->deftype = __rdmsr(MSR_MTRRdefType);
	m->base0 = __rdmsr(MTRRphysBase_MSR(0));
	m->mask0 = __rdmsr(MTRRphysMask_MSR(0));
	m->fix64k = mtrr_state.have_fixed ? __rdmsr(MSR_MTRRfix64K_00000) : 0;
}

/* Secondary CPUs take the boot CPU's setting even where their firmware left none. */
static void every_cpu_has_the_boot_setting(struct ktest *test)
{
	struct cpu_mtrrs boot = {}, other;
	int cpu;

	if (num_online_cpus() < 2)
		KTEST_SKIP(test, "one CPU");
	KTEST_ASSERT_GT(test, num_var_ranges, 0u);
	KTEST_ASSERT_EQ(test, smp_call_function_single(0, read_mtrrs, &boot, 1), 0);
	KTEST_EXPECT_EQ(test, (boot.deftype >> 10) & 3, (u64)mtrr_state.enabled);
	for_each_online_cpu(cpu) {
		other = {};
		KTEST_EXPECT_EQ(test, smp_call_function_single(cpu, read_mtrrs, &other, 1), 0);
		KTEST_EXPECT_EQ(test, other.deftype, boot.deftype);
		KTEST_EXPECT_EQ(test, other.base0, boot.base0);
		KTEST_EXPECT_EQ(test, other.mask0, boot.mask0);
		KTEST_EXPECT_EQ(test, other.fix64k, boot.fix64k);
	}
}

static struct ktest_case mtrr_cases[] = {
	KTEST_CASE(every_cpu_has_the_boot_setting),
	KTEST_CASE(lookup_over_made_up_settings),
	KTEST_CASE(firmware_setting_is_read),
	{},
};

KTEST_SUITE(mtrr, mtrr_cases);
