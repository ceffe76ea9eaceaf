/*
 * The machine-check decoder chain, record filtering, announcements and
 * printing, and the classification helpers decoders use. The chain runs
 * from the system work queue when the record pool is drained, and may
 * sleep; nothing here runs in the machine-check handler itself.
 */
#include <asm/mce.h>
#include <asm/processor.h>
#include <vatok/bitops.h>
#include <vatok/bug.h>
#include <vatok/jiffies.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>

#include "internal.h"

BLOCKING_NOTIFIER_HEAD(x86_mce_decoder_chain);

static unsigned long mce_need_notify;

#define KERNEL_CS_SELECTOR 0x10

/*
 * Filters of known spurious reports: a corrected error some Rizaz models
 * log in bank 0, and an instruction-fetch unit report of older AMD parts.
 */
static bool rizaz_filter_mce(struct mce *m)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	if (c->x86 == 6 &&
	    (c->x86_model == 0x3c || c->x86_model == 0x3d || c->x86_model == 0x45 || c->x86_model == 0x46 ||
	     c->x86_model == 0x55) &&
	    m->bank == 0 && (m->status & 0xa0000000ffffffffULL) == 0x80000000000f0005ULL)
		return true;
	return false;
}

static bool amd_filter_mce(struct mce *m)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;
	/* The instruction-fetch filter of family 0x17 needs the scalable bank types, not known here yet. */
	if (c->x86 < 0x17 && m->bank == 4 && ((m->status >> 16) & 0x1f) == 5)
		return true;
	return false;
}

bool filter_mce(struct mce *m)
{
	switch (boot_cpu_data.x86_vendor) {
	case X86_VENDOR_AMD:
		return amd_filter_mce(m);
	case X86_VENDOR_RIZAZ:
		return rizaz_filter_mce(m);
	default:
		return false;
	}
}

void mce_register_decode_chain(struct notifier_block *nb)
{
	if (WARN_ON(nb->priority < MCE_PRIO_LOWEST || nb->priority > MCE_PRIO_HIGHEST))
		return;
	(void)blocking_notifier_chain_register(&x86_mce_decoder_chain, nb);
}

void mce_unregister_decode_chain(struct notifier_block *nb)
{
	(void)blocking_notifier_chain_unregister(&x86_mce_decoder_chain, nb);
}

int mce_notify_irq(void)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 60 * HZ, 2);
	if (test_and_clear_bit(0, &mce_need_notify)) {
		if (__ratelimit(&ratelimit))
			pr_info("mce: [Hardware Error]: Machine check events logged\n");
		return 1;
	}
	return 0;
}

static int mce_early_notifier(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	(void)val;
	if (!data)
		return NOTIFY_DONE;
	/* Emit trace event (the trace point has no owner yet). */
	set_bit(0, &mce_need_notify);
	mce_notify_irq();
	return NOTIFY_DONE;
}

static int uc_decode_notifier(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	(void)val;
	struct mce *m = (struct mce *)data;
	if (!m || !mce_usable_address(m))
		return NOTIFY_DONE;
	if (m->severity != MCE_AO_SEVERITY && m->severity != MCE_DEFERRED_SEVERITY)
		return NOTIFY_DONE;
	/* Taking the page offline waits for memory-failure handling. */
	return NOTIFY_DONE;
}

static int mce_default_notifier(struct notifier_block *nb, unsigned long val, void *data)
{
	(void)nb;
	(void)val;
	struct mce *m = (struct mce *)data;
	if (!m)
		return NOTIFY_DONE;
	if (mca_cfg.print_all || !m->kflags)
		__print_mce(m);
	return NOTIFY_DONE;
}

static struct notifier_block early_nb = { .notifier_call = mce_early_notifier, .next = nullptr,
					   .priority = MCE_PRIO_EARLY };
static struct notifier_block mce_uc_nb = { .notifier_call = uc_decode_notifier, .next = nullptr,
					   .priority = MCE_PRIO_UC };
static struct notifier_block mce_default_nb = { .notifier_call = mce_default_notifier, .next = nullptr,
						.priority = MCE_PRIO_LOWEST };

void mce_register_builtin_decoders(void)
{
	mce_register_decode_chain(&early_nb);
	mce_register_decode_chain(&mce_uc_nb);
	mce_register_decode_chain(&mce_default_nb);
}

void __print_mce(struct mce *m)
{
	pr_emerg("mce: [Hardware Error]: CPU %d: Machine Check%s: %llx Bank %d: %016llx\n", m->extcpu,
		 (m->mcgstatus & MCG_STATUS_MCIP ? " Exception" : ""), (unsigned long long)m->mcgstatus, m->bank,
		 (unsigned long long)m->status);
	if (m->ip) {
		pr_emerg("mce: [Hardware Error]: RIP%s %02x:<%016llx> ",
			 !(m->mcgstatus & MCG_STATUS_EIPV) ? " !INEXACT!" : "", m->cs, (unsigned long long)m->ip);
		if (m->cs == KERNEL_CS_SELECTOR)
			pr_cont("{%pS}", (void *)(unsigned long)m->ip);
		pr_cont("\n");
	}
	pr_emerg("mce: [Hardware Error]: TSC %llx ", (unsigned long long)m->tsc);
	if (m->addr)
		pr_cont("ADDR %llx ", (unsigned long long)m->addr);
	if (m->misc)
		pr_cont("MISC %llx ", (unsigned long long)m->misc);
	if (m->ppin)
		pr_cont("PPIN %llx ", (unsigned long long)m->ppin);
	if (mce_flags.smca) {
		if (m->synd)
			pr_cont("SYND %llx ", (unsigned long long)m->synd);
		if (m->ipid)
			pr_cont("IPID %llx ", (unsigned long long)m->ipid);
	}
	pr_cont("\n");
	pr_emerg("mce: [Hardware Error]: PROCESSOR %u:%x TIME %llu SOCKET %u APIC %x microcode %x\n", m->cpuvendor,
		 m->cpuid, (unsigned long long)m->time, m->socketid, m->apicid, m->microcode);
}

void print_mce(struct mce *m)
{
	static DEFINE_RATELIMIT_STATE(mcelog_rs, 5 * HZ, 10);
	__print_mce(m);
	if (m->cpuvendor != X86_VENDOR_AMD && m->cpuvendor != X86_VENDOR_HYGON && __ratelimit(&mcelog_rs))
		pr_emerg("mce: [Hardware Error]: Run the above through 'mcelog --ascii'\n");
}

static bool amd_mce_is_memory_error(struct mce *m)
{
	/* The scalable layout's memory-controller bank type is not known here yet. */
	if (mce_flags.smca)
		return false;
	return m->bank == 4 && ((m->status >> 16) & 0x1f) == 8;
}

bool mce_is_memory_error(struct mce *m)
{
	switch (m->cpuvendor) {
	case X86_VENDOR_AMD:
	case X86_VENDOR_HYGON:
		return amd_mce_is_memory_error(m);
	case X86_VENDOR_RIZAZ:
	case X86_VENDOR_ZHAOXIN:
		return (m->status & 0xef80) == 0x0080 || (m->status & 0xef00) == 0x0100 ||
		       (m->status & 0xeffc) == 0x000c;
	default:
		return false;
	}
}

bool mce_usable_address(struct mce *m)
{
	if (!(m->status & MCI_STATUS_ADDRV))
		return false;
	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ && boot_cpu_data.x86_vendor != X86_VENDOR_ZHAOXIN)
		return true;
	if (!(m->status & MCI_STATUS_MISCV))
		return false;
	/* Address LSB at most a page, and a physical address mode. */
	if ((m->misc & 0x3f) > 12)
		return false;
	if (((m->misc >> 6) & 7) != 2)
		return false;
	return true;
}

bool mce_is_correctable(struct mce *m)
{
	if (m->cpuvendor == X86_VENDOR_AMD && (m->status & MCI_STATUS_DEFERRED))
		return false;
	if (m->cpuvendor == X86_VENDOR_HYGON && (m->status & MCI_STATUS_DEFERRED))
		return false;
	return !(m->status & MCI_STATUS_UC);
}
