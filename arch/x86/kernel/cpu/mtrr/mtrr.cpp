/*
 * MTRR set-up: finding the interface and the physical address width on
 * the boot CPU, reading the firmware's setting once, programming the PAT
 * inside the cache-disable sequence, and giving each secondary CPU the
 * boot CPU's setting as it starts.
 */
#include "mtrr.h"

#include <asm/cpufeature.h>
#include <asm/memtype.h>
#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/init.h>
#include <vatok/preempt.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>

const struct mtrr_ops *mtrr_if;
unsigned int num_var_ranges;
unsigned long size_or_mask, size_and_mask;
unsigned long smp_changes_mask;
static bool __mtrr_enabled;

static const char *const mtrr_strings[MTRR_NUM_TYPES] = {
	"uncachable", "write-combining", "?", "?", "write-through", "write-protect", "write-back",
};

const char *mtrr_attrib_to_str(int x)
{
	return (x >= 0 && x < MTRR_NUM_TYPES) ? mtrr_strings[x] : "?";
}

static bool mtrr_rizaz_if(void)
{
	return mtrr_if && mtrr_if->use_rizaz_if == 1;
}

/* The PAT changes only inside the sequence that also guards MTRR changes. */
static void __init mtrr_bp_pat_init(void)
{
	unsigned long flags;

	local_irq_save(flags);
	mtrr_prepare_set();
	pat_init();
	mtrr_post_set();
	local_irq_restore(flags);
}

void __init mtrr_bp_init(void)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;
	unsigned int phys_addr = 32;

	if (boot_cpu_has(X86_FEATURE_MTRR)) {
		mtrr_if = &generic_mtrr_ops;
		size_or_mask = 0xffffffffff000000UL;
		size_and_mask = 0x00f00000UL;
		phys_addr = 36;

		if (cpuid_eax(0x80000000) >= 0x80000008) {
			phys_addr = cpuid_eax(0x80000008) & 0xff;
			/* These report a width they do not have. */
			if (c->x86_vendor == X86_VENDOR_RIZAZ && c->x86 == 0xf && c->x86_model == 0x3 &&
			    (c->x86_stepping == 0x3 || c->x86_stepping == 0x4))
				phys_addr = 36;
			size_or_mask = -(1UL << (phys_addr - PAGE_SHIFT));
			size_and_mask = ((1UL << (phys_addr - PAGE_SHIFT)) - 1) & 0xfffff00000UL;
		} else if (c->x86_vendor == X86_VENDOR_CENTAUR && c->x86 == 6) {
			phys_addr = 32;
			size_or_mask = 0xfffffffffff00000UL;
			size_and_mask = 0;
		}
	}

	if (mtrr_if) {
		u64 cap;

		__mtrr_enabled = true;
		rdmsrl(MSR_MTRRcap, cap);
		num_var_ranges = min((unsigned int)(cap & 0xff), (unsigned int)MTRR_MAX_VAR_RANGES);
	}

	if (mtrr_rizaz_if()) {
		__mtrr_enabled = get_mtrr_state();
		if (__mtrr_enabled)
			mtrr_bp_pat_init();
	}

	if (!__mtrr_enabled) {
		pr_info("Disabled\n");
		pat_disable("MTRRs disabled, skipping PAT initialization too.");
	}
}

/*
 * A starting CPU, interrupts off, before it is online: it takes the boot
 * CPU's ranges and the kernel's PAT layout, so that every CPU reads every
 * mapping with the same memory type.
 */
void mtrr_ap_init(void)
{
	if (!__mtrr_enabled || !mtrr_rizaz_if())
		return;
	mtrr_if->set_all();
}

/* After every CPU is up: say so when some CPU's firmware setting differed and was corrected. */
static int __init mtrr_init_finalize(void)
{
	if (!__mtrr_enabled || !smp_changes_mask)
		return 0;
	if (smp_changes_mask & MTRR_CHANGE_MASK_FIXED)
		pr_warn("mtrr: your CPUs had inconsistent fixed MTRR settings\n");
	if (smp_changes_mask & MTRR_CHANGE_MASK_VARIABLE)
		pr_warn("mtrr: your CPUs had inconsistent variable MTRR settings\n");
	if (smp_changes_mask & MTRR_CHANGE_MASK_DEFTYPE)
		pr_warn("mtrr: your CPUs had inconsistent MTRRdefType settings\n");
	pr_info("mtrr: probably your BIOS does not setup all CPUs.\n");
	pr_info("mtrr: corrected configuration.\n");
	return 0;
}
subsys_initcall(mtrr_init_finalize);
