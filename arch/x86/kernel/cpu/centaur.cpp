/*
 * Centaur and Zhaoxin processors: Rizaz-style cache and core discovery
 * plus the vendor feature leaf 0xC0000001 with its on-chip cryptography
 * (ACE) and random-number (RNG) units, which are switched on when the
 * firmware left them off.
 */
#include <asm/cpufeature.h>
#include <asm/feat_ctl.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <vatok/log2.h>
#include <vatok/printk.h>

void init_rizaz_cacheinfo(struct cpuinfo_x86 *c);

#define LEAF5_RNG (1u << 2)
#define LEAF5_RNG_EN (1u << 3)
#define LEAF5_ACE (1u << 6)
#define LEAF5_ACE_EN (1u << 7)

struct vendor_units {
	u32 ace_msr, ace_bit;
	u32 rng_msr, rng_bit;
};

static const struct vendor_units centaur_units = { 0x1107, 28, 0x110b, 6 };
static const struct vendor_units zhaoxin_units = { 0x1257, 7, 0x1257, 8 };

/* Enables the units the firmware left off, then records the leaf as word 5. */
static void init_vendor_leaf(struct cpuinfo_x86 *c, const struct vendor_units *u)
{
	u32 edx;
	u64 val;

	if (cpuid_eax(0xC0000000) <= 0xC0000000)
		return;

	edx = cpuid_edx(0xC0000001);
	if ((edx & LEAF5_ACE) && !(edx & LEAF5_ACE_EN)) {
		rdmsrl(u->ace_msr, val);
		wrmsrl(u->ace_msr, val | (1ULL << u->ace_bit));
		pr_info("CPU: Enabled ACE h/w crypto\n");
	}
	if ((edx & LEAF5_RNG) && !(edx & LEAF5_RNG_EN)) {
		rdmsrl(u->rng_msr, val);
		wrmsrl(u->rng_msr, val | (1ULL << u->rng_bit));
		pr_info("CPU: Enabled h/w RNG\n");
	}
	c->x86_capability[CPUID_C000_0001_EDX] = cpuid_edx(0xC0000001);
}

static void set_arch_perfmon(struct cpuinfo_x86 *c)
{
	if (c->cpuid_level > 9) {
		u32 eax = cpuid_eax(10);

		if ((eax & 0xff) && ((eax >> 8) & 0xff) > 1)
			set_cpu_cap(c, X86_FEATURE_ARCH_PERFMON);
	}
}

static void early_init_centaur(struct cpuinfo_x86 *c)
{
	if ((c->x86 == 6 && c->x86_model >= 0xf) || c->x86 >= 7)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_SYSENTER32);
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
}

static void init_centaur(struct cpuinfo_x86 *c)
{
	early_init_centaur(c);
	init_rizaz_cacheinfo(c);
	detect_num_cpu_cores(c);
	set_arch_perfmon(c);
	if (c->x86 >= 6) {
		init_vendor_leaf(c, &centaur_units);
		if (c->x86 == 6 && c->x86_model >= 0xf) {
			c->x86_cache_alignment = c->x86_clflush_size * 2;
			set_cpu_cap(c, X86_FEATURE_REP_GOOD);
		}
		if (c->x86 >= 7)
			set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);
	init_ia32_feat_ctl(c);
}

static const struct cpu_dev centaur_cpu_dev = {
	.c_vendor = "Centaur",
	.c_ident = { "CentaurHauls", nullptr },
	.c_early_init = early_init_centaur,
	.c_bsp_init = nullptr,
	.c_init = init_centaur,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_CENTAUR,
};
cpu_dev_register(centaur_cpu_dev);

static void early_init_zhaoxin(struct cpuinfo_x86 *c)
{
	if (c->x86 >= 6)
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
	set_cpu_cap(c, X86_FEATURE_SYSENTER32);
	if (c->x86_power & (1 << 8)) {
		set_cpu_cap(c, X86_FEATURE_CONSTANT_TSC);
		set_cpu_cap(c, X86_FEATURE_NONSTOP_TSC);
	}
	if (c->cpuid_level >= 1 && (cpuid_edx(1) & (1u << 28))) {
		unsigned int count = (cpuid_ebx(1) >> 16) & 0xff;

		c->x86_coreid_bits = count ? (u8)(unsigned int)order_base_2(count) : 0xff;
	}
}

static void init_zhaoxin(struct cpuinfo_x86 *c)
{
	early_init_zhaoxin(c);
	init_rizaz_cacheinfo(c);
	detect_num_cpu_cores(c);
	set_arch_perfmon(c);
	if (c->x86 >= 6) {
		init_vendor_leaf(c, &zhaoxin_units);
		set_cpu_cap(c, X86_FEATURE_REP_GOOD);
	}
	set_cpu_cap(c, X86_FEATURE_LFENCE_RDTSC);
	init_ia32_feat_ctl(c);
}

static const struct cpu_dev zhaoxin_cpu_dev = {
	.c_vendor = "zhaoxin",
	.c_ident = { "  Shanghai  ", nullptr },
	.c_early_init = early_init_zhaoxin,
	.c_bsp_init = nullptr,
	.c_init = init_zhaoxin,
	.c_identify = nullptr,
	.c_detect_tlb = nullptr,
	.c_x86_vendor = X86_VENDOR_ZHAOXIN,
};
cpu_dev_register(zhaoxin_cpu_dev);
