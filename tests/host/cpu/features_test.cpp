/*
 * Processor features without a processor: the dependency closure of
 * feature clearing, the forced masks, the CPUID-level filter, the defect
 * tables over (vendor, family, model, stepping) with the processor's own
 * "not affected" bits, signature decoding and the early command-line
 * scanners.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <asm/cmdline.h>
#include <asm/cpu.h>
#include <asm/cpu_device_id.h>
#include <asm/msr-index.h>
#include <asm/processor.h>
#include <vatok/string.h>

/* What the kernel's identification code provides, controlled by the tests. */
struct cpuinfo_x86 boot_cpu_data;
/* Shared with the other processor tests of this binary. */
u64 test_arch_cap;
u64 x86_read_arch_cap_msr(void)
{
	return test_arch_cap;
}

namespace {

void reset_caps()
{
	memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
	memset(cpu_caps_set, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
	memset(cpu_caps_cleared, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
	test_arch_cap = 0;
}

void set_all(struct cpuinfo_x86 *c)
{
	for (int i = 0; i < NCAPINTS; i++)
		c->x86_capability[i] = ~0u;
}

const unsigned int sse_avx_family[] = {
	X86_FEATURE_CMOV,	   X86_FEATURE_MMX,	   X86_FEATURE_MMXEXT,	   X86_FEATURE_FXSR_OPT,
	X86_FEATURE_SSE,	   X86_FEATURE_SSE2,	   X86_FEATURE_XSAVE,	   X86_FEATURE_PNI,
	X86_FEATURE_SSSE3,	   X86_FEATURE_SSE4_1,	   X86_FEATURE_SSE4_2,	   X86_FEATURE_AES,
	X86_FEATURE_SHA_NI,	   X86_FEATURE_AVX,	   X86_FEATURE_AVX2,	   X86_FEATURE_FMA,
	X86_FEATURE_AVX512F,	   X86_FEATURE_AVX512VL,   X86_FEATURE_AVX512_FP16, X86_FEATURE_VAES,
	X86_FEATURE_XSAVES,	   X86_FEATURE_XSAVEC,	   X86_FEATURE_XGETBV1,	   X86_FEATURE_XFD,
	X86_FEATURE_AMX_TILE,	   X86_FEATURE_PKU,	   X86_FEATURE_MPX,	   X86_FEATURE_ENQCMD,
};

TEST(cpu_features, clearing_fxsr_clears_every_sse_avx_and_xsave_feature)
{
	struct cpuinfo_x86 c = {};

	reset_caps();
	set_all(&c);
	clear_cpu_cap(&c, X86_FEATURE_FXSR);
	for (unsigned int f : sse_avx_family)
		EXPECT_FALSE(cpu_has(&c, f)) << "feature " << f / 32 << ":" << f % 32;
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_FXSR));
	/* Unrelated features and the other records stay. */
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_FPU));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_PCID));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_CQM_LLC));
	EXPECT_EQ(cpu_caps_cleared[0], 0u);
}

TEST(cpu_features, clearing_fpu_for_everyone_reaches_the_mask_and_the_boot_record)
{
	reset_caps();
	set_all(&boot_cpu_data);
	setup_clear_cpu_cap(X86_FEATURE_FPU);
	for (unsigned int f : sse_avx_family) {
		EXPECT_FALSE(boot_cpu_has(f));
		EXPECT_TRUE(x86_test_cap(cpu_caps_cleared, f));
	}
	EXPECT_TRUE(x86_test_cap(cpu_caps_cleared, X86_FEATURE_FPU));
	EXPECT_TRUE(x86_test_cap(cpu_caps_cleared, X86_FEATURE_FXSR));

	/* A record rebuilt later loses them again; forced-on bits win over nothing else. */
	struct cpuinfo_x86 c = {};
	set_all(&c);
	x86_set_cap(cpu_caps_set, X86_FEATURE_ALWAYS);
	apply_forced_caps(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_AVX2));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_ALWAYS));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_PCID));
}

TEST(cpu_features, dependency_rows_after_their_dependant_still_close)
{
	/* xfd depends on xsaves and xgetbv1; amx_tile on xfd: a chain across passes. */
	struct cpuinfo_x86 c = {};

	reset_caps();
	set_all(&c);
	clear_cpu_cap(&c, X86_FEATURE_XGETBV1);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_XFD));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_AMX_TILE));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_XSAVES));

	set_all(&c);
	clear_cpu_cap(&c, X86_FEATURE_SGX);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_SGX_LC));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_SGX1));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_SGX2));
}

TEST(cpu_features, out_of_range_feature_is_refused)
{
	struct cpuinfo_x86 c = {};

	reset_caps();
	set_all(&c);
	c.x86_capability[NCAPINTS] = c.x86_capability[NCAPINTS + 1] = ~0u;
	clear_cpu_cap(&c, X86_NR_CAPS);
	clear_cpu_cap(&c, 0xffffffffu);
	for (int i = 0; i < NCAPINTS + NBUGINTS; i++)
		EXPECT_EQ(c.x86_capability[i], ~0u);
	/* The last defect bit is inside the range. */
	clear_cpu_cap(&c, X86_NR_CAPS - 1);
	EXPECT_EQ(c.x86_capability[NCAPINTS + 1], 0x7fffffffu);
}

TEST(cpu_features, features_without_their_cpuid_level_are_dropped)
{
	struct cpuinfo_x86 c = {};

	reset_caps();
	set_cpu_cap(&c, X86_FEATURE_MONITOR);
	set_cpu_cap(&c, X86_FEATURE_DCA);
	set_cpu_cap(&c, X86_FEATURE_XSAVE);
	set_cpu_cap(&c, X86_FEATURE_AVX);
	c.cpuid_level = 4;
	filter_cpuid_features(&c, true);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_MONITOR));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_DCA));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_XSAVE));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_AVX)) << "dependants go with it";

	c = {};
	set_cpu_cap(&c, X86_FEATURE_MONITOR);
	set_cpu_cap(&c, X86_FEATURE_DCA);
	set_cpu_cap(&c, X86_FEATURE_XSAVE);
	c.cpuid_level = 0xd;
	filter_cpuid_features(&c, false);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_MONITOR));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_DCA));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_XSAVE));
}

TEST(cpu_features, printed_names)
{
	EXPECT_STREQ(x86_cap_flags[X86_FEATURE_PCID], "pcid");
	EXPECT_STREQ(x86_cap_flags[X86_FEATURE_3DNOW], "3dnow");
	EXPECT_STREQ(x86_cap_flags[X86_FEATURE_IBRS_ENHANCED], "ibrs_enhanced");
	EXPECT_EQ(x86_cap_flags[X86_FEATURE_ALWAYS], nullptr);
	EXPECT_STREQ(x86_bug_flags[X86_BUG_L1TF - NCAPINTS * 32], "l1tf");
	EXPECT_STREQ(x86_bug_flags[X86_BUG_RFDS - NCAPINTS * 32], "rfds");
	int named = 0;
	for (int i = 0; i < NCAPINTS * 32; i++)
		named += x86_cap_flags[i] != nullptr;
	EXPECT_EQ(named, 279);
}

/* Defect detection ------------------------------------------------------ */

struct defect_case {
	const char *what;
	u8 vendor, family, model, stepping;
	std::vector<unsigned int> features;
	u64 arch_cap;
	std::vector<unsigned int> expect;
	std::vector<unsigned int> expect_not;
};

const defect_case defect_cases[] = {
	{ "stepping 0 of 0xa6 matches its own row first: no MMIO_SBDS, no GDS",
	  X86_VENDOR_RIZAZ, 6, 0xa6, 0, { X86_FEATURE_RDRAND, X86_FEATURE_AVX }, 0,
	  { X86_BUG_MMIO_STALE_DATA, X86_BUG_RETBLEED },
	  { X86_BUG_SRBDS, X86_BUG_GDS } },
	{ "other steppings of 0xa6 get both",
	  X86_VENDOR_RIZAZ, 6, 0xa6, 1, { X86_FEATURE_RDRAND, X86_FEATURE_AVX }, 0,
	  { X86_BUG_MMIO_STALE_DATA, X86_BUG_RETBLEED, X86_BUG_SRBDS, X86_BUG_GDS }, {} },
	{ "AMD family 0x10: its own row white-lists SSB",
	  X86_VENDOR_AMD, 0x10, 2, 0, {}, 0,
	  { X86_BUG_SPECTRE_V1, X86_BUG_SPECTRE_V2 },
	  { X86_BUG_SPEC_STORE_BYPASS, X86_BUG_CPU_MELTDOWN, X86_BUG_L1TF, X86_BUG_MDS, X86_BUG_ITLB_MULTIHIT } },
	{ "AMD family 0x17: SSB, retbleed, SMT RSB, SRSO",
	  X86_VENDOR_AMD, 0x17, 0x31, 0, {}, 0,
	  { X86_BUG_SPEC_STORE_BYPASS, X86_BUG_RETBLEED, X86_BUG_SMT_RSB, X86_BUG_SRSO },
	  { X86_BUG_CPU_MELTDOWN, X86_BUG_MMIO_UNKNOWN } },
	{ "AMD family 0x17 that says SSB_NO, BTC_NO and SRSO_NO",
	  X86_VENDOR_AMD, 0x17, 0x31, 0, { X86_FEATURE_AMD_SSB_NO, X86_FEATURE_BTC_NO, X86_FEATURE_SRSO_NO }, 0,
	  { X86_BUG_SMT_RSB }, { X86_BUG_SPEC_STORE_BYPASS, X86_BUG_RETBLEED, X86_BUG_SRSO } },
	{ "no speculation: only itlb_multihit can come",
	  X86_VENDOR_RIZAZ, 5, 2, 0, { X86_FEATURE_RTM }, 0,
	  { X86_BUG_ITLB_MULTIHIT },
	  { X86_BUG_SPECTRE_V1, X86_BUG_SPECTRE_V2, X86_BUG_TAA, X86_BUG_CPU_MELTDOWN, X86_BUG_L1TF } },
	{ "three no-stale-data bits clear both MMIO defects on a black-listed part",
	  X86_VENDOR_RIZAZ, 6, 0x55, 0, {}, ARCH_CAP_SBDR_SSDP_NO | ARCH_CAP_FBSDP_NO | ARCH_CAP_PSDP_NO,
	  { X86_BUG_RETBLEED }, { X86_BUG_MMIO_STALE_DATA, X86_BUG_MMIO_UNKNOWN } },
	{ "two of the three are not enough",
	  X86_VENDOR_RIZAZ, 6, 0x55, 0, {}, ARCH_CAP_SBDR_SSDP_NO | ARCH_CAP_FBSDP_NO,
	  { X86_BUG_MMIO_STALE_DATA }, { X86_BUG_MMIO_UNKNOWN } },
	{ "RFDS_CLEAR from a hypervisor on a part not black-listed",
	  X86_VENDOR_RIZAZ, 6, 0x9e, 0xa, {}, ARCH_CAP_RFDS_CLEAR, { X86_BUG_RFDS }, {} },
	{ "RFDS_NO wins over the black list",
	  X86_VENDOR_RIZAZ, 6, 0x97, 2, {}, ARCH_CAP_RFDS_NO, {}, { X86_BUG_RFDS } },
	{ "a guest without avx on a GDS part",
	  X86_VENDOR_RIZAZ, 6, 0x55, 4, {}, 0, { X86_BUG_RETBLEED }, { X86_BUG_GDS } },
	{ "RDCL_NO and MDS_NO and an eIBRS part without PBRSB_NO",
	  X86_VENDOR_RIZAZ, 6, 0x8f, 8, {}, ARCH_CAP_RDCL_NO | ARCH_CAP_MDS_NO | ARCH_CAP_IBRS_ALL,
	  { X86_BUG_EIBRS_PBRSB, X86_BUG_SPECTRE_V2, X86_BUG_MMIO_UNKNOWN, X86_BUG_SWAPGS },
	  { X86_BUG_CPU_MELTDOWN, X86_BUG_L1TF, X86_BUG_MDS } },
	{ "MSBDS-only Atom", X86_VENDOR_RIZAZ, 6, 0x4d, 8, {}, 0,
	  { X86_BUG_MDS, X86_BUG_MSBDS_ONLY, X86_BUG_CPU_MELTDOWN, X86_BUG_MMIO_UNKNOWN },
	  { X86_BUG_SPEC_STORE_BYPASS, X86_BUG_L1TF, X86_BUG_SWAPGS, X86_BUG_ITLB_MULTIHIT } },
	{ "TAA needs rtm or the TSX control MSR", X86_VENDOR_RIZAZ, 6, 0x9e, 0xa, {}, ARCH_CAP_TSX_CTRL_MSR,
	  { X86_BUG_TAA }, {} },
	{ "vendor 11 family 6 is white-listed", 11, 6, 0x1, 0, {}, 0,
	  { X86_BUG_ITLB_MULTIHIT }, { X86_BUG_SPECTRE_V1 } },
};

TEST(cpu_defects, tables_and_reported_bits)
{
	for (const defect_case &t : defect_cases) {
		SCOPED_TRACE(t.what);
		reset_caps();
		boot_cpu_data.x86_vendor = t.vendor;
		boot_cpu_data.x86 = t.family;
		boot_cpu_data.x86_model = t.model;
		boot_cpu_data.x86_stepping = t.stepping;
		for (unsigned int f : t.features)
			set_cpu_cap(&boot_cpu_data, f);
		test_arch_cap = t.arch_cap;

		cpu_set_bug_bits(&boot_cpu_data);

		for (unsigned int b : t.expect) {
			EXPECT_TRUE(boot_cpu_has_bug(b)) << "missing defect " << x86_bug_flags[b - NCAPINTS * 32];
			EXPECT_TRUE(x86_test_cap(cpu_caps_set, b)) << "defects are forced for every processor";
		}
		for (unsigned int b : t.expect_not)
			EXPECT_FALSE(boot_cpu_has_bug(b)) << "unexpected defect " << x86_bug_flags[b - NCAPINTS * 32];
	}
}

TEST(cpu_defects, ibrs_all_forces_enhanced_ibrs)
{
	reset_caps();
	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x7a;
	test_arch_cap = ARCH_CAP_IBRS_ALL;
	cpu_set_bug_bits(&boot_cpu_data);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_IBRS_ENHANCED));
	EXPECT_TRUE(x86_test_cap(cpu_caps_set, X86_FEATURE_IBRS_ENHANCED));
	/* Model 0x7a is white-listed against the post-barrier RSB defect. */
	EXPECT_FALSE(boot_cpu_has_bug(X86_BUG_EIBRS_PBRSB));
}

TEST(cpu_match, wildcards_steppings_features_and_the_end_row)
{
	static const struct x86_cpu_id table[] = {
		X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(X86_VENDOR_RIZAZ, 6, 0x55, 0x0010, 1),
		X86_MATCH_FEATURE(X86_FEATURE_AVX, 2),
		X86_MATCH_VENDOR_FAM(X86_VENDOR_AMD, 0x17, 3),
		{},
		X86_MATCH_VENDOR_FAM(X86_VENDOR_ANY, 0, 4),
	};

	reset_caps();
	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x55;
	boot_cpu_data.x86_stepping = 4;
	ASSERT_NE(x86_match_cpu(table), nullptr);
	EXPECT_EQ(x86_match_cpu(table)->driver_data, 1u);
	boot_cpu_data.x86_stepping = 3;
	EXPECT_EQ(x86_match_cpu(table), nullptr) << "nothing after the end row counts";
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_AVX);
	EXPECT_EQ(x86_match_cpu(table)->driver_data, 2u);
	reset_caps();
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	boot_cpu_data.x86 = 0x17;
	EXPECT_EQ(x86_match_cpu(table)->driver_data, 3u);
	boot_cpu_data.x86_stepping = 200;
	EXPECT_EQ(x86_match_cpu(table)->driver_data, 3u);

	static const struct x86_cpu_desc desc[] = {
		{ 6, X86_VENDOR_RIZAZ, 0x55, 4, 0x200003c },
		{},
	};
	reset_caps();
	boot_cpu_data = { .x86 = 6, .x86_vendor = X86_VENDOR_RIZAZ, .x86_model = 0x55, .x86_stepping = 4 };
	boot_cpu_data.microcode = 0x200003c;
	EXPECT_TRUE(x86_cpu_has_min_microcode_rev(desc));
	boot_cpu_data.microcode = 0x200003b;
	EXPECT_FALSE(x86_cpu_has_min_microcode_rev(desc));
	boot_cpu_data.x86_stepping = 5;
	EXPECT_FALSE(x86_cpu_has_min_microcode_rev(desc));
}

/* Small helpers ----------------------------------------------------------- */

TEST(cpu_signature, family_model_stepping)
{
	struct {
		unsigned int sig, family, model, stepping;
	} cases[] = {
		{ 0x00a00f11, 0x19, 0x01, 1 },	/* extended family 0x0a on base 0xf */
		{ 0x000906ea, 6, 0x9e, 0xa },	/* extended model on family 6 */
		{ 0x0ff90652, 6, 0x95, 2 },	/* extended family ignored below 0xf */
		{ 0x00090543, 5, 0x4, 3 },	/* extended model ignored on family 5 */
		{ 0x00800f12, 0x17, 0x01, 2 },
	};
	for (auto &t : cases) {
		EXPECT_EQ(x86_family(t.sig), t.family) << std::hex << t.sig;
		EXPECT_EQ(x86_model(t.sig), t.model) << std::hex << t.sig;
		EXPECT_EQ(x86_stepping(t.sig), t.stepping) << std::hex << t.sig;
	}
}

TEST(cpu_signature, num_digits)
{
	EXPECT_EQ(num_digits(0), 1);
	EXPECT_EQ(num_digits(9), 1);
	EXPECT_EQ(num_digits(10), 2);
	EXPECT_EQ(num_digits(-1), 2);
	EXPECT_EQ(num_digits(-45), 3);
	EXPECT_EQ(num_digits(2147483647), 10);
	EXPECT_EQ(num_digits(-2147483647 - 1), 11);
}

TEST(early_cmdline, whole_words)
{
	EXPECT_EQ(cmdline_find_option_bool("quiet nopti", "nopti"), 7);
	EXPECT_EQ(cmdline_find_option_bool("nopti", "nopti"), 1);
	EXPECT_EQ(cmdline_find_option_bool("nopti=on", "nopti"), 0);
	EXPECT_EQ(cmdline_find_option_bool("xnopti", "nopti"), 0);
	EXPECT_EQ(cmdline_find_option_bool("noptix nopti\tx", "nopti"), 8);
	EXPECT_EQ(cmdline_find_option_bool("a b", ""), 0);
	EXPECT_EQ(cmdline_find_option_bool(nullptr, "nopti"), -1);
	EXPECT_EQ(cmdline_find_option_bool("nopt", "nopti"), 0);
	/* A word that breaks off at white space mid-match does not hide the next one. */
	EXPECT_EQ(cmdline_find_option_bool("nopt nopti", "nopti"), 6);
}

TEST(early_cmdline, values)
{
	char buf[16];

	EXPECT_EQ(cmdline_find_option("tsx=on quiet tsx=off", "tsx", buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "off");
	EXPECT_EQ(cmdline_find_option("mitigations=auto", "mitigations", buf, 3), 4);
	EXPECT_STREQ(buf, "au");
	EXPECT_EQ(cmdline_find_option("tsx quiet", "tsx", buf, sizeof(buf)), -1);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(cmdline_find_option("a=b=c", "a=b", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "c");
	EXPECT_EQ(cmdline_find_option("tsx=", "tsx", buf, sizeof(buf)), 0);
	EXPECT_EQ(cmdline_find_option("ts tsx=on", "tsx", buf, sizeof(buf)), 2);
	EXPECT_STREQ(buf, "on");
	EXPECT_EQ(cmdline_find_option(nullptr, "tsx", buf, sizeof(buf)), -1);
	EXPECT_EQ(cmdline_find_option("clearcpuid=1,2", "clearcpuid", buf, 0), 3);

	/* An unterminated line is read no further than its 2048th byte. */
	std::vector<char> line(3000, 'x');
	memcpy(line.data() + 2040, " tsx=abcdefgh", 13);
	EXPECT_EQ(cmdline_find_option(line.data(), "tsx", buf, sizeof(buf)), 3);
	EXPECT_STREQ(buf, "abc");
	std::vector<char> longword(3000, 'y');
	EXPECT_EQ(cmdline_find_option_bool(longword.data(), "yy"), 0);
}

} // namespace
