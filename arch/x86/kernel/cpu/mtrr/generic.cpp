/*
 * The architectural MTRR interface: reading the firmware's setting into
 * mtrr_state, the memory type the registers give a physical range, and
 * writing the saved setting back to a CPU inside the cache-disable
 * sequence (which is also where the PAT is programmed).
 */
#include "mtrr.h"

#include <asm/cpufeature.h>
#include <asm/memtype.h>
#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/preempt.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/spinlock.h>

#define X86_CR0_CD 0x40000000UL
#define X86_CR0_NW 0x20000000UL

struct mtrr_state_type mtrr_state;
int mtrr_state_set;
u64 mtrr_tom2;

static const struct {
	u32 msr;
	unsigned int count;
} fixed_range_blocks[] = {
	{ MSR_MTRRfix64K_00000, 1 },
	{ MSR_MTRRfix16K_80000, 2 },
	{ MSR_MTRRfix4K_C0000, 8 },
	{ 0, 0 },
};

static void mtrr_wrmsr(unsigned int msr, u32 a, u32 b)
{
	if (wrmsrl_safe(msr, (u64)b << 32 | a))
		pr_err("MTRR: CPU %u: Writing MSR %x to %x:%x failed\n", smp_processor_id(), msr, a, b);
}

bool amd_special_default_mtrr(void)
{
	u64 syscfg;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD && boot_cpu_data.x86_vendor != X86_VENDOR_HYGON)
		return false;
	if (boot_cpu_data.x86 < 0xf)
		return false;
	if (rdmsrl_safe(MSR_AMD64_SYSCFG, &syscfg))
		return false;
	/* TOP_MEM2 in use and memory above 4 GiB up to it write-back. */
	return (syscfg & (3UL << 21)) == (3UL << 21);
}

/* Firmware that leaves the fixed ranges' DRAM modification bit set would let them be misread. */
static void k8_check_syscfg_dram_mod_en(void)
{
	u64 syscfg;

	if (boot_cpu_data.x86_vendor != X86_VENDOR_AMD || boot_cpu_data.x86 < 0xf)
		return;
	if (rdmsrl_safe(MSR_AMD64_SYSCFG, &syscfg))
		return;
	if (syscfg & (1UL << 19)) {
		pr_err("[Firmware Warn]: MTRR: CPU %u: SYSCFG[MtrrFixDramModEn] not cleared by BIOS, clearing this bit\n",
		       smp_processor_id());
		mtrr_wrmsr(MSR_AMD64_SYSCFG, (u32)(syscfg & ~(1UL << 19)), (u32)(syscfg >> 32));
	}
}

static void get_fixed_ranges(u8 *frs)
{
	unsigned int k = 0;

	k8_check_syscfg_dram_mod_en();
	for (unsigned int b = 0; fixed_range_blocks[b].count; b++) {
		for (unsigned int i = 0; i < fixed_range_blocks[b].count; i++, k += 8) {
			u64 v = __rdmsr(fixed_range_blocks[b].msr + i);

			for (unsigned int j = 0; j < 8; j++)
				frs[k + j] = (u8)(v >> (8 * j));
		}
	}
}

static void print_fixed_last(unsigned int *last_start, unsigned int *last_end, int *last_type)
{
	if (!*last_end)
		return;
	pr_debug("  %05X-%05X %s\n", *last_start, *last_end - 1, mtrr_attrib_to_str(*last_type));
	*last_end = 0;
}

static void print_fixed(unsigned int base, unsigned int step, const u8 *types, unsigned int *last_start,
			unsigned int *last_end, int *last_type)
{
	/* Consecutive entries of one type print as one run, across registers. */
	for (unsigned int i = 0; i < 8; i++, base += step) {
		if (*last_end == base && *last_type == types[i]) {
			*last_end = base + step;
			continue;
		}
		print_fixed_last(last_start, last_end, last_type);
		*last_start = base;
		*last_end = base + step;
		*last_type = types[i];
	}
}

static void print_mtrr_state(void)
{
	unsigned int high_width;

	pr_debug("MTRR default type: %s\n", mtrr_attrib_to_str(mtrr_state.def_type));
	if (mtrr_state.have_fixed) {
		unsigned int last_start = 0, last_end = 0;
		int last_type = 0;

		pr_debug("MTRR fixed ranges %sabled:\n",
			 (mtrr_state.enabled & (MTRR_STATE_MTRR_ENABLED | MTRR_STATE_MTRR_FIXED_ENABLED)) ==
					 (MTRR_STATE_MTRR_ENABLED | MTRR_STATE_MTRR_FIXED_ENABLED) ?
				 "en" :
				 "dis");
		print_fixed(0x00000, 0x10000, mtrr_state.fixed_ranges, &last_start, &last_end, &last_type);
		for (unsigned int i = 0; i < 2; i++)
			print_fixed(0x80000 + i * 0x20000, 0x04000, mtrr_state.fixed_ranges + (i + 1) * 8, &last_start,
				    &last_end, &last_type);
		for (unsigned int i = 0; i < 8; i++)
			print_fixed(0xC0000 + i * 0x08000, 0x01000, mtrr_state.fixed_ranges + (i + 3) * 8, &last_start,
				    &last_end, &last_type);
		print_fixed_last(&last_start, &last_end, &last_type);
	}
	pr_debug("MTRR variable ranges %sabled:\n", mtrr_state.enabled & MTRR_STATE_MTRR_ENABLED ? "en" : "dis");
	high_width = ((size_or_mask ? __builtin_ctzl(size_or_mask) : 0) - (32 - PAGE_SHIFT) + 3) / 4;
	for (unsigned int i = 0; i < num_var_ranges; ++i) {
		const struct mtrr_var_range *r = &mtrr_state.var_ranges[i];

		if (r->mask_lo & (1 << 11))
			pr_debug("  %u base %0*X%05X000 mask %0*X%05X000 %s\n", i, high_width, r->base_hi,
				 r->base_lo >> PAGE_SHIFT, high_width, r->mask_hi, r->mask_lo >> PAGE_SHIFT,
				 mtrr_attrib_to_str(r->base_lo & 0xff));
		else
			pr_debug("  %u disabled\n", i);
	}
	if (mtrr_tom2)
		pr_debug("TOM2: %016llx aka %lldM\n", (unsigned long long)mtrr_tom2,
			 (long long)(mtrr_tom2 >> 20));
}

bool __init get_mtrr_state(void)
{
	struct mtrr_var_range *vrs = mtrr_state.var_ranges;
	u64 cap, deftype;

	rdmsrl(MSR_MTRRcap, cap);
	mtrr_state.have_fixed = (cap >> 8) & 1;

	for (unsigned int i = 0; i < num_var_ranges; i++) {
		u64 base = __rdmsr(MTRRphysBase_MSR(i));
		u64 mask = __rdmsr(MTRRphysMask_MSR(i));

		vrs[i].base_lo = (u32)base;
		vrs[i].base_hi = (u32)(base >> 32);
		vrs[i].mask_lo = (u32)mask;
		vrs[i].mask_hi = (u32)(mask >> 32);
	}
	if (mtrr_state.have_fixed)
		get_fixed_ranges(mtrr_state.fixed_ranges);

	rdmsrl(MSR_MTRRdefType, deftype);
	mtrr_state.def_type = (u8)deftype;
	mtrr_state.enabled = (u8)((deftype >> 10) & 3);

	if (amd_special_default_mtrr()) {
		u64 tom2;

		rdmsrl(MSR_K8_TOP_MEM2, tom2);
		mtrr_tom2 = tom2 & 0xffffff800000ULL;
	}
	print_mtrr_state();
	mtrr_state_set = 1;
	return mtrr_state.enabled & MTRR_STATE_MTRR_ENABLED;
}

/* ---- the type of a range ---- */

/*
 * Combines two types that both hold for one address: UC wins, WT wins
 * over WB, any other disagreement is UC. True when the answer is final (UC).
 */
static bool check_type_overlap(u8 *prev, u8 *curr)
{
	if (*prev == MTRR_TYPE_UNCACHABLE || *curr == MTRR_TYPE_UNCACHABLE) {
		*prev = *curr = MTRR_TYPE_UNCACHABLE;
		return true;
	}
	if ((*prev == MTRR_TYPE_WRBACK && *curr == MTRR_TYPE_WRTHROUGH) ||
	    (*prev == MTRR_TYPE_WRTHROUGH && *curr == MTRR_TYPE_WRBACK)) {
		*prev = *curr = MTRR_TYPE_WRTHROUGH;
	}
	if (*prev != *curr) {
		*prev = *curr = MTRR_TYPE_UNCACHABLE;
		return true;
	}
	return false;
}

/*
 * One pass over the variable ranges for [start, end] (end inclusive).
 * When a range boundary falls inside the query, the pass answers only
 * for [start, *partial_end) and sets *repeat for the rest.
 */
static u8 mtrr_type_lookup_variable(const struct mtrr_layout *l, u64 start, u64 end, u64 *partial_end, int *repeat,
				    u8 *uniform)
{
	const struct mtrr_state_type *st = l->state;
	u8 prev_match = MTRR_TYPE_INVALID, curr_match;

	*repeat = 0;
	*uniform = 1;

	for (unsigned int i = 0; i < l->num_var_ranges; ++i) {
		const struct mtrr_var_range *r = &st->var_ranges[i];
		u64 base, mask;
		bool start_state, end_state, inclusive;

		if (!(r->mask_lo & (1 << 11)))
			continue;

		base = ((u64)r->base_hi << 32) + (r->base_lo & PAGE_MASK);
		mask = ((u64)r->mask_hi << 32) + (r->mask_lo & PAGE_MASK);

		start_state = (start & mask) == (base & mask);
		end_state = (end & mask) == (base & mask);
		inclusive = start < base && base < end;

		if (start_state != end_state || inclusive) {
			if (start_state) {
				u64 size = -(((mask >> PAGE_SHIFT) | l->size_or_mask) << PAGE_SHIFT);

				*partial_end = base + size;
			} else {
				*partial_end = base;
			}
			/* Only a range that contradicts itself gets here. */
			if (WARN_ON(*partial_end <= start))
				*partial_end = start + PAGE_SIZE;
			end = *partial_end - 1;
			*repeat = 1;
			*uniform = 0;
		}

		if ((start & mask) != (base & mask))
			continue;

		curr_match = (u8)r->base_lo;
		if (prev_match == MTRR_TYPE_INVALID) {
			prev_match = curr_match;
			continue;
		}
		*uniform = 0;
		if (check_type_overlap(&prev_match, &curr_match))
			return curr_match;
	}

	if (prev_match != MTRR_TYPE_INVALID)
		return prev_match;
	return st->def_type;
}

u8 mtrr_type_lookup_in(const struct mtrr_layout *l, u64 start, u64 end, u8 *uniform)
{
	const struct mtrr_state_type *st = l->state;
	u8 type, prev_type, is_uniform = 1, dummy;
	u64 partial_end = 0;
	int repeat;

	end--;

	/* The first megabyte answers from the fixed ranges, by its first byte only. */
	if (start < 0x100000 && st->have_fixed && (st->enabled & MTRR_STATE_MTRR_FIXED_ENABLED)) {
		unsigned int idx;

		if (start < 0x80000)
			idx = (unsigned int)(start >> 16);
		else if (start < 0xC0000)
			idx = 8 + (unsigned int)((start - 0x80000) >> 14);
		else
			idx = 24 + (unsigned int)((start - 0xC0000) >> 12);
		*uniform = 0;
		return st->fixed_ranges[idx];
	}

	type = mtrr_type_lookup_variable(l, start, end, &partial_end, &repeat, &is_uniform);
	while (repeat) {
		prev_type = type;
		start = partial_end;
		is_uniform = 0;
		type = mtrr_type_lookup_variable(l, start, end, &partial_end, &repeat, &dummy);
		if (check_type_overlap(&prev_type, &type)) {
			*uniform = 0;
			return type;
		}
	}

	if (l->tom2 && start >= (1ULL << 32) && end < l->tom2)
		type = MTRR_TYPE_WRBACK;

	*uniform = is_uniform;
	return type;
}

u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform)
{
	struct mtrr_layout l = { &mtrr_state, num_var_ranges, size_or_mask, mtrr_tom2 };

	if (!mtrr_state_set || !(mtrr_state.enabled & MTRR_STATE_MTRR_ENABLED))
		return MTRR_TYPE_INVALID;
	return mtrr_type_lookup_in(&l, start, end, uniform);
}

/* ---- writing the setting ---- */

static DEFINE_RAW_SPINLOCK(set_atomicity_lock);
static u32 deftype_lo, deftype_hi;
static unsigned long saved_cr4;

static unsigned long read_cr0(void)
{
	unsigned long v;

	asm volatile("mov %%cr0, %0" : "=r"(v));
	return v;
}

/*
 * Caches off and flushed, global pages off, MTRRs off: the only state in
 * which the processor manuals allow MTRRs and PAT to change. The lock
 * makes CPUs pass one at a time and guards the saved registers.
 */
void mtrr_prepare_set(void)
{
	raw_spin_lock(&set_atomicity_lock);

	native_write_cr0((read_cr0() | X86_CR0_CD) & ~X86_CR0_NW);
	if (!boot_cpu_has(X86_FEATURE_SS))
		native_wbinvd();
	if (boot_cpu_has(X86_FEATURE_PGE)) {
		saved_cr4 = __read_cr4();
		native_write_cr4(saved_cr4 & ~X86_CR4_PGE);
	}
	write_cr3(__read_cr3());

	u64 deftype = __rdmsr(MSR_MTRRdefType);

	deftype_lo = (u32)deftype;
	deftype_hi = (u32)(deftype >> 32);
	mtrr_wrmsr(MSR_MTRRdefType, deftype_lo & 0xfffff300, deftype_hi);
	if (!boot_cpu_has(X86_FEATURE_SS))
		native_wbinvd();
}

void mtrr_post_set(void)
{
	write_cr3(__read_cr3());
	mtrr_wrmsr(MSR_MTRRdefType, deftype_lo, deftype_hi);
	native_write_cr0(read_cr0() & ~X86_CR0_CD);
	if (boot_cpu_has(X86_FEATURE_PGE))
		native_write_cr4(saved_cr4);
	raw_spin_unlock(&set_atomicity_lock);
}

static bool set_fixed_ranges(const u8 *frs)
{
	bool changed = false;
	unsigned int k = 0;

	for (unsigned int b = 0; fixed_range_blocks[b].count; b++) {
		for (unsigned int i = 0; i < fixed_range_blocks[b].count; i++, k += 8) {
			u32 msr = fixed_range_blocks[b].msr + i;
			u64 want = 0;

			for (unsigned int j = 0; j < 8; j++)
				want |= (u64)frs[k + j] << (8 * j);
			if (__rdmsr(msr) != want) {
				mtrr_wrmsr(msr, (u32)want, (u32)(want >> 32));
				changed = true;
			}
		}
	}
	return changed;
}

static bool set_mtrr_var_ranges(unsigned int index, const struct mtrr_var_range *vr)
{
	u64 base = __rdmsr(MTRRphysBase_MSR(index));
	u64 mask = __rdmsr(MTRRphysMask_MSR(index));
	u32 hi_bits = (u32)(size_and_mask >> (32 - PAGE_SHIFT));
	bool changed = false;

	if (((vr->base_lo ^ (u32)base) & 0xfffff0ff) || ((vr->base_hi ^ (u32)(base >> 32)) & hi_bits)) {
		mtrr_wrmsr(MTRRphysBase_MSR(index), vr->base_lo, vr->base_hi);
		changed = true;
	}
	if (((vr->mask_lo ^ (u32)mask) & 0xfffff800) || ((vr->mask_hi ^ (u32)(mask >> 32)) & hi_bits)) {
		mtrr_wrmsr(MTRRphysMask_MSR(index), vr->mask_lo, vr->mask_hi);
		changed = true;
	}
	return changed;
}

static unsigned long set_mtrr_state(void)
{
	unsigned long change_mask = 0;

	for (unsigned int i = 0; i < num_var_ranges; i++)
		if (set_mtrr_var_ranges(i, &mtrr_state.var_ranges[i]))
			change_mask |= MTRR_CHANGE_MASK_VARIABLE;
	if (mtrr_state.have_fixed) {
		k8_check_syscfg_dram_mod_en();
		if (set_fixed_ranges(mtrr_state.fixed_ranges))
			change_mask |= MTRR_CHANGE_MASK_FIXED;
	}
	/* deftype_lo is what post_set writes back. */
	if ((deftype_lo & 0xff) != mtrr_state.def_type || ((deftype_lo & 0xc00) >> 10) != mtrr_state.enabled) {
		deftype_lo = (deftype_lo & 0xfffff300) | mtrr_state.def_type | ((u32)mtrr_state.enabled << 10);
		change_mask |= MTRR_CHANGE_MASK_DEFTYPE;
	}
	return change_mask;
}

/* This CPU takes the saved setting and the PAT. Interrupts may be on: they are turned off here. */
static void generic_set_all(void)
{
	unsigned long flags;
	unsigned long mask;

	local_irq_save(flags);
	mtrr_prepare_set();
	mask = set_mtrr_state();
	pat_init();
	mtrr_post_set();
	local_irq_restore(flags);

	for (unsigned int bit = 0; bit < 3; bit++)
		if (mask & (1UL << bit))
			set_bit(bit, &smp_changes_mask);
}

static int generic_have_wrcomb(void)
{
	return (__rdmsr(MSR_MTRRcap) >> 10) & 1;
}

const struct mtrr_ops generic_mtrr_ops = {
	.vendor = X86_VENDOR_RIZAZ,
	.use_rizaz_if = 1,
	.set_all = generic_set_all,
	.have_wrcomb = generic_have_wrcomb,
};
