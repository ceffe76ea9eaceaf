/*
 * Processor identification: every processor is read once, as it comes
 * up, into its struct cpuinfo_x86. The boot processor's record,
 * boot_cpu_data, is the system-wide view: only the features every
 * processor has, and the defects of the boot processor. Vendor work goes
 * through the registered vendor drivers.
 */
#include <asm/alternative.h>
#include <asm/cpu.h>
#include <asm/cpu_device_id.h>
#include <asm/fpu/api.h>
#include <asm/msr.h>
#include <asm/mtrr.h>
#include <asm/feat_ctl.h>
#include <asm/nospec-branch.h>
#include <asm/split_lock.h>
#include <asm/tsx.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

struct cpuinfo_x86 boot_cpu_data __read_mostly;
DEFINE_PER_CPU(struct cpuinfo_x86, cpu_info);

/* The calibrated delay loop; until calibration exists, its start value. */
__attribute__((weak)) unsigned long loops_per_jiffy = 1 << 12;

u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;
u32 elf_hwcap2 __read_mostly;

static void default_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	cpu_detect_cache_sizes(c);
}

void default_init(struct cpuinfo_x86 *c)
{
	default_detect_cache_sizes(c);
}

static const struct cpu_dev default_cpu = {
	.c_vendor = "Unknown",
	.c_ident = { nullptr, nullptr },
	.c_early_init = nullptr,
	.c_bsp_init = nullptr,
	.c_init = default_init,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_UNKNOWN,
};

static const struct cpu_dev *this_cpu = &default_cpu;
static const struct cpu_dev *cpu_devs[X86_VENDOR_NUM];

extern "C" const struct cpu_dev *const __x86_cpu_dev_start[], *const __x86_cpu_dev_end[];

void cpu_detect_cache_sizes(struct cpuinfo_x86 *c)
{
	unsigned int n = c->extended_cpuid_level;
	u32 dummy, ebx, ecx, edx, l2size;

	if (n >= 0x80000005) {
		cpuid(0x80000005, &dummy, &ebx, &ecx, &edx);
		c->x86_cache_size = (ecx >> 24) + (edx >> 24);
		c->x86_tlbsize = 0;
	}
	if (n < 0x80000006)
		return;

	cpuid(0x80000006, &dummy, &ebx, &ecx, &edx);
	l2size = ecx >> 16;
	c->x86_tlbsize += ((ebx >> 16) & 0xfff) + (ebx & 0xfff);
	c->x86_cache_size = l2size;
}

/* The model name from the brand-string leaves, without leading blanks or trailing white space. */
static void get_model_name(struct cpuinfo_x86 *c)
{
	unsigned int *v;
	char *p = c->x86_model_id;
	size_t start = 0, len;

	if (c->extended_cpuid_level < 0x80000004)
		return;

	v = (unsigned int *)c->x86_model_id;
	cpuid(0x80000002, &v[0], &v[1], &v[2], &v[3]);
	cpuid(0x80000003, &v[4], &v[5], &v[6], &v[7]);
	cpuid(0x80000004, &v[8], &v[9], &v[10], &v[11]);
	p[48] = 0;

	while (p[start] == ' ')
		start++;
	memmove(p, p + start, 49 - start);
	len = strlen(p);
	while (len && isspace((unsigned char)p[len - 1]))
		p[--len] = 0;
}

void cpu_detect(struct cpuinfo_x86 *c)
{
	u32 *v = (u32 *)c->x86_vendor_id;
	u32 eax;

	/* The vendor string is EBX, EDX, ECX. */
	cpuid(0x00000000, &eax, &v[0], &v[2], &v[1]);
	c->cpuid_level = (int)eax;
	c->x86_vendor_id[12] = 0;

	c->x86 = 4;
	if (c->cpuid_level >= 0x00000001) {
		u32 junk, tfms, cap0, misc;

		cpuid(0x00000001, &tfms, &misc, &junk, &cap0);
		c->x86 = x86_family(tfms);
		c->x86_model = x86_model(tfms);
		c->x86_stepping = x86_stepping(tfms);

		if (cap0 & (1u << 19)) {
			c->x86_clflush_size = ((misc >> 8) & 0xff) * 8;
			c->x86_cache_alignment = c->x86_clflush_size;
		}
	}
}

void get_cpu_vendor(struct cpuinfo_x86 *c)
{
	static bool warned;
	const char *v = c->x86_vendor_id;

	for (int i = 0; i < X86_VENDOR_NUM && cpu_devs[i]; i++) {
		if (!strcmp(v, cpu_devs[i]->c_ident[0]) ||
		    (cpu_devs[i]->c_ident[1] && !strcmp(v, cpu_devs[i]->c_ident[1]))) {
			this_cpu = cpu_devs[i];
			c->x86_vendor = (u8)this_cpu->c_x86_vendor;
			return;
		}
	}

	if (!warned) {
		warned = true;
		pr_err("CPU: vendor_id '%s' unknown, using generic init.\nCPU: Your system may be unstable.\n", v);
	}
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	this_cpu = &default_cpu;
}

/* Speculation-control bits the kernel derives from the vendors' own bits. */
static void init_speculation_control(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_IBPB);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_RIZAZ_STIBP))
		set_cpu_cap(c, X86_FEATURE_STIBP);
	if (cpu_has(c, X86_FEATURE_SPEC_CTRL_SSBD) || cpu_has(c, X86_FEATURE_VIRT_SSBD))
		set_cpu_cap(c, X86_FEATURE_SSBD);
	if (cpu_has(c, X86_FEATURE_AMD_IBRS)) {
		set_cpu_cap(c, X86_FEATURE_IBRS);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_IBPB))
		set_cpu_cap(c, X86_FEATURE_IBPB);
	if (cpu_has(c, X86_FEATURE_AMD_STIBP)) {
		set_cpu_cap(c, X86_FEATURE_STIBP);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
	}
	if (cpu_has(c, X86_FEATURE_AMD_SSBD)) {
		set_cpu_cap(c, X86_FEATURE_SSBD);
		set_cpu_cap(c, X86_FEATURE_MSR_SPEC_CTRL);
		clear_cpu_cap(c, X86_FEATURE_VIRT_SSBD);
	}
}

void get_cpu_cap(struct cpuinfo_x86 *c)
{
	u32 eax, ebx, ecx, edx;

	if (c->cpuid_level >= 0x00000001) {
		cpuid(0x00000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_1_ECX] = ecx;
		c->x86_capability[CPUID_1_EDX] = edx;
	}
	if (c->cpuid_level >= 0x00000006)
		c->x86_capability[CPUID_6_EAX] = cpuid_eax(0x00000006);
	if (c->cpuid_level >= 0x00000007) {
		cpuid_count(0x00000007, 0, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_7_0_EBX] = ebx;
		c->x86_capability[CPUID_7_ECX] = ecx;
		c->x86_capability[CPUID_7_EDX] = edx;
		if (eax >= 1) {
			cpuid_count(0x00000007, 1, &eax, &ebx, &ecx, &edx);
			c->x86_capability[CPUID_7_1_EAX] = eax;
		}
	}
	if (c->cpuid_level >= 0x0000000d) {
		cpuid_count(0x0000000d, 1, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_D_1_EAX] = eax;
	}

	eax = cpuid_eax(0x80000000);
	c->extended_cpuid_level = eax;
	if ((eax & 0xffff0000) == 0x80000000 && eax >= 0x80000001) {
		cpuid(0x80000001, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0001_ECX] = ecx;
		c->x86_capability[CPUID_8000_0001_EDX] = edx;
	}
	if (c->extended_cpuid_level >= 0x80000007) {
		cpuid(0x80000007, &eax, &ebx, &ecx, &edx);
		c->x86_capability[CPUID_8000_0007_EBX] = ebx;
		c->x86_power = (int)edx;
	}
	if (c->extended_cpuid_level >= 0x80000008)
		c->x86_capability[CPUID_8000_0008_EBX] = cpuid_ebx(0x80000008);
	if (c->extended_cpuid_level >= 0x8000000a)
		c->x86_capability[CPUID_8000_000A_EDX] = cpuid_edx(0x8000000a);
	if (c->extended_cpuid_level >= 0x8000001f)
		c->x86_capability[CPUID_8000_001F_EAX] = cpuid_eax(0x8000001f);
	if (c->extended_cpuid_level >= 0x80000021)
		c->x86_capability[CPUID_8000_0021_EAX] = cpuid_eax(0x80000021);

	init_scattered_cpuid_features(c);
	init_speculation_control(c);
	apply_forced_caps(c);
}

void get_cpu_address_sizes(struct cpuinfo_x86 *c)
{
	if (c->extended_cpuid_level >= 0x80000008) {
		u32 eax = cpuid_eax(0x80000008);

		c->x86_virt_bits = (eax >> 8) & 0xff;
		c->x86_phys_bits = eax & 0xff;
	}
	c->x86_cache_bits = c->x86_phys_bits;
}

u64 x86_read_arch_cap_msr(void)
{
	u64 ia32_cap = 0;

	if (boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		rdmsrl(MSR_IA32_ARCH_CAPABILITIES, ia32_cap);
	return ia32_cap;
}

static void detect_nopl(void)
{
	setup_force_cpu_cap(X86_FEATURE_NOPL);
}

static void __init early_identify_cpu(struct cpuinfo_x86 *c)
{
	c->x86_clflush_size = 64;
	c->x86_phys_bits = 36;
	c->x86_virt_bits = 48;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);
	setup_force_cpu_cap(X86_FEATURE_CPUID);
	cpu_parse_early_param();

	if (this_cpu->c_early_init)
		this_cpu->c_early_init(c);
	c->cpu_index = 0;
	filter_cpuid_features(c, false);
	if (this_cpu->c_bsp_init)
		this_cpu->c_bsp_init(c);

	setup_force_cpu_cap(X86_FEATURE_ALWAYS);
	cpu_set_bug_bits(c);
	sld_setup(c);

	/* Five-level paging is not built. */
	setup_clear_cpu_cap(X86_FEATURE_LA57);
	detect_nopl();
}

void __init early_cpu_init(void)
{
	const struct cpu_dev *const *cdev;
	int count = 0;

	for (cdev = __x86_cpu_dev_start; cdev < __x86_cpu_dev_end && count < X86_VENDOR_NUM; cdev++)
		cpu_devs[count++] = *cdev;

	early_identify_cpu(&boot_cpu_data);
}

/* Processor inventory numbers ---------------------------------------- */

struct ppin_info {
	int feature;
	int msr_ppin_ctl;
	int msr_ppin;
};

static const struct ppin_info ppin_infos[] = {
	[X86_VENDOR_RIZAZ] = { .feature = X86_FEATURE_RIZAZ_PPIN, .msr_ppin_ctl = MSR_PPIN_CTL, .msr_ppin = MSR_PPIN },
	[1] = {},
	[X86_VENDOR_AMD] = { .feature = X86_FEATURE_AMD_PPIN,
			     .msr_ppin_ctl = (int)MSR_AMD_PPIN_CTL,
			     .msr_ppin = (int)MSR_AMD_PPIN },
};

static const struct x86_cpu_id ppin_cpuids[] = {
	X86_MATCH_FEATURE(X86_FEATURE_AMD_PPIN, (unsigned long)&ppin_infos[X86_VENDOR_AMD]),
	X86_MATCH_FEATURE(X86_FEATURE_RIZAZ_PPIN, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x3e, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x3f, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x56, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x4f, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x55, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x6a, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x6c, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x8f, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x57, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	X86_MATCH_VENDOR_FAM_MODEL(X86_VENDOR_RIZAZ, 6, 0x85, (unsigned long)&ppin_infos[X86_VENDOR_RIZAZ]),
	{},
};

static void ppin_init(struct cpuinfo_x86 *c)
{
	const struct x86_cpu_id *id = x86_match_cpu(ppin_cpuids);
	const struct ppin_info *info;
	u64 val;

	if (!id)
		return;
	info = (const struct ppin_info *)id->driver_data;

	if (rdmsrl_safe((u32)info->msr_ppin_ctl, &val))
		goto clear_ppin;
	/* Locked and disabled. */
	if ((val & 3UL) == 1UL)
		goto clear_ppin;
	/* Unlocked and disabled: try to enable it. */
	if (!(val & 2UL)) {
		if (wrmsrl_safe((u32)info->msr_ppin_ctl, val | 2UL) || rdmsrl_safe((u32)info->msr_ppin_ctl, &val))
			goto clear_ppin;
	}
	if (val & 2UL) {
		c->ppin = __rdmsr((u32)info->msr_ppin);
		set_cpu_cap(c, info->feature);
		return;
	}

clear_ppin:
	clear_cpu_cap(c, info->feature);
}

static void generic_identify(struct cpuinfo_x86 *c)
{
	c->extended_cpuid_level = 0;

	cpu_detect(c);
	get_cpu_vendor(c);
	get_cpu_cap(c);
	get_cpu_address_sizes(c);

	if (c->cpuid_level >= 0x00000001) {
		c->initial_apicid = (cpuid_ebx(1) >> 24) & 0xff;
		c->phys_proc_id = c->initial_apicid;
	}
	get_model_name(c);
}

static void setup_smep(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_SMEP))
		cr4_set_bits(X86_CR4_SMEP);
}

/* The access window must start closed: AC set now would open it everywhere. */
static void setup_smap(struct cpuinfo_x86 *c)
{
	if (cpu_has(c, X86_FEATURE_SMAP)) {
		asm volatile("clac" ::: "memory", "cc");
		cr4_set_bits(X86_CR4_SMAP);
	} else
		cr4_clear_bits(X86_CR4_SMAP);
}

void identify_cpu(struct cpuinfo_x86 *c)
{
	c->loops_per_jiffy = loops_per_jiffy;
	c->x86_cache_size = 0;
	c->x86_vendor = X86_VENDOR_UNKNOWN;
	c->x86_model = c->x86_stepping = 0;
	c->x86_model_id[0] = '\0';
	c->x86_vendor_id[0] = '\0';
	c->x86_max_cores = 1;
	c->x86_coreid_bits = 0;
	c->cu_id = 0xff;
	c->x86_virt_bits = 48;
	c->x86_phys_bits = 36;
	c->x86_clflush_size = 64;
	c->x86_cache_alignment = c->x86_clflush_size;
	memset(&c->x86_capability, 0, sizeof(c->x86_capability));
	memset(&c->vmx_capability, 0, sizeof(c->vmx_capability));

	generic_identify(c);

	if (this_cpu->c_identify)
		this_cpu->c_identify(c);

	apply_forced_caps(c);

	/* The APIC driver's package-ID operation with shift 0 is the ID itself. */
	c->apicid = c->initial_apicid;

	if (this_cpu->c_init)
		this_cpu->c_init(c);

	x86_init_rdrand(c);

	/* The kernel never runs user code, and reaches user data only inside an access window. */
	setup_smep(c);
	setup_smap(c);

	filter_cpuid_features(c, true);

	if (!c->x86_model_id[0])
		snprintf(c->x86_model_id, sizeof(c->x86_model_id), "%02x/%02x", c->x86, c->x86_model);

	detect_ht(c);

	apply_forced_caps(c);

	if (c != &boot_cpu_data) {
		/* Only what every processor has survives in the boot record. */
		for (int i = 0; i < NCAPINTS; i++)
			boot_cpu_data.x86_capability[i] &= c->x86_capability[i];
		/* Every processor carries the boot processor's defects. */
		for (int i = NCAPINTS; i < NCAPINTS + NBUGINTS; i++)
			c->x86_capability[i] |= boot_cpu_data.x86_capability[i];
	}

	ppin_init(c);
}

static void cpu_detect_tlb(struct cpuinfo_x86 *c)
{
	if (this_cpu->c_detect_tlb)
		this_cpu->c_detect_tlb(c);

	pr_info("Last level iTLB entries: 4KB %d, 2MB %d, 4MB %d\n", tlb_lli_4k, tlb_lli_2m, tlb_lli_4m);
	pr_info("Last level dTLB entries: 4KB %d, 2MB %d, 4MB %d, 1GB %d\n", tlb_lld_4k, tlb_lld_2m, tlb_lld_4m,
		tlb_lld_1g);
}

void __init identify_boot_cpu(void)
{
	identify_cpu(&boot_cpu_data);
	cpu_detect_tlb(&boot_cpu_data);
	/* From here on nothing turns the protections above off again. */
	setup_cr_pinning();
	tsx_init();
}

void identify_secondary_cpu(struct cpuinfo_x86 *c)
{
	BUG_ON(c == &boot_cpu_data);
	identify_cpu(c);
	mtrr_ap_init();
	x86_spec_ctrl_setup_ap();
	tsx_ap_init();
	update_srbds_msr();
	if (boot_cpu_has_bug(X86_BUG_GDS))
		update_gds_msr();
}

void print_cpu_info(struct cpuinfo_x86 *c)
{
	const char *vendor = nullptr;

	if (c->x86_vendor < X86_VENDOR_NUM) {
		vendor = this_cpu->c_vendor;
	} else {
		if (c->cpuid_level >= 0)
			vendor = c->x86_vendor_id;
	}

	if (vendor && !strstr(c->x86_model_id, vendor))
		pr_cont("%s ", vendor);

	if (c->x86_model_id[0])
		pr_cont("%s", c->x86_model_id);
	else
		pr_cont("%d86", c->x86);

	pr_cont(" (family: 0x%x, model: 0x%x", c->x86, c->x86_model);

	if (c->x86_stepping || c->cpuid_level >= 0)
		pr_cont(", stepping: 0x%x)\n", c->x86_stepping);
	else
		pr_cont(")\n");
}

/*
 * The end of processor start-up on the boot processor: full
 * identification, then the FPU and the code patching that depend on it.
 */
void __init arch_cpu_finalize_init(void)
{
	identify_boot_cpu();

	/* Before patching: the choices become the thunks and sequences patched in. */
	cpu_select_mitigations();
	cpu_bugs_smt_update();

	fpu__init_system();
	fpu__init_cpu();

	alternative_instructions();
}
