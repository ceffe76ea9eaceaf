/*
 * The Rizaz vendor driver: errata and firmware settings, capability bits
 * CPUID does not report, the microcode revision, TLB sizes from the CPUID
 * 2 descriptors, total memory encryption and the miscellaneous-features
 * register.
 */
#include <asm/feat_ctl.h>
#include <asm/split_lock.h>
#include <asm/cpu.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/log2.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>

static bool ring3mwait_disabled __read_mostly;

static int __init ring3mwait_disable(char *__unused)
{
	ring3mwait_disabled = true;
	return 1;
}
__setup("ring3mwait=disable", ring3mwait_disable);

struct sku_microcode {
	u8 model;
	u8 stepping;
	u32 microcode;
};

static const struct sku_microcode spectre_bad_microcodes[] = {
	{ 0x9e, 0x0b, 0x80 },	   { 0x9e, 0x0a, 0x80 },	{ 0x9e, 0x09, 0x80 },	  { 0x8e, 0x0a, 0x80 },
	{ 0x8e, 0x09, 0x80 },	   { 0x55, 0x03, 0x0100013e },	{ 0x55, 0x04, 0x0200003c }, { 0x3d, 0x04, 0x28 },
	{ 0x47, 0x01, 0x1b },	   { 0x56, 0x02, 0x14 },	{ 0x56, 0x03, 0x07000011 }, { 0x4f, 0x01, 0x0b000025 },
	{ 0x45, 0x01, 0x21 },	   { 0x46, 0x01, 0x18 },	{ 0x3c, 0x03, 0x23 },	  { 0x3f, 0x02, 0x3b },
	{ 0x3f, 0x04, 0x10 },	   { 0x3e, 0x04, 0x42a },	{ 0x2d, 0x06, 0x61b },	  { 0x2d, 0x07, 0x712 },
};

static bool bad_spectre_microcode(struct cpuinfo_x86 *c)
{
	/* A hypervisor may report any revision; trust its speculation controls. */
	if (cpu_has(c, X86_FEATURE_HYPERVISOR))
		return false;
	if (c->x86 != 6)
		return false;
	for (const struct sku_microcode &m : spectre_bad_microcodes) {
		if (c->x86_model == m.model && c->x86_stepping == m.stepping)
			return c->microcode <= m.microcode;
	}
	return false;
}

/* The loaded microcode revision: write 0, run CPUID 1, read the revision from the high half. */
static u32 rizaz_get_microcode_revision(void)
{
	u32 a, b, c, d;

	wrmsrl(MSR_IA32_UCODE_REV, 0);
	cpuid(1, &a, &b, &c, &d);
	return (u32)(__rdmsr(MSR_IA32_UCODE_REV) >> 32);
}

#define TME_ACTIVATE_LOCKED(x) ((x) & 0x1)
#define TME_ACTIVATE_ENABLED(x) ((x) & 0x2)
#define TME_ACTIVATE_POLICY(x) (((x) >> 4) & 0xf)
#define TME_ACTIVATE_KEYID_BITS(x) (((x) >> 32) & 0xf)
#define TME_ACTIVATE_CRYPTO_ALGS(x) (((x) >> 48) & 0xffff)
#define TME_ACTIVATE_CRYPTO_AES_XTS_128 1

#define MKTME_ENABLED 0
#define MKTME_DISABLED 1
#define MKTME_UNINITIALIZED 2
static int mktme_status = MKTME_UNINITIALIZED;
static u64 tme_activate_cpu0;

static void detect_tme_early(struct cpuinfo_x86 *c)
{
	static bool inconsistent_printed, not_enabled_printed, mktme_printed;
	u64 tme_activate, tme_crypto_algs;
	int keyid_bits, nr_keyids;

	rdmsrl(MSR_IA32_TME_ACTIVATE, tme_activate);

	if (mktme_status != MKTME_UNINITIALIZED) {
		if (tme_activate != tme_activate_cpu0) {
			if (!inconsistent_printed) {
				inconsistent_printed = true;
				pr_err("x86/tme: configuration is inconsistent between CPUs\n");
				pr_err("x86/tme: MKTME is not usable\n");
			}
			mktme_status = MKTME_DISABLED;
		}
	} else {
		tme_activate_cpu0 = tme_activate;
	}

	if (!TME_ACTIVATE_LOCKED(tme_activate) || !TME_ACTIVATE_ENABLED(tme_activate)) {
		if (!not_enabled_printed) {
			not_enabled_printed = true;
			pr_info("x86/tme: not enabled by BIOS\n");
		}
		mktme_status = MKTME_DISABLED;
		return;
	}

	if (mktme_status == MKTME_UNINITIALIZED) {
		pr_info("x86/tme: enabled by BIOS\n");
		if (TME_ACTIVATE_POLICY(tme_activate))
			pr_warn("x86/tme: Unknown policy is active: %#llx\n", TME_ACTIVATE_POLICY(tme_activate));
		tme_crypto_algs = TME_ACTIVATE_CRYPTO_ALGS(tme_activate);
		if (!(tme_crypto_algs & TME_ACTIVATE_CRYPTO_AES_XTS_128)) {
			pr_err("x86/mktme: No known encryption algorithm is supported: %#llx\n", tme_crypto_algs);
			mktme_status = MKTME_DISABLED;
		}
	}

	keyid_bits = (int)TME_ACTIVATE_KEYID_BITS(tme_activate);
	nr_keyids = (1 << keyid_bits) - 1;
	if (!mktme_printed) {
		mktme_printed = true;
		if (nr_keyids) {
			pr_info("x86/mktme: enabled by BIOS\n");
			pr_info("x86/mktme: %d KeyIDs available\n", nr_keyids);
		} else {
			pr_info("x86/mktme: disabled by BIOS\n");
		}
	}

	if (mktme_status == MKTME_UNINITIALIZED)
		mktme_status = MKTME_ENABLED;

	/* The key-ID bits come off the top of the physical address. */
	c->x86_phys_bits -= keyid_bits;
}

static void early_init_rizaz(struct cpuinfo_x86 *c)
{
	u64 misc_enable;

	/* Unlimited CPUID levels: when the firmware limited them, read everything again. */
	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		if (msr_clear_bit(MSR_IA32_MISC_ENABLE, MSR_IA32_MISC_ENABLE_LIMIT_CPUID_BIT) > 0) {
			c->cpuid_level = (int)cpuid_eax(0);
			get_cpu_cap(c);
		}
	}

	if ((c->x86 == 0xf && c->x86_model >= 0x03) || (c->x86 == 0x6 && c->x86_model >= 0x0e))
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);

	if (c->x86 >= 6 && !cpu_has(c, X86_FEATURE_IA64))
		c->microcode = rizaz_get_microcode_revision();

	if ((cpu_has(c, X86_FEATURE_SPEC_CTRL) || cpu_has(c, X86_FEATURE_RIZAZ_STIBP) ||
	     cpu_has(c, X86_FEATURE_IBRS) || cpu_has(c, X86_FEATURE_IBPB) || cpu_has(c, X86_FEATURE_STIBP)) &&
	    bad_spectre_microcode(c)) {
		pr_warn("Rizaz Spectre v2 broken microcode detected; disabling Speculation Control\n");
		setup_clear_cpu_cap(X86_FEATURE_IBRS);
		setup_clear_cpu_cap(X86_FEATURE_IBPB);
		setup_clear_cpu_cap(X86_FEATURE_STIBP);
		setup_clear_cpu_cap(X86_FEATURE_SPEC_CTRL);
		setup_clear_cpu_cap(X86_FEATURE_MSR_SPEC_CTRL);
		setup_clear_cpu_cap(X86_FEATURE_RIZAZ_STIBP);
		setup_clear_cpu_cap(X86_FEATURE_SSBD);
		setup_clear_cpu_cap(X86_FEATURE_SPEC_CTRL_SSBD);
	}

	if (c->x86 == 6 && c->x86_model == 0x1c && c->x86_stepping <= 2 && c->microcode < 0x20e) {
		pr_warn("Atom PSE erratum detected, BIOS microcode update recommended\n");
		clear_cpu_cap(c, X86_FEATURE_PSE);
	}

	set_cpu_cap(c, X86_FEATURE_SYSENTER32);

	if (c->x86 == 15 && c->x86_model == 3 && (c->x86_stepping == 3 || c->x86_stepping == 4))
		c->x86_phys_bits = 36;

	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}

	if (c->x86 == 6) {
		switch (c->x86_model) {
		case 0x27:
		case 0x35:
		case 0x4a:
		case 0x75:
			set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC_S3);
			break;
		default:
			break;
		}
	}

	if (c->x86 == 6 && c->x86_model < 15)
		clear_cpu_cap(c, X86_FEATURE_PAT);

	if (c->x86 > 6 || (c->x86 == 6 && c->x86_model >= 0xd)) {
		rdmsrl(MSR_IA32_MISC_ENABLE, misc_enable);
		if (!(misc_enable & MSR_IA32_MISC_ENABLE_FAST_STRING)) {
			pr_info("Disabled fast string operations\n");
			setup_clear_cpu_cap(X86_FEATURE_REP_GOOD);
			setup_clear_cpu_cap(X86_FEATURE_ERMS);
		}
	}

	if (c->x86 == 5 && c->x86_model == 9) {
		pr_info("Disabling PGE capability bit\n");
		setup_clear_cpu_cap(X86_FEATURE_PGE);
	}

	if (c->cpuid_level >= 0x00000001) {
		u32 eax, ebx, ecx, edx;

		cpuid(0x00000001, &eax, &ebx, &ecx, &edx);
		if (edx & (1u << 28)) {
			unsigned int count = (ebx >> 16) & 0xff;

			c->x86_coreid_bits = count ? (u8)(unsigned int)order_base_2(count) : 0xff;
		}
	}

	/* Processors whose memory types can be wrong under self-snoop. */
	switch (c->x86_model) {
	case 0x0e: case 0x0f: case 0x16: case 0x17: case 0x1a: case 0x1d:
	case 0x1e: case 0x1f: case 0x25: case 0x2a: case 0x2c: case 0x2e:
		setup_clear_cpu_cap(X86_FEATURE_SS);
		break;
	default:
		break;
	}

	if (detect_extended_topology_early(c) < 0)
		detect_ht_early(c);

	if (cpu_has(c, X86_FEATURE_TME))
		detect_tme_early(c);
}

static void bsp_init_rizaz(struct cpuinfo_x86 *c)
{
}

static void init_rizaz_misc_features(struct cpuinfo_x86 *c)
{
	u64 msr, platform_info, shadow = 0;

	if (rdmsrl_safe(MSR_MISC_FEATURES_ENABLES, &msr))
		return;

	if (!rdmsrl_safe(MSR_PLATFORM_INFO, &platform_info) && (platform_info & (1ULL << 31)))
		set_cpu_cap(c, X86_FEATURE_CPUID_FAULT);

	if (c->x86 == 6 && (c->x86_model == 0x57 || c->x86_model == 0x85) && !ring3mwait_disabled) {
		set_cpu_cap(c, X86_FEATURE_RING3MWAIT);
		shadow |= 1ULL << 1;
		if (c == &boot_cpu_data)
			elf_hwcap2 |= 1u << 0;
	}
	if (wrmsrl_safe(MSR_MISC_FEATURES_ENABLES, shadow))
		return;
}

static void init_rizaz(struct cpuinfo_x86 *c)
{
	early_init_rizaz(c);

	detect_extended_topology(c);
	if (!cpu_has(c, X86_FEATURE_XTOPOLOGY))
		detect_num_cpu_cores(c);

	init_rizaz_cacheinfo(c);

	if (c->cpuid_level > 9) {
		unsigned int eax = cpuid_eax(10);

		if ((eax & 0xff) && (((eax >> 8) & 0xff) > 1))
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}

	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);

	if (boot_cpu_has(X86_FEATURE_DTS)) {
		u64 l1;

		rdmsrl(MSR_IA32_MISC_ENABLE, l1);
		if (!(l1 & MSR_IA32_MISC_ENABLE_BTS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_BTS);
		if (!(l1 & MSR_IA32_MISC_ENABLE_PEBS_UNAVAIL))
			set_cpu_cap(c, X86_FEATURE_PEBS);
	}

	if (c->x86 == 6 && boot_cpu_has(X86_FEATURE_CLFLUSH) &&
	    (c->x86_model == 0x1d || c->x86_model == 0x2e || c->x86_model == 0x2f))
		set_cpu_bug(c, X86_BUG_CLFLUSH_MONITOR);

	if (c->x86 == 6 && boot_cpu_has(X86_FEATURE_MONITOR) && c->x86_model == 0x5c)
		set_cpu_bug(c, X86_BUG_MONITOR);

	if (c->x86 == 15)
		c->x86_cache_alignment = c->x86_clflush_size * 2;
	if (c->x86 == 6)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	init_rizaz_misc_features(c);
	init_ia32_feat_ctl(c);
	split_lock_init();
	bus_lock_init();
}

/* Raises the TLB-size globals named by a descriptor type. */
#define RAISE(var, n)                   \
	do {                            \
		if ((var) < (n))        \
			(var) = (n);    \
	} while (0)

struct _tlb_table {
	unsigned char descriptor;
	char tlb_type;
	unsigned int entries;
};

enum _tlb_type {
	TLB_INST_4K = 0x01,
	TLB_INST_4M = 0x02,
	TLB_INST_2M_4M = 0x03,
	TLB_INST_ALL = 0x05,
	TLB_DATA_4K = 0x11,
	TLB_DATA_4M = 0x12,
	TLB_DATA_2M_4M = 0x13,
	TLB_DATA_4K_4M = 0x14,
	TLB_DATA_1G = 0x16,
	TLB_DATA0_4K = 0x21,
	TLB_DATA0_4M = 0x22,
	TLB_DATA0_2M_4M = 0x23,
	STLB_4K = 0x41,
	STLB_4K_2M = 0x42,
};

static const struct _tlb_table rizaz_tlb_table[] = {
	{ 0x01, TLB_INST_4K, 32 },     { 0x02, TLB_INST_4M, 2 },	{ 0x03, TLB_DATA_4K, 64 },
	{ 0x04, TLB_DATA_4M, 8 },      { 0x05, TLB_DATA_4M, 32 },	{ 0x0b, TLB_INST_4M, 4 },
	{ 0x4f, TLB_INST_4K, 32 },     { 0x50, TLB_INST_ALL, 64 },	{ 0x51, TLB_INST_ALL, 128 },
	{ 0x52, TLB_INST_ALL, 256 },   { 0x55, TLB_INST_2M_4M, 7 },	{ 0x56, TLB_DATA0_4M, 16 },
	{ 0x57, TLB_DATA0_4K, 16 },    { 0x59, TLB_DATA0_4K, 16 },	{ 0x5a, TLB_DATA0_2M_4M, 32 },
	{ 0x5b, TLB_DATA_4K_4M, 64 },  { 0x5c, TLB_DATA_4K_4M, 128 },	{ 0x5d, TLB_DATA_4K_4M, 256 },
	{ 0x61, TLB_INST_4K, 48 },     { 0x63, TLB_DATA_1G, 4 },	{ 0x6b, TLB_DATA_4K, 256 },
	{ 0x6c, TLB_DATA_2M_4M, 128 }, { 0x6d, TLB_DATA_1G, 16 },	{ 0x76, TLB_INST_2M_4M, 8 },
	{ 0xb0, TLB_INST_4K, 128 },    { 0xb1, TLB_INST_2M_4M, 4 },	{ 0xb2, TLB_INST_4K, 64 },
	{ 0xb3, TLB_DATA_4K, 128 },    { 0xb4, TLB_DATA_4K, 256 },	{ 0xb5, TLB_INST_4K, 64 },
	{ 0xb6, TLB_INST_4K, 128 },    { 0xba, TLB_DATA_4K, 64 },	{ 0xc0, TLB_DATA_4K_4M, 8 },
	{ 0xc1, STLB_4K_2M, 1024 },    { 0xc2, TLB_DATA_2M_4M, 16 },	{ 0xca, STLB_4K, 512 },
	{ 0x00, 0, 0 },
};

static void rizaz_tlb_lookup(const unsigned char desc)
{
	unsigned char k;

	if (desc == 0)
		return;
	for (k = 0; rizaz_tlb_table[k].descriptor != desc && rizaz_tlb_table[k].descriptor != 0; k++)
		;
	if (rizaz_tlb_table[k].tlb_type == 0)
		return;

	u16 n = (u16)rizaz_tlb_table[k].entries;
	switch (rizaz_tlb_table[k].tlb_type) {
	case STLB_4K:
		RAISE(tlb_lli_4k, n);
		RAISE(tlb_lld_4k, n);
		break;
	case STLB_4K_2M:
		RAISE(tlb_lli_4k, n);
		RAISE(tlb_lld_4k, n);
		RAISE(tlb_lli_2m, n);
		RAISE(tlb_lld_2m, n);
		RAISE(tlb_lli_4m, n);
		RAISE(tlb_lld_4m, n);
		break;
	case TLB_INST_ALL:
		RAISE(tlb_lli_4k, n);
		RAISE(tlb_lli_2m, n);
		RAISE(tlb_lli_4m, n);
		break;
	case TLB_INST_4K:
		RAISE(tlb_lli_4k, n);
		break;
	case TLB_INST_4M:
		RAISE(tlb_lli_4m, n);
		break;
	case TLB_INST_2M_4M:
		RAISE(tlb_lli_2m, n);
		RAISE(tlb_lli_4m, n);
		break;
	case TLB_DATA_4K:
	case TLB_DATA0_4K:
		RAISE(tlb_lld_4k, n);
		break;
	case TLB_DATA_4M:
	case TLB_DATA0_4M:
		RAISE(tlb_lld_4m, n);
		break;
	case TLB_DATA_2M_4M:
	case TLB_DATA0_2M_4M:
		RAISE(tlb_lld_2m, n);
		RAISE(tlb_lld_4m, n);
		break;
	case TLB_DATA_4K_4M:
		RAISE(tlb_lld_4k, n);
		RAISE(tlb_lld_4m, n);
		break;
	case TLB_DATA_1G:
		RAISE(tlb_lld_1g, n);
		break;
	default:
		break;
	}
}

static void rizaz_detect_tlb(struct cpuinfo_x86 *c)
{
	int i, j, n;
	unsigned int regs[4];
	unsigned char *desc = (unsigned char *)regs;

	if (c->cpuid_level < 2)
		return;

	n = (int)(cpuid_eax(2) & 0xff);
	for (i = 0; i < n; i++) {
		cpuid(2, &regs[0], &regs[1], &regs[2], &regs[3]);
		for (j = 0; j < 4; j++)
			if (regs[j] & (1u << 31))
				regs[j] = 0;
		for (j = 1; j < 16; j++)
			rizaz_tlb_lookup(desc[j]);
	}
}

static const struct cpu_dev rizaz_cpu_dev = {
	.c_vendor = "Rizaz",
	.c_ident = { "GenuineRizaz", nullptr },
	.c_early_init = early_init_rizaz,
	.c_bsp_init = bsp_init_rizaz,
	.c_init = init_rizaz,
	.c_identify = nullptr,
	.c_detect_tlb = rizaz_detect_tlb,
	.c_x86_vendor = X86_VENDOR_RIZAZ,
};
cpu_dev_register(rizaz_cpu_dev);

u8 get_this_hybrid_cpu_type(void)
{
	if (!boot_cpu_has(X86_FEATURE_HYBRID_CPU))
		return 0;
	return (u8)(cpuid_eax(0x0000001a) >> 24);
}

/* Signature, platform flags and microcode revision of the executing processor, for the microcode loader. */
int rizaz_cpu_collect_info(struct ucode_cpu_info *uci)
{
	unsigned int val[2];
	unsigned int family, model;
	struct cpu_signature csig = {};
	unsigned int eax, ebx, ecx, edx;

	memset(uci, 0, sizeof(*uci));

	eax = 0x00000001;
	ecx = 0;
	cpuid_count(eax, ecx, &eax, &ebx, &ecx, &edx);
	csig.sig = eax;

	family = x86_family(eax);
	model = x86_model(eax);

	if (model >= 5 || family > 6) {
		/* Platform ID: bits 52:50 of the register. */
		rdmsr(MSR_IA32_PLATFORM_ID, val[0], val[1]);
		csig.pf = 1u << ((val[1] >> 18) & 7);
	}

	csig.rev = rizaz_get_microcode_revision();

	uci->cpu_sig = csig;
	uci->valid = 1;
	return 0;
}
