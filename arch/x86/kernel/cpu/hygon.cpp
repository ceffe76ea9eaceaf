/*
 * Hygon processors: the AMD design with fewer family cases. The driver
 * keeps its own nodes-per-socket count and shares the AMD driver's
 * store-bypass configuration.
 */
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/msr-index.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/log2.h>
#include <vatok/printk.h>

extern u64 x86_amd_ls_cfg_base, x86_amd_ls_cfg_ssbd_mask;
void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, int cpu);
void init_amd_cacheinfo(struct cpuinfo_x86 *c);

static unsigned int nodes_per_socket = 1;

static void hygon_get_topology_early(struct cpuinfo_x86 *c)
{
	unsigned int bits, ecx;

	if (c->extended_cpuid_level < 0x80000008)
		return;
	ecx = cpuid_ecx(0x80000008);
	c->x86_max_cores = (ecx & 0xff) + 1;
	bits = (ecx >> 12) & 0xf;
	if (bits == 0)
		bits = (unsigned int)order_base_2(c->x86_max_cores);
	c->x86_coreid_bits = (u8)bits;
}

static void early_init_hygon(struct cpuinfo_x86 *c)
{
	u64 value;

	hygon_get_topology_early(c);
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
	if (boot_cpu_has(X86_FEATURE_APIC))
		set_cpu_cap(c, X86_FEATURE_EXTD_APICID);
	set_cpu_cap(c, X86_FEATURE_VMMCALL);

	if (cpu_has(c, X86_FEATURE_TOPOEXT))
		smp_num_siblings = (int)((cpuid_ebx(0x8000001e) >> 8) & 0xff) + 1;
}

static void bsp_init_hygon(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_CONSTANT_TSC)) {
		u64 val;

		rdmsrl(MSR_K7_HWCR, val);
		if (!(val & (1ULL << 24)))
			pr_warn("[Firmware Bug]: TSC doesn't count with P0 frequency!\n");
	}

	if (cpu_has(c, X86_FEATURE_MWAITX))
		use_mwaitx_delay();

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		nodes_per_socket = ((cpuid_ecx(0x8000001e) >> 8) & 7) + 1;
		__max_die_per_package = nodes_per_socket;
	} else if (boot_cpu_has(X86_FEATURE_NODEID_MSR)) {
		u64 value;

		rdmsrl(MSR_FAM10H_NODE_ID, value);
		nodes_per_socket = ((value >> 3) & 7) + 1;
		__max_die_per_package = nodes_per_socket;
	}

	if (!boot_cpu_has(X86_FEATURE_AMD_SSBD) && !boot_cpu_has(X86_FEATURE_VIRT_SSBD)) {
		if (!rdmsrl_safe(MSR_AMD64_LS_CFG, &x86_amd_ls_cfg_base)) {
			setup_force_cpu_cap(X86_FEATURE_LS_CFG_SSBD);
			setup_force_cpu_cap(X86_FEATURE_SSBD);
			x86_amd_ls_cfg_ssbd_mask = 1ULL << 10;
		}
	}
}

static void hygon_get_topology(struct cpuinfo_x86 *c)
{
	int cpu = c->cpu_index;

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		u32 eax, ebx, ecx, edx;

		cpuid(0x8000001e, &eax, &ebx, &ecx, &edx);
		c->cpu_die_id = ecx & 0xff;
		c->cpu_core_id = ebx & 0xff;
		if (smp_num_siblings > 1)
			c->x86_max_cores /= smp_num_siblings;
		if (!detect_extended_topology(c))
			c->x86_coreid_bits = (u8)(unsigned int)order_base_2(c->x86_max_cores);
		/* On real hardware of the first models the socket ID is APIC ID bit 6. */
		if (!boot_cpu_has(X86_FEATURE_HYPERVISOR) && c->x86_model <= 0x3)
			c->phys_proc_id = c->apicid >> 6;
		cacheinfo_amd_init_llc_id(c, cpu);
	} else if (cpu_has(c, X86_FEATURE_NODEID_MSR)) {
		u64 value;

		rdmsrl(MSR_FAM10H_NODE_ID, value);
		c->cpu_die_id = value & 7;
	} else {
		return;
	}

	if (nodes_per_socket > 1)
		set_cpu_cap(c, X86_FEATURE_AMD_DCM);
}

static void hygon_detect_cmp(struct cpuinfo_x86 *c)
{
	unsigned int bits = c->x86_coreid_bits;

	c->cpu_core_id = c->initial_apicid & ((1u << bits) - 1);
	c->phys_proc_id = c->initial_apicid >> bits;
	c->cpu_die_id = c->phys_proc_id;
}

static void init_hygon(struct cpuinfo_x86 *c)
{
	early_init_hygon(c);

	clear_cpu_cap(c, X86_FEATURE_PBE);
	set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	c->apicid = c->initial_apicid;
	set_cpu_cap(c, X86_FEATURE_ZEN);
	set_cpu_cap(c, X86_FEATURE_CPB);

	cpu_detect_cache_sizes(c);
	hygon_detect_cmp(c);
	hygon_get_topology(c);
	init_amd_cacheinfo(c);

	(void)msr_set_bit(MSR_AMD64_DE_CFG, 1);
	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);
	set_cpu_cap(c, X86_FEATURE_ARAT);
	if (!cpu_has(c, X86_FEATURE_XENPV))
		set_cpu_bug(c, X86_BUG_SYSRET_SS_ATTRS);
	check_null_seg_clears_base(c);
}

static void cpu_detect_tlb_hygon(struct cpuinfo_x86 *c)
{
	u32 ebx, eax, ecx, edx;
	const u16 mask = 0xfff;

	if (c->extended_cpuid_level < 0x80000006)
		return;

	cpuid(0x80000006, &eax, &ebx, &ecx, &edx);
	tlb_lld_4k = (ebx >> 16) & mask;
	tlb_lli_4k = ebx & mask;

	if (!((eax >> 16) & mask))
		tlb_lld_2m = (cpuid_eax(0x80000005) >> 16) & 0xff;
	else
		tlb_lld_2m = (eax >> 16) & mask;
	tlb_lld_4m = tlb_lld_2m >> 1;

	if (!(eax & mask))
		tlb_lli_2m = cpuid_eax(0x80000005) & 0xff;
	else
		tlb_lli_2m = eax & mask;
	tlb_lli_4m = tlb_lli_2m >> 1;
}

static const struct cpu_dev hygon_cpu_dev = {
	.c_vendor = "Hygon",
	.c_ident = { "HygonGenuine", nullptr },
	.c_early_init = early_init_hygon,
	.c_bsp_init = bsp_init_hygon,
	.c_init = init_hygon,
	.c_identify = nullptr,
	.c_detect_tlb = cpu_detect_tlb_hygon,
	.c_x86_vendor = X86_VENDOR_HYGON,
};
cpu_dev_register(hygon_cpu_dev);
