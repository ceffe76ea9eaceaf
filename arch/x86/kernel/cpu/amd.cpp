/*
 * The AMD vendor driver: cores and core-ID width from the extended
 * leaves, the microcode revision, synthesised capability bits, memory
 * encryption availability, multi-node topology, family errata and the
 * AMD-specific defects.
 */
#include <asm/alternative.h>
#include <asm/cpu_device_id.h>
#include <asm/mem_encrypt.h>
#include <asm/msr.h>
#include <asm/pci-direct.h>
#include <asm/processor.h>
#include <vatok/log2.h>
#include <asm/segment.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>

static unsigned int nodes_per_socket = 1;
u64 x86_amd_ls_cfg_base;
u64 x86_amd_ls_cfg_ssbd_mask;
static bool rdrand_force;

static int __init rdrand_cmdline(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "force"))
		rdrand_force = true;
	else
		return -EINVAL;
	return 0;
}
early_param("rdrand", rdrand_cmdline);

#define AMD_LEGACY_ERRATUM(...) { -1, __VA_ARGS__, 0 }
#define AMD_OSVW_ERRATUM(osvw_id, ...) { osvw_id, __VA_ARGS__, 0 }
#define AMD_MODEL_RANGE(f, m_start, s_start, m_end, s_end) \
	((int)(((f) << 24) | ((m_start) << 16) | ((s_start) << 12) | ((m_end) << 4) | (s_end)))
#define AMD_MODEL_RANGE_FAMILY(range) (((range) >> 24) & 0xff)
#define AMD_MODEL_RANGE_START(range) (((range) >> 12) & 0xfff)
#define AMD_MODEL_RANGE_END(range) ((range) & 0xfff)

static const int amd_erratum_400[] = AMD_OSVW_ERRATUM(1, AMD_MODEL_RANGE(0xf, 0x41, 0x2, 0xff, 0xf),
						      AMD_MODEL_RANGE(0x10, 0x2, 0x1, 0xff, 0xf));
static const int amd_erratum_383[] = AMD_OSVW_ERRATUM(3, AMD_MODEL_RANGE(0x10, 0, 0, 0xff, 0xf));
static const int amd_erratum_1054[] = AMD_LEGACY_ERRATUM(AMD_MODEL_RANGE(0x17, 0, 0, 0x2f, 0xf));
static const int amd_erratum_1485[] = AMD_LEGACY_ERRATUM(AMD_MODEL_RANGE(0x19, 0x10, 0x0, 0x1f, 0xf),
							 AMD_MODEL_RANGE(0x19, 0x60, 0x0, 0xaf, 0xf));
static const int amd_zenbleed[] = AMD_LEGACY_ERRATUM(AMD_MODEL_RANGE(0x17, 0x30, 0x0, 0x4f, 0xf),
						     AMD_MODEL_RANGE(0x17, 0x60, 0x0, 0x7f, 0xf),
						     AMD_MODEL_RANGE(0x17, 0x90, 0x0, 0x91, 0xf),
						     AMD_MODEL_RANGE(0x17, 0xa0, 0x0, 0xaf, 0xf));
static const int amd_div0[] = AMD_LEGACY_ERRATUM(AMD_MODEL_RANGE(0x17, 0x00, 0x0, 0x2f, 0xf),
						 AMD_MODEL_RANGE(0x17, 0x50, 0x0, 0x5f, 0xf));

bool cpu_has_amd_erratum(struct cpuinfo_x86 *cpu, const int *erratum)
{
	int osvw_id = *erratum++;
	u32 range, ms;

	if (osvw_id >= 0 && osvw_id < 65536 && cpu_has(cpu, X86_FEATURE_OSVW)) {
		u64 osvw_len;

		rdmsrl(MSR_AMD64_OSVW_ID_LENGTH, osvw_len);
		if ((u64)osvw_id < osvw_len) {
			u64 osvw_bits;

			rdmsrl(MSR_AMD64_OSVW_STATUS + (osvw_id >> 6), osvw_bits);
			return osvw_bits & (1ULL << (osvw_id & 0x3f));
		}
	}

	ms = (cpu->x86_model << 4) | cpu->x86_stepping;
	while ((range = (u32)*erratum++)) {
		if ((cpu->x86 == AMD_MODEL_RANGE_FAMILY(range)) && (ms >= AMD_MODEL_RANGE_START(range)) &&
		    (ms <= AMD_MODEL_RANGE_END(range)))
			return true;
	}
	return false;
}

unsigned int amd_get_nodes_per_socket(void)
{
	return nodes_per_socket;
}

static void early_init_amd_mc(struct cpuinfo_x86 *c)
{
	unsigned int bits, ecx;

	if (c->extended_cpuid_level < 0x80000008)
		return;

	ecx = cpuid_ecx(0x80000008);
	c->x86_max_cores = (ecx & 0xff) + 1;
	bits = (ecx >> 12) & 0xf;
	/* The count of APIC ID bits for the cores, when not given. */
	if (bits == 0)
		bits = (unsigned int)order_base_2(c->x86_max_cores);
	c->x86_coreid_bits = (u8)bits;
}

static void early_detect_mem_encrypt(struct cpuinfo_x86 *c)
{
	u64 msr;

	if (!cpu_has(c, X86_FEATURE_SME) && !cpu_has(c, X86_FEATURE_SEV))
		return;

	rdmsrl(MSR_AMD64_SYSCFG, msr);
	if (!(msr & (1ULL << 23)))
		goto clear_all;

	c->x86_phys_bits -= (cpuid_ebx(0x8000001f) >> 6) & 0x3f;
	if (!sme_me_mask)
		setup_clear_cpu_cap(X86_FEATURE_SME);

	rdmsrl(MSR_K7_HWCR, msr);
	if (!(msr & 1))
		goto clear_sev;
	return;

clear_all:
	setup_clear_cpu_cap(X86_FEATURE_SME);
clear_sev:
	setup_clear_cpu_cap(X86_FEATURE_SEV);
	setup_clear_cpu_cap(X86_FEATURE_SEV_ES);
}

static void early_init_amd(struct cpuinfo_x86 *c)
{
	u64 value;

	early_init_amd_mc(c);

	if (c->x86 >= 0xf)
		set_cpu_cap(c, X86_FEATURE_K8);

	if (rdmsrl_safe(MSR_AMD64_PATCH_LEVEL, &value))
		value = 0;
	c->microcode = (u32)value;

	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->x86_power & (1 << 12))
		set_cpu_cap(c, X86_FEATURE_ACC_POWER);
	if (c->x86_power & (1 << 14))
		set_cpu_cap(c, X86_FEATURE_RAPL);

	set_cpu_cap(c, X86_FEATURE_SYSCALL32);

	if (boot_cpu_has(X86_FEATURE_APIC)) {
		if (c->x86 > 0x16) {
			set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		} else if (c->x86 >= 0xf) {
			u32 val = read_pci_config(0, 0x18, 0, 0x68);

			if ((val & ((1u << 17) | (1u << 18))) == ((1u << 17) | (1u << 18)))
				set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
		}
	}

	set_cpu_cap(c, X86_FEATURE_VMMCALL);

	if (c->x86 == 0x16 && c->x86_model <= 0xf)
		(void)msr_set_bit(MSR_AMD64_LS_CFG, 15);

	if (cpu_has_amd_erratum(c, amd_erratum_400))
		set_cpu_bug(c, X86_BUG_AMD_E400);

	early_detect_mem_encrypt(c);

	if (c->x86 == 0x15 && (c->x86_model >= 0x10 && c->x86_model <= 0x6f) &&
	    !cpu_has(c, X86_FEATURE_TOPOEXT)) {
		if (msr_set_bit(MSR_AMD64_NB_CFG_TOPOEXT, 54) > 0) {
			static bool printed;

			rdmsrl(MSR_AMD64_NB_CFG_TOPOEXT, value);
			if (value & (1ULL << 54)) {
				set_cpu_cap(c, X86_FEATURE_TOPOEXT);
				if (!printed) {
					printed = true;
					pr_info("[Firmware Info]: CPU: Re-enabling disabled Topology Extensions Support.\n");
				}
			}
		}
	}

	if (cpu_has(c, X86_FEATURE_TOPOEXT))
		smp_num_siblings = (int)((cpuid_ebx(0x8000001e) >> 8) & 0xff) + 1;
}

static void bsp_init_amd(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_CONSTANT_TSC)) {
		if (c->x86 > 0x10 || (c->x86 == 0x10 && c->x86_model >= 0x2)) {
			u64 val;

			rdmsrl(MSR_K7_HWCR, val);
			if (!(val & (1ULL << 24)))
				pr_warn("[Firmware Bug]: TSC doesn't count with P0 frequency!\n");
		}
	}

	if (cpu_has(c, X86_FEATURE_TOPOEXT) || cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value;

		if (cpu_has(c, X86_FEATURE_TOPOEXT)) {
			nodes_per_socket = ((cpuid_ecx(0x8000001e) >> 8) & 7) + 1;
		} else {
			rdmsrl(MSR_FAM10H_NODE_ID, value);
			nodes_per_socket = ((value >> 3) & 7) + 1;
		}
		__max_die_per_package = nodes_per_socket;
	}

	if (!boot_cpu_has(X86_FEATURE_AMD_SSBD) && !boot_cpu_has(X86_FEATURE_VIRT_SSBD) && c->x86 >= 0x15 &&
	    c->x86 <= 0x17) {
		unsigned int bit;

		switch (c->x86) {
		case 0x15:
			bit = 54;
			break;
		case 0x16:
			bit = 33;
			break;
		case 0x17:
		default:
			bit = 10;
			break;
		}
		if (!rdmsrl_safe(MSR_AMD64_LS_CFG, &x86_amd_ls_cfg_base)) {
			setup_force_cpu_cap(X86_FEATURE_LS_CFG_SSBD);
			setup_force_cpu_cap(X86_FEATURE_SSBD);
			x86_amd_ls_cfg_ssbd_mask = 1ULL << bit;
		}
	}
}

/* Whether loading a null selector clears the segment base. */
void check_null_seg_clears_base(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level >= 0x80000021 && (cpuid_eax(0x80000021) & (1u << 6)))
		return;

	/* A hypervisor may not model the behaviour faithfully. */
	if (cpu_has(c, X86_FEATURE_HYPERVISOR)) {
		set_cpu_bug(c, X86_BUG_NULL_SEG);
		return;
	}

	if (c->x86 == 0x17 || c->x86 == 0x18) {
		u64 old_base, tmp;
		unsigned short sel = 0;

		rdmsrl(MSR_FS_BASE, old_base);
		wrmsrl(MSR_FS_BASE, 1);
		asm volatile("mov %0, %%fs" : : "rm"(sel) : "memory");
		rdmsrl(MSR_FS_BASE, tmp);
		wrmsrl(MSR_FS_BASE, old_base);
		if (tmp == 0)
			return;
	}
	set_cpu_bug(c, X86_BUG_NULL_SEG);
}

static void amd_detect_cmp(struct cpuinfo_x86 *c)
{
	unsigned int bits = c->x86_coreid_bits;

	c->cpu_core_id = c->initial_apicid & ((1u << bits) - 1);
	c->phys_proc_id = c->initial_apicid >> bits;
	c->cpu_die_id = c->phys_proc_id;
	cacheinfo_amd_init_llc_id(c, c->cpu_index);
}

static void amd_get_topology(struct cpuinfo_x86 *c)
{
	int cpu = c->cpu_index;

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		int err;
		u32 eax, ebx, ecx, edx;

		cpuid(0x8000001e, &eax, &ebx, &ecx, &edx);
		c->cpu_die_id = ecx & 0xff;
		if (c->x86 == 0x15)
			c->cu_id = ebx & 0xff;
		if (c->x86 >= 0x17) {
			c->cpu_core_id = ebx & 0xff;
			if (smp_num_siblings > 1)
				c->x86_max_cores /= smp_num_siblings;
		}
		err = detect_extended_topology(c);
		if (!err)
			c->x86_coreid_bits = (u8)(unsigned int)order_base_2(c->x86_max_cores);
		cacheinfo_amd_init_llc_id(c, cpu);
	} else if (cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value;

		rdmsrl(MSR_FAM10H_NODE_ID, value);
		c->cpu_die_id = value & 7;
	} else {
		return;
	}

	if (nodes_per_socket > 1) {
		u32 cus_per_node;

		set_cpu_cap(c, X86_FEATURE_AMD_DCM);
		cus_per_node = c->x86_max_cores / nodes_per_socket;
		if (c->x86 <= 0x16 && cus_per_node)
			c->cpu_core_id %= cus_per_node;
	}
}

static void clear_rdrand_cpuid_bit(struct cpuinfo_x86 *c)
{
	static bool printed;

	if (!(cpuid_ecx(1) & (1u << 30)) || rdrand_force)
		return;

	(void)msr_clear_bit(MSR_AMD64_CPUID_FN_1, 62);

	if (cpuid_ecx(1) & (1u << 30)) {
		if (!printed) {
			printed = true;
			pr_info("BIOS may not properly restore RDRAND after suspend, but hypervisor does not support hiding RDRAND via CPUID.\n");
		}
		return;
	}
	clear_cpu_cap(c, X86_FEATURE_RDRAND);
	if (!printed) {
		printed = true;
		pr_info("BIOS may not properly restore RDRAND after suspend, hiding RDRAND via CPUID. Use rdrand=force to reenable.\n");
	}
}

static void init_spectral_chicken(struct cpuinfo_x86 *c)
{
	u64 value;

	if (!cpu_has(c, X86_FEATURE_HYPERVISOR) && cpu_has(c, X86_FEATURE_AMD_STIBP)) {
		if (!rdmsrl_safe(MSR_ZEN2_SPECTRAL_CHICKEN, &value)) {
			value |= 1ULL << 1;
			(void)wrmsrl_safe(MSR_ZEN2_SPECTRAL_CHICKEN, value);
		}
	}
	clear_cpu_cap(c, X86_FEATURE_XSAVES);
}

static void init_amd_zn(struct cpuinfo_x86 *c)
{
	set_cpu_cap(c, X86_FEATURE_ZEN);
	if (!cpu_has(c, X86_FEATURE_HYPERVISOR)) {
		if (!cpu_has(c, X86_FEATURE_CPB))
			set_cpu_cap(c, X86_FEATURE_CPB);
		if (c->x86 == 0x19 && !cpu_has(c, X86_FEATURE_BTC_NO))
			set_cpu_cap(c, X86_FEATURE_BTC_NO);
	}
}

static bool cpu_has_zenbleed_microcode(void)
{
	u32 good_rev = 0;

	switch (boot_cpu_data.x86_model) {
	case 0x30 ... 0x3f:
		good_rev = 0x0830107a;
		break;
	case 0x60 ... 0x67:
		good_rev = 0x0860010b;
		break;
	case 0x68 ... 0x6f:
		good_rev = 0x08608105;
		break;
	case 0x70 ... 0x7f:
		good_rev = 0x08701032;
		break;
	case 0xa0 ... 0xaf:
		good_rev = 0x08a00008;
		break;
	default:
		return false;
	}
	return boot_cpu_data.microcode >= good_rev;
}

static void zenbleed_check(struct cpuinfo_x86 *c)
{
	static bool printed;

	if (!cpu_has_amd_erratum(c, amd_zenbleed))
		return;
	if (cpu_has(c, X86_FEATURE_HYPERVISOR))
		return;
	if (!cpu_has(c, X86_FEATURE_AVX))
		return;

	if (!cpu_has_zenbleed_microcode()) {
		if (!printed) {
			printed = true;
			pr_notice("Zenbleed: please update your microcode for the most optimal fix\n");
		}
		(void)msr_set_bit(MSR_AMD64_DE_CFG, 9);
	} else {
		(void)msr_clear_bit(MSR_AMD64_DE_CFG, 9);
	}
}

/* Family 0xf MSRs behind the vendor's access code: warn off other families. */
#define K8_MSR_ACCESS_CODE 0x9c5a203a

static int rdmsrl_amd_safe(u32 msr, u64 *p)
{
	static bool warned;
	u32 gprs[8] = {};
	int err;

	if (boot_cpu_data.x86 != 0xf && !warned) {
		warned = true;
		WARN(1, "%s should only be used on K8!\n", __func__);
	}
	gprs[1] = msr;
	gprs[7] = K8_MSR_ACCESS_CODE;
	err = rdmsr_safe_regs(gprs);
	*p = gprs[0] | ((u64)gprs[2] << 32);
	return err;
}

static int wrmsrl_amd_safe(u32 msr, u64 val)
{
	static bool warned;
	u32 gprs[8] = {};

	if (boot_cpu_data.x86 != 0xf && !warned) {
		warned = true;
		WARN(1, "%s should only be used on K8!\n", __func__);
	}
	gprs[0] = (u32)val;
	gprs[1] = msr;
	gprs[2] = (u32)(val >> 32);
	gprs[7] = K8_MSR_ACCESS_CODE;
	return wrmsr_safe_regs(gprs);
}

static void init_amd_k8(struct cpuinfo_x86 *c)
{
	u32 level = cpuid_eax(1);
	u64 value;

	if ((level >= 0x0f48 && level < 0x0f50) || level >= 0x0f58)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	/* Early K8s report LAHF/SAHF in 64-bit mode without having it. */
	if (c->x86_model < 0x14 && cpu_has(c, X86_FEATURE_LAHF_LM)) {
		clear_cpu_cap(c, X86_FEATURE_LAHF_LM);
		if (!rdmsrl_amd_safe(MSR_K8_INT_PENDING_MSG, &value)) {
			value &= ~(1ULL << 32);
			(void)wrmsrl_amd_safe(MSR_K8_INT_PENDING_MSG, value);
		}
	}

	if (!c->x86_model_id[0])
		strcpy(c->x86_model_id, "Hammer");

	(void)msr_set_bit(MSR_K7_HWCR, 6);
	set_cpu_bug(c, X86_BUG_SWAPGS_FENCE);
}

/* Family 0x15: instruction-cache aliasing settings of models 0x02 to 0x1f. */
static void init_amd_bd(struct cpuinfo_x86 *c)
{
	u64 value;

	if (c->x86_model >= 0x02 && c->x86_model < 0x20) {
		if (!rdmsrl_safe(MSR_F15H_IC_CFG, &value) && !(value & 0x1E)) {
			value |= 0x1E;
			(void)wrmsrl_safe(MSR_F15H_IC_CFG, value);
		}
	}
}

static void init_amd(struct cpuinfo_x86 *c)
{
	early_init_amd(c);

	clear_cpu_cap(c, 0 * 32 + 31);
	if (c->x86 >= 0x10)
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);

	/* The local APIC's own ID; without an APIC driver, the one CPUID reports. */
	c->apicid = c->initial_apicid;

	if (c->x86 < 6)
		clear_cpu_cap(c, X86_FEATURE_MCE);

	switch (c->x86) {
	case 0xf:
		init_amd_k8(c);
		break;
	case 0x10:
		/* The extended configuration-space window is the PCI code's; it has no step here yet. */
		(void)msr_set_bit(MSR_AMD64_FAM10H_CFG, 10);
		(void)msr_clear_bit(MSR_AMD64_BU_CFG2, 24);
		if (cpu_has_amd_erratum(c, amd_erratum_383))
			set_cpu_bug(c, X86_BUG_TLB_MMATCH);
		break;
	case 0x12:
		(void)msr_set_bit(MSR_AMD64_DE_CFG, 31);
		break;
	case 0x15:
		init_amd_bd(c);
		clear_rdrand_cpuid_bit(c);
		break;
	case 0x16:
		clear_rdrand_cpuid_bit(c);
		break;
	case 0x17:
		init_spectral_chicken(c);
		init_amd_zn(c);
		break;
	case 0x19:
		init_amd_zn(c);
		break;
	default:
		break;
	}

	if (c->x86 >= 6 && !cpu_has(c, X86_FEATURE_XSAVEERPTR))
		set_cpu_bug(c, X86_BUG_FXSAVE_LEAK);

	cpu_detect_cache_sizes(c);
	amd_detect_cmp(c);
	amd_get_topology(c);
	init_amd_cacheinfo(c);

	(void)msr_set_bit(MSR_AMD64_DE_CFG, 1);
	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);

	if (c->x86 > 0x11)
		set_cpu_cap(c, X86_FEATURE_ARAT);
	if (!cpu_has(c, X86_FEATURE_3DNOWPREFETCH))
		set_cpu_cap(c, X86_FEATURE_3DNOWPREFETCH);
	if (!cpu_has(c, X86_FEATURE_XENPV))
		set_cpu_bug(c, X86_BUG_SYSRET_SS_ATTRS);

	if (cpu_has(c, X86_FEATURE_IRPERF) && !cpu_has_amd_erratum(c, amd_erratum_1054))
		(void)msr_set_bit(MSR_K7_HWCR, 30);

	check_null_seg_clears_base(c);
	zenbleed_check(c);

	if (cpu_has_amd_erratum(c, amd_div0)) {
		static bool printed;

		if (!printed) {
			printed = true;
			pr_notice("AMD Zen1 DIV0 bug detected. Disable SMT for full protection.\n");
		}
		setup_force_cpu_bug(X86_BUG_DIV0);
	}

	if (!cpu_has(c, X86_FEATURE_HYPERVISOR) && cpu_has_amd_erratum(c, amd_erratum_1485))
		(void)msr_set_bit(MSR_ZEN4_BP_CFG, 5);
}

static void cpu_detect_tlb_amd(struct cpuinfo_x86 *c)
{
	u32 ebx, eax, ecx, edx;
	u16 mask = 0xfff;

	if (c->x86 < 0xf)
		return;
	if (c->extended_cpuid_level < 0x80000006)
		return;

	cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
	tlb_lld_4k = (ebx >> 16) & mask;
	tlb_lli_4k = ebx & mask;

	/* Family 0xf keeps its 2M/4M entries in the L1 leaf, with 8-bit fields. */
	if (c->x86 == 0xf) {
		cpuid(0x80000005, &eax, &ebx, &ecx, &edx);
		mask = 0xff;
	}

	if (!((eax >> 16) & mask))
		tlb_lld_2m = (cpuid_eax(0x80000005) >> 16) & 0xff;
	else
		tlb_lld_2m = (eax >> 16) & mask;
	tlb_lld_4m = tlb_lld_2m >> 1;

	if (!(eax & mask)) {
		if (c->x86 == 0x15 && c->x86_model <= 0x1f)
			tlb_lli_2m = 1024;
		else
			tlb_lli_2m = cpuid_eax(0x80000005) & 0xff;
	} else {
		tlb_lli_2m = eax & mask;
	}
	tlb_lli_4m = tlb_lli_2m >> 1;
}

static const struct cpu_dev amd_cpu_dev = {
	.c_vendor = "AMD",
	.c_ident = { "AuthenticAMD", nullptr },
	.c_early_init = early_init_amd,
	.c_bsp_init = bsp_init_amd,
	.c_init = init_amd,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_amd,
	.c_x86_vendor = X86_VENDOR_AMD,
};
cpu_dev_register(amd_cpu_dev);

u32 amd_get_highest_perf(void)
{
	struct cpuinfo_x86 *c = &boot_cpu_data;

	if (c->x86 == 0x17 && ((c->x86_model >= 0x30 && c->x86_model < 0x40) ||
			       (c->x86_model >= 0x70 && c->x86_model < 0x80)))
		return 166;
	if (c->x86 == 0x19 && ((c->x86_model >= 0x20 && c->x86_model < 0x30) ||
			       (c->x86_model >= 0x40 && c->x86_model < 0x70)))
		return 166;
	return 255;
}

/* Address masks of the debug registers, for the breakpoint code. */
void set_dr_addr_mask(unsigned long mask, int dr)
{
	if (!boot_cpu_has(X86_FEATURE_BPEXT))
		return;

	switch (dr) {
	case 0:
		wrmsr(0xc0011027, (u32)mask, 0);
		break;
	case 1:
	case 2:
	case 3:
		wrmsr(0xc0011018 + dr, (u32)mask, 0);
		break;
	default:
		break;
	}
}

bool cpu_has_ibpb_brtype_microcode(void)
{
	switch (boot_cpu_data.x86) {
	case 0x17:
		return boot_cpu_has(X86_FEATURE_AMD_IBPB);
	case 0x19:
		/* The prediction-barrier command with the branch-type bit: accepted only by fixed microcode. */
		if (!wrmsrl_safe(MSR_IA32_PRED_CMD, 0x80)) {
			setup_force_cpu_cap(X86_FEATURE_SBPB);
			return true;
		}
		return false;
	default:
		return false;
	}
}

/*
 * Divides 0 by 1 on the way back to user space, so that no quotient of
 * the kernel's is left for a later faulting division to reveal; only
 * processors with the defect get the division patched in.
 */
void amd_clear_divider(void)
{
	asm volatile(ALTERNATIVE("", "div %2", X86_BUG_DIV0) : : "a"(0), "d"(0), "r"(1));
}
