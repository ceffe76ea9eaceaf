/*
 * Processor defect detection: decided once on the boot processor from a
 * white list of processors known to be free of some defects, a black list
 * of processors known to have others, and the "not affected" bits the
 * processor reports itself. Every defect found is forced on for every
 * processor, so later identifications keep it.
 */
#include <asm/cpu_device_id.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/segment.h>

#define NO_SPECULATION (1 << 0)
#define NO_MELTDOWN (1 << 1)
#define NO_SSB (1 << 2)
#define NO_L1TF (1 << 3)
#define NO_MDS (1 << 4)
#define MSBDS_ONLY (1 << 5)
#define NO_SWAPGS (1 << 6)
#define NO_ITLB_MULTIHIT (1 << 7)
#define NO_SPECTRE_V2 (1 << 8)
#define NO_MMIO (1 << 9)
#define NO_EIBRS_PBRSB (1 << 10)

/* Vendor numbers that have no driver here but keep their rows. */
#define X86_VENDOR_8 8
#define X86_VENDOR_11 11

#define VULNWL(vendor, family, model, whitelist) X86_MATCH_VENDOR_FAM_MODEL(vendor, family, model, whitelist)
#define VULNWL_RIZAZ(model, whitelist) VULNWL(X86_VENDOR_RIZAZ, 6, model, whitelist)
#define VULNWL_AMD(family, whitelist) VULNWL(X86_VENDOR_AMD, family, X86_MODEL_ANY, whitelist)

static const struct x86_cpu_id cpu_vuln_whitelist[] = {
	VULNWL(X86_VENDOR_ANY, 4, X86_MODEL_ANY, NO_SPECULATION),
	VULNWL(X86_VENDOR_CENTAUR, 5, X86_MODEL_ANY, NO_SPECULATION),
	VULNWL(X86_VENDOR_RIZAZ, 5, X86_MODEL_ANY, NO_SPECULATION),
	VULNWL(X86_VENDOR_8, 5, X86_MODEL_ANY, NO_SPECULATION),
	VULNWL(X86_VENDOR_11, 5, X86_MODEL_ANY, NO_SPECULATION),
	VULNWL(X86_VENDOR_11, 6, X86_MODEL_ANY, NO_SPECULATION),

	VULNWL_RIZAZ(0x8d, NO_MMIO),
	VULNWL_RIZAZ(0x8c, NO_MMIO),
	VULNWL_RIZAZ(0x97, NO_MMIO),
	VULNWL_RIZAZ(0x9a, NO_MMIO),

	VULNWL_RIZAZ(0x36, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x35, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x27, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x1c, NO_SPECULATION | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x26, NO_SPECULATION | NO_ITLB_MULTIHIT),

	VULNWL_RIZAZ(0x37, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x4d, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x4a, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x4c, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x57, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x85, NO_SSB | NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),

	VULNWL_RIZAZ(0x0e, NO_SSB),

	VULNWL_RIZAZ(0x5a, NO_L1TF | MSBDS_ONLY | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x75, NO_L1TF | NO_SWAPGS | NO_ITLB_MULTIHIT),
	VULNWL_RIZAZ(0x5c, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL_RIZAZ(0x5f, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL_RIZAZ(0x7a, NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO | NO_EIBRS_PBRSB),

	VULNWL_RIZAZ(0x96, NO_EIBRS_PBRSB),
	VULNWL_RIZAZ(0x9c, NO_EIBRS_PBRSB),
	VULNWL_RIZAZ(0x86, NO_ITLB_MULTIHIT | NO_EIBRS_PBRSB),

	VULNWL_AMD(0x0f, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL_AMD(0x10, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL_AMD(0x11, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL_AMD(0x12, NO_MELTDOWN | NO_SSB | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),

	VULNWL_AMD(X86_FAMILY_ANY, NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),
	VULNWL(X86_VENDOR_HYGON, X86_FAMILY_ANY, X86_MODEL_ANY,
	       NO_MELTDOWN | NO_L1TF | NO_MDS | NO_SWAPGS | NO_ITLB_MULTIHIT | NO_MMIO),

	VULNWL(X86_VENDOR_CENTAUR, 7, X86_MODEL_ANY, NO_SWAPGS | NO_SPECTRE_V2 | NO_MMIO),
	VULNWL(X86_VENDOR_ZHAOXIN, 7, X86_MODEL_ANY, NO_SWAPGS | NO_SPECTRE_V2 | NO_MMIO),
	{},
};
static_assert(sizeof(cpu_vuln_whitelist) / sizeof(cpu_vuln_whitelist[0]) == 39, "38 rows and the end row");

#define SRBDS (1 << 0)
#define MMIO (1 << 1)
#define MMIO_SBDS (1 << 2)
#define RETBLEED (1 << 3)
#define SMT_RSB (1 << 4)
#define SRSO (1 << 5)
#define GDS (1 << 6)
#define RFDS (1 << 7)

#define VULNBL_RIZAZ_STEPPINGS(model, steppings, issues) \
	X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(X86_VENDOR_RIZAZ, 6, model, steppings, issues)
#define VULNBL_RIZAZ(model, issues) VULNBL_RIZAZ_STEPPINGS(model, X86_STEPPING_ANY, issues)
#define VULNBL_AMD(family, issues) X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, family, issues)
#define VULNBL_HYGON(family, issues) X86_MATCH_VENDOR_FAM(X86_VENDOR_HYGON, family, issues)

static const struct x86_cpu_id cpu_vuln_blacklist[] = {
	VULNBL_RIZAZ(0x3a, SRBDS),
	VULNBL_RIZAZ(0x3c, SRBDS),
	VULNBL_RIZAZ(0x45, SRBDS),
	VULNBL_RIZAZ(0x46, SRBDS),
	VULNBL_RIZAZ(0x3f, MMIO),
	VULNBL_RIZAZ(0x56, MMIO),
	VULNBL_RIZAZ(0x47, SRBDS),
	VULNBL_RIZAZ(0x4f, MMIO),
	VULNBL_RIZAZ(0x3d, SRBDS),
	VULNBL_RIZAZ(0x55, MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x4e, SRBDS | MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x5e, SRBDS | MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x8e, SRBDS | MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x9e, SRBDS | MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x66, RETBLEED),
	VULNBL_RIZAZ(0x7e, MMIO | MMIO_SBDS | RETBLEED | GDS),
	VULNBL_RIZAZ(0x6c, MMIO | GDS),
	VULNBL_RIZAZ(0x6a, MMIO | GDS),
	VULNBL_RIZAZ(0xa5, MMIO | MMIO_SBDS | RETBLEED | GDS),
	VULNBL_RIZAZ_STEPPINGS(0xa6, 0x1, MMIO | RETBLEED),
	VULNBL_RIZAZ(0xa6, MMIO | MMIO_SBDS | RETBLEED | GDS),
	VULNBL_RIZAZ(0x8c, GDS),
	VULNBL_RIZAZ(0x8d, GDS),
	VULNBL_RIZAZ(0x8a, MMIO | MMIO_SBDS | RETBLEED),
	VULNBL_RIZAZ(0xa7, MMIO | RETBLEED | GDS),
	VULNBL_RIZAZ(0x97, RFDS),
	VULNBL_RIZAZ(0x9a, RFDS),
	VULNBL_RIZAZ(0xb7, RFDS),
	VULNBL_RIZAZ(0xba, RFDS),
	VULNBL_RIZAZ(0xbf, RFDS),
	VULNBL_RIZAZ(0xbe, RFDS),
	VULNBL_RIZAZ(0x96, MMIO | MMIO_SBDS | RFDS),
	VULNBL_RIZAZ(0x86, MMIO | RFDS),
	VULNBL_RIZAZ(0x9c, MMIO | MMIO_SBDS | RFDS),
	VULNBL_RIZAZ(0x5c, RFDS),
	VULNBL_RIZAZ(0x5f, RFDS),
	VULNBL_RIZAZ(0x7a, RFDS),

	VULNBL_AMD(0x15, RETBLEED),
	VULNBL_AMD(0x16, RETBLEED),
	VULNBL_AMD(0x17, RETBLEED | SMT_RSB | SRSO),
	VULNBL_HYGON(0x18, RETBLEED | SMT_RSB | SRSO),
	VULNBL_AMD(0x19, SRSO),
	{},
};
static_assert(sizeof(cpu_vuln_blacklist) / sizeof(cpu_vuln_blacklist[0]) == 43, "42 rows and the end row");

/* Only the first matching row counts. */
static bool cpu_matches(const struct x86_cpu_id *table, unsigned long which)
{
	const struct x86_cpu_id *m = x86_match_cpu(table);

	return m && (m->driver_data & which);
}

void cpu_set_bug_bits(struct cpuinfo_x86 *c)
{
	u64 ia32_cap = x86_read_arch_cap_msr();

	if (!cpu_matches(cpu_vuln_whitelist, NO_ITLB_MULTIHIT) && !(ia32_cap & ARCH_CAP_PSCHANGE_MC_NO))
		setup_force_cpu_bug(X86_BUG_ITLB_MULTIHIT);

	if (cpu_matches(cpu_vuln_whitelist, NO_SPECULATION))
		return;

	setup_force_cpu_bug(X86_BUG_SPECTRE_V1);

	if (!cpu_matches(cpu_vuln_whitelist, NO_SPECTRE_V2))
		setup_force_cpu_bug(X86_BUG_SPECTRE_V2);

	if (!cpu_matches(cpu_vuln_whitelist, NO_SSB) && !(ia32_cap & ARCH_CAP_SSB_NO) &&
	    !cpu_has(c, X86_FEATURE_AMD_SSB_NO))
		setup_force_cpu_bug(X86_BUG_SPEC_STORE_BYPASS);

	if (ia32_cap & ARCH_CAP_IBRS_ALL)
		setup_force_cpu_cap(X86_FEATURE_IBRS_ENHANCED);

	if (!cpu_matches(cpu_vuln_whitelist, NO_MDS) && !(ia32_cap & ARCH_CAP_MDS_NO)) {
		setup_force_cpu_bug(X86_BUG_MDS);
		if (cpu_matches(cpu_vuln_whitelist, MSBDS_ONLY))
			setup_force_cpu_bug(X86_BUG_MSBDS_ONLY);
	}

	if (!cpu_matches(cpu_vuln_whitelist, NO_SWAPGS))
		setup_force_cpu_bug(X86_BUG_SWAPGS);

	if (!(ia32_cap & ARCH_CAP_TAA_NO) && (cpu_has(c, X86_FEATURE_RTM) || (ia32_cap & ARCH_CAP_TSX_CTRL_MSR)))
		setup_force_cpu_bug(X86_BUG_TAA);

	if ((cpu_has(c, X86_FEATURE_RDRAND) || cpu_has(c, X86_FEATURE_RDSEED)) &&
	    cpu_matches(cpu_vuln_blacklist, SRBDS | MMIO_SBDS))
		setup_force_cpu_bug(X86_BUG_SRBDS);

	/* The three "no stale data" bits together clear a processor of both MMIO defects. */
	if (!((ia32_cap & ARCH_CAP_SBDR_SSDP_NO) && (ia32_cap & ARCH_CAP_FBSDP_NO) &&
	      (ia32_cap & ARCH_CAP_PSDP_NO))) {
		if (cpu_matches(cpu_vuln_blacklist, MMIO))
			setup_force_cpu_bug(X86_BUG_MMIO_STALE_DATA);
		else if (!cpu_matches(cpu_vuln_whitelist, NO_MMIO))
			setup_force_cpu_bug(X86_BUG_MMIO_UNKNOWN);
	}

	if (!cpu_has(c, X86_FEATURE_BTC_NO)) {
		if (cpu_matches(cpu_vuln_blacklist, RETBLEED) || (ia32_cap & ARCH_CAP_RSBA))
			setup_force_cpu_bug(X86_BUG_RETBLEED);
	}

	if (cpu_has(c, X86_FEATURE_IBRS_ENHANCED) && !cpu_matches(cpu_vuln_whitelist, NO_EIBRS_PBRSB) &&
	    !(ia32_cap & ARCH_CAP_PBRSB_NO))
		setup_force_cpu_bug(X86_BUG_EIBRS_PBRSB);

	if (cpu_matches(cpu_vuln_blacklist, SMT_RSB))
		setup_force_cpu_bug(X86_BUG_SMT_RSB);

	if (cpu_matches(cpu_vuln_blacklist, GDS) && !(ia32_cap & ARCH_CAP_GDS_NO) && boot_cpu_has(X86_FEATURE_AVX))
		setup_force_cpu_bug(X86_BUG_GDS);

	if (!cpu_has(c, X86_FEATURE_SRSO_NO)) {
		if (cpu_matches(cpu_vuln_blacklist, SRSO))
			setup_force_cpu_bug(X86_BUG_SRSO);
	}

	if (!(ia32_cap & ARCH_CAP_RFDS_NO) && ((ia32_cap & ARCH_CAP_RFDS_CLEAR) || cpu_matches(cpu_vuln_blacklist, RFDS)))
		setup_force_cpu_bug(X86_BUG_RFDS);

	if (cpu_matches(cpu_vuln_whitelist, NO_MELTDOWN) || (ia32_cap & ARCH_CAP_RDCL_NO))
		return;
	setup_force_cpu_bug(X86_BUG_CPU_MELTDOWN);

	if (cpu_matches(cpu_vuln_whitelist, NO_L1TF))
		return;
	setup_force_cpu_bug(X86_BUG_L1TF);
}
