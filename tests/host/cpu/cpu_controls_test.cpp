/*
 * Processor controls over fake records and registers: TSX control, the
 * feature-control MSR, the RDRAND self-check, PCONFIG targets, counter
 * reservation, split-lock set-up, and the layout of the randomised kernel
 * regions.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <random>
#include <string>
#include <vector>

#include <asm/cpufeature.h>
#include <asm/feat_ctl.h>
#include <asm/kaslr.h>
#include <asm/msr-index.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/split_lock.h>
#include <asm/tsx.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "fake_cpu.h"

using namespace fake_cpu;
extern u64 test_arch_cap;
void parse_early_options(char *cmdline);

/* The rest of the fake hardware. */
namespace {
std::vector<unsigned long> rdrand_values;
size_t rdrand_next;
bool rdrand_fails, tboot;
std::vector<std::array<u32, 4>> pconfig_leaves;
} // namespace

bool rdrand_sample(unsigned long *v)
{
	if (rdrand_fails)
		return false;
	*v = rdrand_values[rdrand_next++ % rdrand_values.size()];
	return true;
}

void pconfig_cpuid(u32 leaf, u32 subleaf, u32 regs[4])
{
	std::array<u32, 4> r = subleaf < pconfig_leaves.size() ? pconfig_leaves[subleaf] : std::array<u32, 4>{};

	for (int i = 0; i < 4; i++)
		regs[i] = r[i];
}

bool tboot_enabled(void)
{
	return tboot;
}

/* The trap side is kernel-only; set-up only registers it. */
int splitlock_cpu_offline(unsigned int cpu)
{
	return 0;
}

namespace {

#define MSR_IA32_FEAT_CTL 0x3a

class cpu_controls : public ::testing::Test {
protected:
	std::string log;

	void SetUp() override
	{
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		memset(cpu_caps_set, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
		memset(cpu_caps_cleared, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
		test_arch_cap = 0;
		msrs.clear();
		msr_locked_bits.clear();
		msr_faults.clear();
		rdrand_values.clear();
		rdrand_next = 0;
		rdrand_fails = tboot = false;
		pconfig_leaves.clear();
		(void)strscpy(boot_command_line, "", COMMAND_LINE_SIZE);
		sld_state = sld_off;
		cpu_model_supports_sld = false;
		msr_test_ctrl_cache = 0;
		memset(&bld_ratelimit, 0, sizeof(bld_ratelimit));
		(void)vatok_host::take_log();
	}

	void set(std::initializer_list<unsigned int> bits)
	{
		for (unsigned int b : bits)
			set_cpu_cap(&boot_cpu_data, b);
	}
};

TEST_F(cpu_controls, tsx_option_values)
{
	struct row {
		const char *cmdline;
		bool taa;
		enum tsx_ctrl_states state;
		bool invalid;
	} rows[] = {
		{ "", true, TSX_CTRL_DISABLE, false },
		{ "", false, TSX_CTRL_ENABLE, false },
		{ "tsx=on", true, TSX_CTRL_ENABLE, false },
		{ "tsx=auto", false, TSX_CTRL_ENABLE, false },
		{ "tsx=off", false, TSX_CTRL_DISABLE, false },
		/* Seven letters starting with "off": cut to four and refused. */
		{ "tsx=offnope", false, TSX_CTRL_DISABLE, true },
		{ "tsx=of", false, TSX_CTRL_DISABLE, true },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		SetUp();
		set({ X86_FEATURE_RTM, X86_FEATURE_HLE });
		if (r.taa)
			set({ X86_BUG_TAA });
		test_arch_cap = ARCH_CAP_TSX_CTRL_MSR;
		msrs[MSR_IA32_TSX_CTRL] = TSX_CTRL_RTM_DISABLE; /* left by an earlier kernel */
		(void)strscpy(boot_command_line, r.cmdline, COMMAND_LINE_SIZE);
		tsx_init();
		log = vatok_host::take_log();
		EXPECT_EQ(tsx_ctrl_state, r.state);
		EXPECT_EQ(log.find("tsx: invalid option, defaulting to off") != std::string::npos, r.invalid) << log;
		bool on = r.state == TSX_CTRL_ENABLE;
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_RTM), on);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_HLE), on);
		EXPECT_EQ(msrs[MSR_IA32_TSX_CTRL], on ? 0 : TSX_CTRL_RTM_DISABLE | TSX_CTRL_CPUID_CLEAR);
		EXPECT_TRUE(x86_test_cap(cpu_caps_set, X86_FEATURE_MSR_TSX_CTRL));
	}
}

TEST_F(cpu_controls, tsx_without_control_msr_or_with_always_abort)
{
	set({ X86_FEATURE_RTM, X86_FEATURE_HLE });
	tsx_init();
	EXPECT_EQ(tsx_ctrl_state, TSX_CTRL_NOT_SUPPORTED);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_RTM));

	SetUp();
	set({ X86_FEATURE_RTM, X86_FEATURE_HLE, X86_FEATURE_RTM_ALWAYS_ABORT, X86_FEATURE_TSX_FORCE_ABORT });
	(void)strscpy(boot_command_line, "tsx=on", COMMAND_LINE_SIZE);
	tsx_init();
	EXPECT_EQ(tsx_ctrl_state, TSX_CTRL_RTM_ALWAYS_ABORT);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_RTM));
	EXPECT_EQ(msrs[MSR_TSX_FORCE_ABORT], TSX_CTRL_CPUID_CLEAR);
}

/* The boot processor leaves development mode like every other processor. */
TEST_F(cpu_controls, tsx_development_mode_is_left_on_the_boot_processor_too)
{
	set({ X86_BUG_TAA, X86_FEATURE_SRBDS_CTRL, X86_FEATURE_RTM, X86_FEATURE_HLE });
	test_arch_cap = ARCH_CAP_TSX_CTRL_MSR;
	msrs[MSR_IA32_MCU_OPT_CTRL] = RTM_ALLOW | RNGDS_MITG_DIS;
	tsx_init();
	EXPECT_EQ(msrs[MSR_IA32_MCU_OPT_CTRL], RNGDS_MITG_DIS);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_RTM_ALWAYS_ABORT));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_RTM));

	/* A secondary processor coming up in development mode is brought out of it the same way. */
	msrs[MSR_IA32_MCU_OPT_CTRL] = RTM_ALLOW;
	tsx_ap_init();
	EXPECT_EQ(msrs[MSR_IA32_MCU_OPT_CTRL], 0u);
}

TEST_F(cpu_controls, feature_control)
{
	struct cpuinfo_x86 c = {};
	const u64 vmx_outside = 1 << 2;

	/* Unlocked: locked with VMX and SGX as usable, whatever the firmware left. */
	set_cpu_cap(&c, X86_FEATURE_VMX);
	set_cpu_cap(&c, X86_FEATURE_SGX);
	set_cpu_cap(&c, X86_FEATURE_SGX_LC);
	msrs[MSR_IA32_FEAT_CTL] = 0x2;
	init_ia32_feat_ctl(&c);
	EXPECT_EQ(msrs[MSR_IA32_FEAT_CTL], 0x60005u);
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_SGX) && cpu_has(&c, X86_FEATURE_SGX_LC));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_MSR_IA32_FEAT_CTL));

	/* Locked without launch control: SGX for guests only. */
	c = {};
	set_cpu_cap(&c, X86_FEATURE_VMX);
	set_cpu_cap(&c, X86_FEATURE_SGX);
	set_cpu_cap(&c, X86_FEATURE_SGX_LC);
	msrs[MSR_IA32_FEAT_CTL] = 0x40005;
	init_ia32_feat_ctl(&c);
	log = vatok_host::take_log();
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_SGX));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_SGX_LC));
	EXPECT_TRUE(cpu_has(&c, X86_FEATURE_VMX));
	EXPECT_NE(log.find("x86/cpu: SGX Launch Control is locked. Support SGX virtualization only."), std::string::npos)
		<< log;
	EXPECT_EQ(msrs[MSR_IA32_FEAT_CTL], 0x40005u);

	/* Locked with VMX off: VMX goes, once-only message. */
	c = {};
	set_cpu_cap(&c, X86_FEATURE_VMX);
	msrs[MSR_IA32_FEAT_CTL] = 0x1;
	init_ia32_feat_ctl(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_VMX));
	EXPECT_NE(vatok_host::take_log().find("x86/cpu: VMX (outside TXT) disabled by BIOS"), std::string::npos);

	/* A faulting MSR takes VMX and SGX away silently. */
	c = {};
	set_cpu_cap(&c, X86_FEATURE_VMX);
	set_cpu_cap(&c, X86_FEATURE_SGX);
	msr_faults.insert(MSR_IA32_FEAT_CTL);
	init_ia32_feat_ctl(&c);
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_VMX) || cpu_has(&c, X86_FEATURE_SGX));
	EXPECT_FALSE(cpu_has(&c, X86_FEATURE_MSR_IA32_FEAT_CTL));
	(void)vmx_outside;
}

TEST_F(cpu_controls, vmx_capability_words)
{
	struct cpuinfo_x86 c = {};

	set_cpu_cap(&c, X86_FEATURE_VMX);
	msrs[MSR_IA32_FEAT_CTL] = 0x5;
	msrs[0x482] = (u64)(1u << 21) << 32;		      /* TPR shadow */
	msrs[0x48b] = (u64)((1u << 0) | (1u << 1) | (1u << 5)) << 32; /* APIC accesses, EPT, VPID */
	msrs[0x481] = (u64)((1u << 5) | (1u << 7)) << 32;	      /* virtual NMIs, posted interrupts */
	msrs[0x48c] = (1ULL << 21) | (1ULL << 32);		      /* EPT A/D, INVVPID */
	init_ia32_feat_ctl(&c);
	EXPECT_EQ(c.vmx_capability[MISC_FEATURES], (1u << 5) | (1u << 7) | (1u << 16) | (1u << 18) | (1u << 24));
	for (unsigned int b : { X86_FEATURE_TPR_SHADOW, X86_FEATURE_FLEXPRIORITY, X86_FEATURE_VNMI, X86_FEATURE_EPT,
				X86_FEATURE_EPT_AD, X86_FEATURE_VPID })
		EXPECT_TRUE(cpu_has(&c, b)) << b;
}

TEST_F(cpu_controls, rdrand_self_check)
{
	struct cpuinfo_x86 c = {};
	const struct {
		std::vector<unsigned long> values;
		bool fails, kept;
	} rows[] = {
		{ { 1, 2, 3, 4, 5, 6, 7, 8 }, false, true },
		{ { 42 }, false, false },		   /* stuck */
		{ { 1, 2, 1, 2, 2, 2, 2, 2 }, false, false }, /* four changes */
		{ { 1 }, true, false },			   /* never succeeds */
	};
	for (const auto &r : rows) {
		SetUp();
		c = {};
		set_cpu_cap(&c, X86_FEATURE_RDRAND);
		set_cpu_cap(&c, X86_FEATURE_RDSEED);
		rdrand_values = r.values;
		rdrand_fails = r.fails;
		x86_init_rdrand(&c);
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_RDRAND), r.kept);
		EXPECT_EQ(cpu_has(&c, X86_FEATURE_RDSEED), r.kept);
		EXPECT_EQ(vatok_host::take_log().find("RDRAND is not reliable on this platform; disabling.") !=
				  std::string::npos,
			  !r.kept);
	}
}

TEST_F(cpu_controls, pconfig_targets)
{
	set({ X86_FEATURE_PCONFIG });
	pconfig_leaves = { { 1, 1, 0, 70 }, { 0, 5, 5, 5 } };
	rizaz_pconfig_init();
	EXPECT_TRUE(pconfig_target_supported(0));
	EXPECT_TRUE(pconfig_target_supported(1));
	EXPECT_FALSE(pconfig_target_supported(5));
	vatok_host::reset_warnings();
	EXPECT_FALSE(pconfig_target_supported(70));
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

TEST_F(cpu_controls, counter_reservation)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	EXPECT_EQ(reserve_perfctr_nmi(0xc0010201), 1);
	EXPECT_EQ(reserve_perfctr_nmi(0xc0010004), 0); /* the same bit 0 */
	release_perfctr_nmi(0xc0010004);
	EXPECT_EQ(reserve_perfctr_nmi(0xc0010004), 1);
	release_perfctr_nmi(0xc0010004);

	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	boot_cpu_data.x86 = 6;
	/* Bit 66 is the last managed one; 67 is always granted. */
	EXPECT_EQ(reserve_evntsel_nmi(0x186 + 66), 1);
	EXPECT_EQ(reserve_evntsel_nmi(0x186 + 66), 0);
	EXPECT_EQ(reserve_evntsel_nmi(0x186 + 67), 1);
	EXPECT_EQ(reserve_evntsel_nmi(0x186 + 67), 1);
	release_evntsel_nmi(0x186 + 66);
}

TEST_F(cpu_controls, split_lock_detect_values)
{
	struct row {
		const char *value;
		enum split_lock_detect_state state;
		int burst, interval;
	} rows[] = {
		{ nullptr, sld_warn, 0, 0 },
		{ "off", sld_off, 0, 0 },
		{ "fatal", sld_fatal, 0, 0 },
		{ "warnx", sld_warn, 0, 0 },
		{ "ratelimit:0", sld_warn, 0, 0 },
		{ "ratelimit:1001", sld_warn, 0, 0 },
		{ "ratelimit:1000", sld_ratelimit, 1000, 250 },
		{ "ratelimit:1", sld_ratelimit, 1, 250 },
		{ "ratelimit:", sld_ratelimit, 0, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.value ? r.value : "(none)");
		SetUp();
		boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 0x6a;
		std::string cl = r.value ? std::string("split_lock_detect=") + r.value : "";
		(void)strscpy(boot_command_line, cl.c_str(), COMMAND_LINE_SIZE);
		msrs[MSR_TEST_CTRL] = 0x5;
		sld_setup(&boot_cpu_data);
		EXPECT_EQ(sld_state, r.state);
		EXPECT_EQ(bld_ratelimit.burst, r.burst);
		EXPECT_EQ(bld_ratelimit.interval, r.interval);
		EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT));
		EXPECT_EQ(msr_test_ctrl_cache, 0x5u);
		EXPECT_EQ(msrs[MSR_TEST_CTRL], 0x5u);

		split_lock_init();
		EXPECT_EQ(!!(msrs[MSR_TEST_CTRL] & MSR_TEST_CTRL_SPLIT_LOCK_DETECT),
			  r.state == sld_warn || r.state == sld_fatal);
	}
}

TEST_F(cpu_controls, split_lock_detection_needs_a_working_msr_and_no_hypervisor)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x6a;
	msr_locked_bits[MSR_TEST_CTRL] = MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	sld_setup(&boot_cpu_data);
	EXPECT_NE(vatok_host::take_log().find("x86/split lock detection: MSR access failed: Disabled"),
		  std::string::npos);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT));
	EXPECT_EQ(sld_state, sld_off);

	/* In a guest #AC is never used, but bus-lock detection still is. */
	SetUp();
	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x6a;
	set({ X86_FEATURE_HYPERVISOR, X86_FEATURE_BUS_LOCK_DETECT });
	sld_setup(&boot_cpu_data);
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_SPLIT_LOCK_DETECT));
	EXPECT_EQ(sld_state, sld_warn);
	EXPECT_NE(vatok_host::take_log().find("#DB: warning on user-space bus_locks"), std::string::npos);
	bus_lock_init();
	EXPECT_EQ(msrs[MSR_IA32_DEBUGCTLMSR], DEBUGCTLMSR_BUS_LOCK_DETECT);
}

/* Region layouts ----------------------------------------------------------- */

u64 draw_max(void *)
{
	return ~0ULL;
}

u64 draw_mt(void *ctx)
{
	return (*static_cast<std::mt19937_64 *>(ctx))();
}

void check_layout(const unsigned long size_tb[3], const unsigned long base[3])
{
	const unsigned long gb = 1UL << 30;

	ASSERT_GE(base[0], KASLR_AREA_START);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(base[i] % gb, 0u) << i;
		if (i)
			ASSERT_GT(base[i], base[i - 1] + (size_tb[i - 1] << TB_SHIFT) - 1) << i;
	}
	ASSERT_LE(base[2] + (size_tb[2] << TB_SHIFT), KASLR_AREA_END);
}

TEST(kaslr_regions, sizes_follow_ram)
{
	unsigned long s[3];

	kaslr_region_sizes(2ULL << 40, s);
	EXPECT_EQ(s[0], 12u);
	kaslr_region_sizes(60ULL << 40, s);
	EXPECT_EQ(s[0], 64u);
	kaslr_region_sizes(1ULL << 30, s);
	EXPECT_EQ(s[0], 11u);
	EXPECT_EQ(s[1], 32u);
	EXPECT_EQ(s[2], 1u);
}

/* The largest draws end exactly below the CPU entry area, not past it. */
TEST(kaslr_regions, largest_draws_stay_below_the_entry_area)
{
	for (u64 ram : { 1ULL << 30, 2ULL << 40, 60ULL << 40 }) {
		unsigned long s[3], b[3];

		kaslr_region_sizes(ram, s);
		kaslr_place_regions(s, draw_max, nullptr, b);
		check_layout(s, b);
	}
}

TEST(kaslr_regions, many_seeds_aligned_ordered_and_inside)
{
	std::mt19937_64 rng(56);

	for (int i = 0; i < 100000; i++) {
		unsigned long s[3], b[3];

		kaslr_region_sizes((u64)(rng() % (80ULL << 40)), s);
		kaslr_place_regions(s, draw_mt, &rng, b);
		check_layout(s, b);
		if (HasFatalFailure())
			return;
	}
}

} // namespace

/* Page-table isolation ----------------------------------------------------- */

#include <asm/pti.h>
#include <vatok/cpuhotplug.h>

pteval_t __supported_pte_mask = ~0ULL;

namespace {

TEST_F(cpu_controls, pti_decision)
{
	struct row {
		const char *cmdline;
		bool meltdown;
		bool on;
		enum pti_mode mode;
		const char *message;
	} rows[] = {
		{ "", true, true, PTI_AUTO, nullptr },
		{ "", false, false, PTI_AUTO, nullptr },
		{ "pti=off", true, false, PTI_FORCE_OFF, "disabled on command line." },
		{ "pti=off", false, false, PTI_FORCE_OFF, nullptr },
		{ "nopti", true, false, PTI_FORCE_OFF, "disabled on command line." },
		{ "mitigations=off", true, false, PTI_FORCE_OFF, "disabled on command line." },
		{ "pti=on", false, true, PTI_FORCE_ON, "force enabled on command line." },
		{ "pti=on nopti", false, true, PTI_FORCE_ON, "force enabled on command line." },
		{ "pti=auto nopti", true, true, PTI_AUTO, nullptr },
		/* Anything else is ignored: the decision falls to the rest. */
		{ "pti=offx", true, true, PTI_AUTO, nullptr },
		{ "pti=of nopti", true, false, PTI_FORCE_OFF, "disabled on command line." },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		SetUp();
		if (r.meltdown)
			set({ X86_BUG_CPU_MELTDOWN });
		(void)strscpy(boot_command_line, r.cmdline, COMMAND_LINE_SIZE);
		char copy[COMMAND_LINE_SIZE];
		(void)strscpy(copy, r.cmdline, sizeof(copy));
		mitigations_parse_cmdline((char *)"auto");
		parse_early_options(copy);
		pti_check_boottime_disable();
		log = vatok_host::take_log();
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_PTI), r.on);
		EXPECT_EQ(pti_mode, r.mode);
		if (r.message)
			EXPECT_NE(log.find(std::string("Kernel/User page tables isolation: ") + r.message), std::string::npos)
				<< log;
		else
			EXPECT_EQ(log.find("Kernel/User page tables isolation"), std::string::npos) << log;
	}
	mitigations_parse_cmdline((char *)"auto");
}

TEST(pti, user_entries_go_to_both_tables_and_lose_execute_in_the_kernel_view)
{
	alignas(8192) static pgd_t pair[1024];
	const pgdval_t user = 0x1000 | _PAGE_PRESENT | _PAGE_USER | 0x2;
	const pgdval_t kern = 0x2000 | _PAGE_PRESENT | 0x2;

	memset(pair, 0, sizeof(pair));
	EXPECT_EQ(__pti_set_user_pgtbl(&pair[3], pgd_t{ user }).pgd, user | _PAGE_NX);
	EXPECT_EQ(pair[512 + 3].pgd, user);
	/* A kernel-space user-half entry without the user bit keeps execute. */
	EXPECT_EQ(__pti_set_user_pgtbl(&pair[4], pgd_t{ kern }).pgd, kern);
	EXPECT_EQ(pair[512 + 4].pgd, kern);
	/* The kernel half is never copied. */
	EXPECT_EQ(__pti_set_user_pgtbl(&pair[256], pgd_t{ user }).pgd, user);
	EXPECT_EQ(pair[512 + 256].pgd, 0u);
	/* Without NX support nothing is added. */
	__supported_pte_mask = ~_PAGE_NX;
	EXPECT_EQ(__pti_set_user_pgtbl(&pair[5], pgd_t{ user }).pgd, user);
	__supported_pte_mask = ~0ULL;
}

} // namespace

/* CPU entry area slots ----------------------------------------------------- */

#include <asm/cea.h>
#include <vatok/cpumask.h>
#include <vatok_host/percpu.h>

namespace {

TEST(cpu_entry_area, slots_in_order_or_unique_when_randomised)
{
	unsigned int cpu;

	/* Whatever processor count an earlier test left behind. */
	vatok_host::set_cpus(4);
	init_cea_offsets(false);
	EXPECT_EQ(get_cpu_entry_area(3), 0xfffffe0000001000UL + 3 * 0x3b000UL);

	for (int round = 0; round < 50; round++) {
		std::set<unsigned int> seen;

		init_cea_offsets(true);
		for_each_possible_cpu(cpu) {
			EXPECT_TRUE(seen.insert(per_cpu(_cea_offset, cpu)).second) << cpu;
			EXPECT_LE(get_cpu_entry_area(cpu) + CEA_SLOT_SIZE, CPU_ENTRY_AREA_END);
		}
	}
}

} // namespace
