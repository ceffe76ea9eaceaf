/*
 * Mitigation selection over fake processor records: the boot options, the
 * capability and defect bits and the capability MSR go in; the recorded
 * states, the forced bits, the log lines and the status lines come out.
 * The hardware (MSRs, SMT, the BPF switch, tasks) is a table here.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <asm/cpufeature.h>
#include <asm/e820.h>
#include <asm/msr-index.h>
#include <asm/hypervisor.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/vulnerabilities.h>
#include <vatok/cpuhotplug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#include "fake_cpu.h"

extern u64 test_arch_cap;
extern enum x86_hypervisor_type x86_hyper_type;
void parse_early_options(char *cmdline);

/* The hardware, faked (shared with the other processor tests through fake_cpu.h). */
namespace fake_cpu {
std::map<u32, u64> msrs;
std::map<u32, u64> msr_locked_bits;
std::set<u32> msr_faults;
bool smt_active, unpriv_bpf, vmx_enabled, brtype_microcode;
int amd_ssb_disables, stibp_all_updates, ctrl_updates_current;
fake_task *current_task;
} // namespace fake_cpu
using namespace fake_cpu;

extern "C" {
char __x86_return_thunk[1], retbleed_return_thunk[1], srso_return_thunk[1], srso_alias_return_thunk[1];
}
enum x86_hypervisor_type x86_hyper_type;

u64 spec_msr_read(u32 msr)
{
	return msrs[msr];
}
void spec_msr_write(u32 msr, u64 val)
{
	u64 locked = msr_locked_bits[msr];

	msrs[msr] = (val & ~locked) | (msrs[msr] & locked);
}
int spec_msr_read_safe(u32 msr, u64 *val)
{
	if (msr_faults.count(msr))
		return -EIO;
	*val = msrs[msr];
	return 0;
}
int spec_msr_write_safe(u32 msr, u64 val)
{
	if (msr_faults.count(msr))
		return -EIO;
	spec_msr_write(msr, val);
	return 0;
}
bool spec_smt_active(void)
{
	return smt_active;
}
void spec_update_stibp_all(void)
{
	stibp_all_updates++;
	update_stibp_msr(nullptr);
}
bool spec_unpriv_bpf_allowed(void)
{
	return unpriv_bpf;
}
bool spec_vmx_enabled_here(void)
{
	return vmx_enabled;
}
bool cpu_has_ibpb_brtype_microcode(void)
{
	return brtype_microcode;
}
void x86_amd_ssb_disable(void)
{
	amd_ssb_disables++;
}
unsigned long *spec_task_atomic_flags(struct task_struct *task)
{
	return &reinterpret_cast<fake_task *>(task)->atomic_flags;
}
unsigned long *spec_task_ti_flags(struct task_struct *task)
{
	return &reinterpret_cast<fake_task *>(task)->ti_flags;
}
bool spec_task_is_current(struct task_struct *task)
{
	return reinterpret_cast<fake_task *>(task) == current_task;
}
void speculation_ctrl_update_current(void)
{
	ctrl_updates_current++;
}

namespace {

struct cpu_record {
	u8 vendor = X86_VENDOR_RIZAZ;
	u8 family = 6;
	u8 model = 0x55;
	std::vector<unsigned int> bits;
	u64 arch_cap = 0;
};

class bugs : public ::testing::Test {
protected:
	std::string log;

	void SetUp() override { reset(); }

	static void reset()
	{
		memset(&boot_cpu_data, 0, sizeof(boot_cpu_data));
		memset(cpu_caps_set, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
		memset(cpu_caps_cleared, 0, sizeof(u32) * (NCAPINTS + NBUGINTS));
		test_arch_cap = 0;
		msrs.clear();
		msr_locked_bits.clear();
		msr_faults.clear();
		smt_active = unpriv_bpf = vmx_enabled = brtype_microcode = false;
		amd_ssb_disables = stibp_all_updates = ctrl_updates_current = 0;
		current_task = nullptr;
		x86_hyper_type = X86_HYPER_NATIVE;
		e820_table->nr_entries = 0;
		cpu_smt_control = CPU_SMT_ENABLED;
		mitigations_parse_cmdline((char *)"auto");

		x86_spec_ctrl_base = 0;
		this_cpu_write(x86_spec_ctrl_current, 0);
		x86_pred_cmd = PRED_CMD_IBPB;
		x86_return_thunk = __x86_return_thunk;
		performance_over_security = 0;
		spectre_v1_mitigation = SPECTRE_V1_MITIGATION_AUTO;
		spectre_v2_enabled = SPECTRE_V2_NONE;
		spectre_v2_cmd = SPECTRE_V2_CMD_NONE;
		retbleed_cmd = RETBLEED_CMD_AUTO;
		retbleed_nosmt = false;
		retbleed_mitigation = RETBLEED_MITIGATION_NONE;
		spectre_v2_user_stibp = spectre_v2_user_ibpb = SPECTRE_V2_USER_NONE;
		srso_cmd = SRSO_CMD_SAFE_RET;
		srso_mitigation = SRSO_MITIGATION_NONE;
		spectre_v2_bad_module = false;
		ssb_mode = SPEC_STORE_BYPASS_NONE;
		l1tf_mitigation = L1TF_MITIGATION_FLUSH;
		l1tf_vmx_mitigation = VMENTER_L1D_FLUSH_AUTO;
		itlb_multihit_kvm_mitigation = false;
		mds_mitigation = MDS_MITIGATION_FULL;
		taa_mitigation = TAA_MITIGATION_VERW;
		mmio_mitigation = MMIO_MITIGATION_VERW;
		mds_nosmt = taa_nosmt = mmio_nosmt = false;
		rfds_mitigation = RFDS_MITIGATION_VERW;
		srbds_mitigation = SRBDS_MITIGATION_FULL;
		srbds_off = false;
		l1d_flush_mitigation = L1D_FLUSH_OFF;
		gds_mitigation = GDS_MITIGATION_FULL;
		for (struct static_key_false *k : { &switch_mm_cond_ibpb, &switch_mm_always_ibpb, &switch_to_cond_stibp,
						    &mds_idle_clear, &mmio_stale_data_clear, &switch_mm_cond_l1d_flush })
			static_branch_disable(k);
		(void)vatok_host::take_log();
	}

	/* Boot on the given record with the given command line; the log of the selection. */
	std::string boot(const cpu_record &r, const char *cmdline)
	{
		boot_cpu_data.x86_vendor = r.vendor;
		boot_cpu_data.x86 = r.family;
		boot_cpu_data.x86_model = r.model;
		boot_cpu_data.x86_cache_bits = 46;
		for (unsigned int b : r.bits)
			set_cpu_cap(&boot_cpu_data, b);
		test_arch_cap = r.arch_cap;
		(void)strscpy(boot_command_line, cmdline, COMMAND_LINE_SIZE);
		char copy[COMMAND_LINE_SIZE];
		(void)strscpy(copy, cmdline, sizeof(copy));
		parse_early_options(copy);
		cpu_select_mitigations();
		log = vatok_host::take_log();
		return log;
	}

	bool logged(const std::string &s) const { return log.find(s) != std::string::npos; }

	static std::string show(enum vulnerability v)
	{
		char buf[4096];
		ssize_t n = cpu_show_common(v, buf);

		EXPECT_EQ((size_t)n, strlen(buf));
		return buf;
	}
};

TEST_F(bugs, spectre_v2_options)
{
	struct row {
		const char *cmdline;
		std::vector<unsigned int> bits;
		u8 vendor;
		enum spectre_v2_mitigation mode;
		std::vector<std::string> lines;
		std::vector<std::string> absent;
	};
	const std::vector<unsigned int> affected = { X86_BUG_SPECTRE_V2 };
	const std::vector<unsigned int> lfence = { X86_BUG_SPECTRE_V2, X86_FEATURE_LFENCE_RDTSC };
	const std::vector<unsigned int> retbleed_ibrs = { X86_BUG_SPECTRE_V2, X86_BUG_RETBLEED, X86_FEATURE_IBRS };
	const row rows[] = {
		{ "", {}, X86_VENDOR_RIZAZ, SPECTRE_V2_NONE, {}, { "Spectre V2", "RSB" } },
		{ "spectre_v2=on", {}, X86_VENDOR_RIZAZ, SPECTRE_V2_RETPOLINE,
		  { "Spectre V2 : on selected on command line.", "Filling RSB on context switch" }, {} },
		{ "spectre_v2=on", { X86_FEATURE_IBRS_ENHANCED }, X86_VENDOR_RIZAZ, SPECTRE_V2_EIBRS,
		  { "Mitigation: Enhanced IBRS" }, {} },
		{ "spectre_v2=retpoline", affected, X86_VENDOR_AMD, SPECTRE_V2_RETPOLINE,
		  { "Spectre V2 : retpoline selected on command line.", "Mitigation: Retpolines" }, {} },
		{ "spectre_v2=retpoline,amd", lfence, X86_VENDOR_AMD, SPECTRE_V2_LFENCE,
		  { "retpoline,amd selected on command line.", "WARNING: LFENCE mitigation is not recommended" }, {} },
		{ "spectre_v2=retpoline,lfence", lfence, X86_VENDOR_AMD, SPECTRE_V2_LFENCE,
		  { "retpoline,lfence selected on command line.", "WARNING: LFENCE mitigation is not recommended" },
		  {} },
		{ "spectre_v2=retpoline,amd", affected, X86_VENDOR_AMD, SPECTRE_V2_RETPOLINE,
		  { "retpoline,amd selected, but CPU doesn't have a serializing LFENCE. Switching to AUTO select" },
		  {} },
		{ "spectre_v2=retpolin", affected, X86_VENDOR_AMD, SPECTRE_V2_RETPOLINE,
		  { "Spectre V2 : unknown option (retpolin). Switching to AUTO select" }, { "selected on command" } },
		{ "spectre_v2=eibrs", affected, X86_VENDOR_RIZAZ, SPECTRE_V2_RETPOLINE,
		  { "eibrs selected but CPU doesn't have eIBRS. Switching to AUTO select" }, {} },
		{ "spectre_v2=ibrs", { X86_BUG_SPECTRE_V2, X86_FEATURE_IBRS }, X86_VENDOR_AMD, SPECTRE_V2_RETPOLINE,
		  { "ibrs selected but not Rizaz CPU. Switching to AUTO select" }, {} },
		{ "spectre_v2=ibrs", affected, X86_VENDOR_RIZAZ, SPECTRE_V2_RETPOLINE,
		  { "ibrs selected but CPU doesn't have IBRS. Switching to AUTO select" }, {} },
		{ "pos=1", retbleed_ibrs, X86_VENDOR_RIZAZ, SPECTRE_V2_RETPOLINE,
		  { "IBRS supported, but not enabled. The system is vulnerable to RETBleed attacks! (pos=1)" }, {} },
		{ "pos=1 spectre_v2=on", retbleed_ibrs, X86_VENDOR_RIZAZ, SPECTRE_V2_IBRS, { "Mitigation: IBRS" },
		  { "pos=" } },
		{ "", retbleed_ibrs, X86_VENDOR_RIZAZ, SPECTRE_V2_IBRS, { "Spectre V2 : Mitigation: IBRS" }, {} },
		{ "retbleed=off", retbleed_ibrs, X86_VENDOR_RIZAZ, SPECTRE_V2_RETPOLINE, { "Mitigation: Retpolines" },
		  {} },
		{ "nospectre_v2", affected, X86_VENDOR_RIZAZ, SPECTRE_V2_NONE, {}, { "Spectre V2 : Mitigation" } },
	};

	for (const row &r : rows) {
		SCOPED_TRACE(r.cmdline);
		reset();
		cpu_record rec;
		rec.vendor = r.vendor;
		rec.bits = r.bits;
		boot(rec, r.cmdline);
		EXPECT_EQ(spectre_v2_enabled, r.mode) << log;
		for (const std::string &l : r.lines)
			EXPECT_TRUE(logged(l)) << l << "\n" << log;
		for (const std::string &l : r.absent)
			EXPECT_FALSE(logged(l)) << l << "\n" << log;
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_RSB_CTXSW), r.mode != SPECTRE_V2_NONE);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_RETPOLINE),
			  r.mode == SPECTRE_V2_RETPOLINE || r.mode == SPECTRE_V2_LFENCE);
		EXPECT_EQ(boot_cpu_has(X86_FEATURE_RETPOLINE_LFENCE), r.mode == SPECTRE_V2_LFENCE);
		/* Forced bits reach every later processor. */
		EXPECT_EQ(x86_test_cap(cpu_caps_set, X86_FEATURE_RETPOLINE), boot_cpu_has(X86_FEATURE_RETPOLINE));
		/* Every IBRS mode, enhanced included, sets IBRS in the register. */
		EXPECT_EQ(!!(msrs[MSR_IA32_SPEC_CTRL] & SPEC_CTRL_IBRS), r.mode == SPECTRE_V2_IBRS || r.mode == SPECTRE_V2_EIBRS);
	}
}

TEST_F(bugs, selection_keeps_reserved_spec_ctrl_bits_and_drops_stale_controls)
{
	msrs[MSR_IA32_SPEC_CTRL] = 0x47 | 0x100;
	boot({ .bits = { X86_FEATURE_MSR_SPEC_CTRL } }, "");
	EXPECT_EQ(x86_spec_ctrl_base, 0x100u);
}

TEST_F(bugs, mitigations_off_reports_user_space_vulnerable_and_nothing_else)
{
	boot({ .bits = { X86_BUG_SPECTRE_V1, X86_BUG_SPECTRE_V2, X86_BUG_RETBLEED, X86_FEATURE_IBPB,
			 X86_BUG_SPEC_STORE_BYPASS, X86_FEATURE_SSBD } },
	     "mitigations=off");
	EXPECT_FALSE(logged("Spectre V1"));
	EXPECT_FALSE(logged("RETBleed"));
	EXPECT_EQ(spectre_v2_cmd, SPECTRE_V2_CMD_NONE);
	EXPECT_TRUE(logged("Spectre V2 : User space: Vulnerable")) << log;
	EXPECT_EQ(ssb_mode, SPEC_STORE_BYPASS_NONE);
	EXPECT_EQ(show(VULN_SPECTRE_V1),
		  "Vulnerable: __user pointer sanitization and usercopy barriers only; no swapgs barriers\n");
}

TEST_F(bugs, retbleed_choices)
{
	/* IBPB with nosmt on AMD without STIBP switches SMT off. */
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x17,
	       .bits = { X86_BUG_SPECTRE_V2, X86_BUG_RETBLEED, X86_FEATURE_IBPB } },
	     "retbleed=ibpb,nosmt");
	EXPECT_EQ(retbleed_mitigation, RETBLEED_MITIGATION_IBPB);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_ENTRY_IBPB));
	EXPECT_EQ(cpu_smt_control, CPU_SMT_DISABLED);
	EXPECT_TRUE(logged("RETBleed: Mitigation: IBPB")) << log;
	/* Firmware calls keep IBRS-free barriers out: IBPB is the RETBleed choice already. */
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_USE_IBPB_FW));

	/* Untrained return thunk on Rizaz warns, and eIBRS still wins. */
	reset();
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_BUG_RETBLEED, X86_FEATURE_IBRS_ENHANCED } }, "retbleed=bogus,unret");
	EXPECT_TRUE(logged("RETBleed: Ignoring unknown retbleed option (bogus).")) << log;
	EXPECT_TRUE(logged("BTB untrained return thunk mitigation is only effective on AMD/Hygon!"));
	EXPECT_EQ(retbleed_mitigation, RETBLEED_MITIGATION_EIBRS);
	EXPECT_TRUE(logged("RETBleed: Mitigation: Enhanced IBRS"));
	EXPECT_EQ(x86_return_thunk, (void *)retbleed_return_thunk);

	/* AMD automatic: untrained return with STIBP always-on for user space. */
	reset();
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x17,
	       .bits = { X86_BUG_SPECTRE_V2, X86_BUG_RETBLEED, X86_FEATURE_IBPB, X86_FEATURE_STIBP } },
	     "");
	EXPECT_EQ(retbleed_mitigation, RETBLEED_MITIGATION_UNRET);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_RETHUNK) && boot_cpu_has(X86_FEATURE_UNRET));
	EXPECT_EQ(spectre_v2_user_stibp, SPECTRE_V2_USER_STRICT_PREFERRED);
	EXPECT_TRUE(logged("Selecting STIBP always-on mode to complement retbleed mitigation")) << log;
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_USE_IBPB_FW));
	smt_active = true;
	EXPECT_EQ(show(VULN_RETBLEED), "Mitigation: untrained return thunk; SMT enabled with STIBP protection\n");
}

TEST_F(bugs, retbleed_option_without_value_is_refused)
{
	boot({}, "retbleed");
	EXPECT_TRUE(logged("Malformed early option 'retbleed'")) << log;
}

TEST_F(bugs, srso_by_family)
{
	const std::vector<unsigned int> bits = { X86_BUG_SRSO, X86_FEATURE_IBPB };

	boot({ .vendor = X86_VENDOR_AMD, .family = 0x19, .bits = bits }, "");
	EXPECT_EQ(x86_return_thunk, (void *)srso_alias_return_thunk);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SRSO_ALIAS));
	EXPECT_TRUE(logged("Speculative Return Stack Overflow: Mitigation: safe RET, no microcode")) << log;
	EXPECT_TRUE(logged("IBPB-extending microcode not applied!"));

	reset();
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x17, .bits = bits }, "");
	EXPECT_EQ(x86_return_thunk, (void *)srso_return_thunk);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SRSO));
	EXPECT_EQ(show(VULN_SPEC_RSTACK_OVERFLOW), "Mitigation: safe RET, no microcode\n");

	/* Microcode on an old family without SMT: not exposed, no line at all. */
	reset();
	brtype_microcode = true;
	cpu_smt_control = CPU_SMT_NOT_SUPPORTED;
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x17, .bits = bits }, "");
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_SRSO_NO));
	EXPECT_FALSE(logged("Speculative Return Stack Overflow")) << log;
	EXPECT_EQ(show(VULN_SPEC_RSTACK_OVERFLOW), "Mitigation: SMT disabled\n");

	/* Off: the lighter barrier when the processor has it. */
	reset();
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x19, .bits = { X86_BUG_SRSO, X86_FEATURE_SBPB } },
	     "spec_rstack_overflow=off");
	EXPECT_EQ(x86_pred_cmd, PRED_CMD_SBPB);
	EXPECT_EQ(x86_return_thunk, (void *)__x86_return_thunk);
}

TEST_F(bugs, buffer_clearing_members_update_each_other)
{
	cpu_record r = { .bits = { X86_BUG_MDS, X86_BUG_TAA, X86_BUG_MMIO_STALE_DATA, X86_FEATURE_RTM,
				   X86_FEATURE_MD_CLEAR } };
	boot(r, "mds=off tsx_async_abort=off");
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_CLEAR_CPU_BUF));
	EXPECT_EQ(mds_mitigation, MDS_MITIGATION_FULL);
	EXPECT_EQ(taa_mitigation, TAA_MITIGATION_VERW);
	EXPECT_TRUE(logged("MDS: Mitigation: Clear CPU buffers")) << log;
	EXPECT_TRUE(logged("TAA: Mitigation: Clear CPU buffers"));
	EXPECT_FALSE(static_key_enabled(&mmio_stale_data_clear));
	EXPECT_TRUE(static_key_enabled(&mds_idle_clear));

	/* TAA stays selected while MDS is on. */
	reset();
	boot({ .bits = { X86_BUG_MDS, X86_BUG_TAA, X86_FEATURE_RTM, X86_FEATURE_MD_CLEAR } }, "tsx_async_abort=off");
	EXPECT_EQ(taa_mitigation, TAA_MITIGATION_VERW);

	/* MDS_NO without the TSX control: microcode needed. */
	reset();
	boot({ .bits = { X86_BUG_TAA, X86_FEATURE_RTM, X86_FEATURE_MD_CLEAR }, .arch_cap = ARCH_CAP_MDS_NO }, "");
	EXPECT_EQ(taa_mitigation, TAA_MITIGATION_UCODE_NEEDED);
	EXPECT_EQ(show(VULN_TSX_ASYNC_ABORT), "Vulnerable: Clear CPU buffers attempted, no microcode; SMT disabled\n");

	/* Without RTM TSX is simply off, whatever the mitigations switch says. */
	reset();
	boot({ .bits = { X86_BUG_TAA } }, "mitigations=off");
	EXPECT_EQ(show(VULN_TSX_ASYNC_ABORT), "Mitigation: TSX disabled\n");

	/* MMIO alone: only the VM-entry clear. */
	reset();
	boot({ .bits = { X86_BUG_MMIO_STALE_DATA }, .arch_cap = ARCH_CAP_FB_CLEAR_BIT | ARCH_CAP_FBSDP_NO }, "");
	EXPECT_TRUE(static_key_enabled(&mmio_stale_data_clear));
	EXPECT_FALSE(static_key_enabled(&mds_idle_clear));
	EXPECT_EQ(mmio_mitigation, MMIO_MITIGATION_VERW);
}

TEST_F(bugs, option_values_for_absent_bugs_and_missing_values)
{
	boot({}, "l1d_flush mds=full,nosmt srbds=off");
	EXPECT_TRUE(logged("Malformed early option 'l1d_flush'")) << log;
	EXPECT_FALSE(mds_nosmt);
	EXPECT_FALSE(srbds_off);
}

TEST_F(bugs, gds_force_and_lock)
{
	boot({ .bits = { X86_BUG_GDS, X86_FEATURE_AVX } }, "gather_data_sampling=force");
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_AVX));
	EXPECT_TRUE(x86_test_cap(cpu_caps_cleared, X86_FEATURE_AVX));
	EXPECT_TRUE(logged("GDS: Microcode update needed! Disabling AVX as mitigation.")) << log;
	EXPECT_TRUE(logged("GDS: Mitigation: AVX disabled, no microcode"));

	reset();
	msrs[MSR_IA32_MCU_OPT_CTRL] = GDS_MITG_LOCKED;
	msr_locked_bits[MSR_IA32_MCU_OPT_CTRL] = GDS_MITG_DIS | GDS_MITG_LOCKED;
	boot({ .bits = { X86_BUG_GDS }, .arch_cap = ARCH_CAP_GDS_CTRL_BIT }, "gather_data_sampling=off");
	EXPECT_TRUE(logged("GDS: Mitigation locked. Disable failed.")) << log;
	EXPECT_EQ(gds_mitigation, GDS_MITIGATION_FULL_LOCKED);
	EXPECT_EQ(show(VULN_GDS), "Mitigation: Microcode (locked)\n");
	EXPECT_TRUE(gds_ucode_mitigated());

	reset();
	boot({ .bits = { X86_BUG_GDS }, .arch_cap = ARCH_CAP_GDS_CTRL_BIT }, "gather_data_sampling=off");
	EXPECT_EQ(msrs[MSR_IA32_MCU_OPT_CTRL] & GDS_MITG_DIS, GDS_MITG_DIS);
}

TEST_F(bugs, l1tf_half_physical_address_space)
{
	/* 36 cache bits: half is 32 GiB; RAM above it makes inversion ineffective. */
	boot_cpu_data.x86_cache_bits = 36;
	e820__range_add(0, 0x80000000, E820_TYPE_RAM);
	e820__range_add(0x800000000ULL, 0x40000000, E820_TYPE_RAM);
	cpu_record r = { .model = 0x55, .bits = { X86_BUG_L1TF } };
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x55;
	set_cpu_cap(&boot_cpu_data, X86_BUG_L1TF);
	(void)strscpy(boot_command_line, "", COMMAND_LINE_SIZE);
	cpu_select_mitigations();
	log = vatok_host::take_log();
	EXPECT_TRUE(logged("L1TF: System has more than MAX_PA/2 memory. L1TF mitigation not effective.")) << log;
	EXPECT_TRUE(logged("L1TF: You may make it effective by booting the kernel with mem=34359738368 parameter."));
	EXPECT_TRUE(logged("L1TF: However, doing so will make a part of your RAM unusable."));
	EXPECT_TRUE(logged("L1TF: Reading "));
	EXPECT_FALSE(boot_cpu_has(X86_FEATURE_L1TF_PTEINV));
	EXPECT_EQ(show(VULN_L1TF), "Vulnerable\n");
	(void)r;

	/* A model whose cache lines reach further: 44 bits, and the same RAM is fine. */
	reset();
	e820__range_add(0x800000000ULL, 0x40000000, E820_TYPE_RAM);
	boot_cpu_data.x86 = 6;
	boot_cpu_data.x86_model = 0x3a;
	boot_cpu_data.x86_cache_bits = 36;
	set_cpu_cap(&boot_cpu_data, X86_BUG_L1TF);
	cpu_select_mitigations();
	EXPECT_EQ(boot_cpu_data.x86_cache_bits, 44);
	EXPECT_TRUE(boot_cpu_has(X86_FEATURE_L1TF_PTEINV));
	EXPECT_EQ(show(VULN_L1TF), "Mitigation: PTE Inversion\n");
}

TEST_F(bugs, srbds_under_a_hypervisor_leaves_the_msr_alone)
{
	msrs[MSR_IA32_MCU_OPT_CTRL] = 0x1234;
	boot({ .bits = { X86_BUG_SRBDS, X86_FEATURE_HYPERVISOR, X86_FEATURE_SRBDS_CTRL, X86_FEATURE_RTM } }, "");
	EXPECT_EQ(show(VULN_SRBDS), "Unknown: Dependent on hypervisor status\n");
	EXPECT_EQ(msrs[MSR_IA32_MCU_OPT_CTRL], 0x1234u);
}

TEST_F(bugs, status_lines)
{
	for (int v = VULN_MELTDOWN; v <= VULN_REG_FILE_DATA_SAMPLING; v++)
		EXPECT_EQ(show((enum vulnerability)v), "Not affected\n") << v;

	set_cpu_cap(&boot_cpu_data, X86_BUG_MMIO_UNKNOWN);
	EXPECT_EQ(show(VULN_MMIO_STALE_DATA), "Unknown: No mitigations\n");

	/* Retpolines with conditional IBPB and STIBP, SMT on, no PBRSB. */
	reset();
	smt_active = true;
	boot({ .vendor = X86_VENDOR_AMD, .family = 0x17,
	       .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_IBPB, X86_FEATURE_STIBP } },
	     "");
	cpu_bugs_smt_update();
	EXPECT_EQ(show(VULN_SPECTRE_V2),
		  "Mitigation: Retpolines, IBPB: conditional, STIBP: conditional, RSB filling, PBRSB-eIBRS: Not affected\n");
	setup_force_cpu_cap(X86_FEATURE_USE_IBRS_FW);
	spectre_v2_bad_module = true;
	EXPECT_EQ(show(VULN_SPECTRE_V2), "Mitigation: Retpolines, IBPB: conditional, IBRS_FW, STIBP: conditional, "
					 "RSB filling, PBRSB-eIBRS: Not affected - vulnerable module loaded\n");

	/* eIBRS with unprivileged BPF allowed. */
	reset();
	unpriv_bpf = true;
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_IBRS_ENHANCED } }, "");
	EXPECT_TRUE(logged("Unprivileged eBPF is enabled with eIBRS on")) << log;
	EXPECT_EQ(show(VULN_SPECTRE_V2), "Vulnerable: eIBRS with unprivileged eBPF\n");

	/* eIBRS with PBRSB: the single-call sequence. */
	reset();
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_IBRS_ENHANCED, X86_BUG_EIBRS_PBRSB } }, "");
	EXPECT_EQ(show(VULN_SPECTRE_V2), "Mitigation: Enhanced IBRS, RSB filling, PBRSB-eIBRS: SW sequence\n");

	/* Meltdown and MDS variants. */
	reset();
	set_cpu_cap(&boot_cpu_data, X86_BUG_CPU_MELTDOWN);
	EXPECT_EQ(show(VULN_MELTDOWN), "Vulnerable\n");
	x86_hyper_type = X86_HYPER_XEN_PV;
	EXPECT_EQ(show(VULN_MELTDOWN), "Unknown (XEN PV detected, hypervisor mitigation required)\n");
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_PTI);
	EXPECT_EQ(show(VULN_MELTDOWN), "Mitigation: PTI\n");
	set_cpu_cap(&boot_cpu_data, X86_BUG_MDS);
	set_cpu_cap(&boot_cpu_data, X86_BUG_MSBDS_ONLY);
	smt_active = true;
	EXPECT_EQ(show(VULN_MDS), "Mitigation: Clear CPU buffers; SMT mitigated\n");
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_HYPERVISOR);
	EXPECT_EQ(show(VULN_MDS), "Mitigation: Clear CPU buffers; SMT Host state unknown\n");

	/* itlb_multihit follows VMX. */
	set_cpu_cap(&boot_cpu_data, X86_BUG_ITLB_MULTIHIT);
	EXPECT_EQ(show(VULN_ITLB_MULTIHIT), "KVM: Mitigation: VMX unsupported\n");
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_VMX);
	set_cpu_cap(&boot_cpu_data, X86_FEATURE_MSR_IA32_FEAT_CTL);
	EXPECT_EQ(show(VULN_ITLB_MULTIHIT), "KVM: Mitigation: VMX disabled\n");
	vmx_enabled = true;
	EXPECT_EQ(show(VULN_ITLB_MULTIHIT), "KVM: Vulnerable\n");
}

TEST_F(bugs, stibp_follows_smt_in_strict_mode)
{
	smt_active = true;
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_STIBP, X86_FEATURE_IBPB } }, "spectre_v2_user=on");
	EXPECT_EQ(spectre_v2_user_stibp, SPECTRE_V2_USER_STRICT);
	EXPECT_TRUE(static_key_enabled(&switch_mm_always_ibpb));
	EXPECT_FALSE(logged("spectre_v2_user=on forced on command line.")) << log;

	cpu_bugs_smt_update();
	EXPECT_TRUE(x86_spec_ctrl_base & SPEC_CTRL_STIBP);
	EXPECT_TRUE(vatok_host::take_log().find("STIBP always-on") != std::string::npos);

	smt_active = false;
	cpu_bugs_smt_update();
	EXPECT_FALSE(x86_spec_ctrl_base & SPEC_CTRL_STIBP);
	EXPECT_TRUE(vatok_host::take_log().find("Update user space SMT mitigation: STIBP off") != std::string::npos);
	/* A processor that had STIBP keeps it: the update only adds. */
	EXPECT_TRUE(spec_ctrl_current() & SPEC_CTRL_STIBP);
	EXPECT_EQ(stibp_all_updates, 2);
}

TEST_F(bugs, speculation_prctl)
{
	fake_task t = {}, self = {};
	auto *task = reinterpret_cast<struct task_struct *>(&t);
	auto *me = reinterpret_cast<struct task_struct *>(&self);
	current_task = &self;

	/* Store bypass disabled for everyone: no per-task control. */
	boot({ .bits = { X86_BUG_SPEC_STORE_BYPASS, X86_FEATURE_SSBD, X86_FEATURE_SPEC_CTRL_SSBD } },
	     "spec_store_bypass_disable=on");
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE), -ENXIO);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_STORE_BYPASS), (int)PR_SPEC_DISABLE);
	EXPECT_TRUE(msrs[MSR_IA32_SPEC_CTRL] & SPEC_CTRL_SSBD);

	/* Per task: force-disable sticks. */
	reset();
	current_task = &self;
	boot({ .bits = { X86_BUG_SPEC_STORE_BYPASS, X86_FEATURE_SSBD } }, "");
	EXPECT_EQ(ssb_mode, SPEC_STORE_BYPASS_PRCTL);
	struct {
		unsigned long which, ctrl;
		int ret, get;
	} steps[] = {
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE_NOEXEC, 0, (int)(PR_SPEC_PRCTL | PR_SPEC_DISABLE_NOEXEC) },
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_ENABLE, 0, (int)(PR_SPEC_PRCTL | PR_SPEC_ENABLE) },
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE, 0, (int)(PR_SPEC_PRCTL | PR_SPEC_DISABLE) },
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_FORCE_DISABLE, 0, (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE) },
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_ENABLE, -EPERM, (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE) },
		{ PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE_NOEXEC, -EPERM, (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE) },
		{ PR_SPEC_STORE_BYPASS, 3, -ERANGE, (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE) },
		{ 7, PR_SPEC_ENABLE, -ENODEV, -ENODEV },
	};
	for (auto &s : steps) {
		EXPECT_EQ(arch_prctl_spec_ctrl_set(task, s.which, s.ctrl), s.ret) << s.ctrl;
		EXPECT_EQ(arch_prctl_spec_ctrl_get(task, s.which), s.get) << s.ctrl;
	}
	EXPECT_TRUE(t.ti_flags & (1UL << TIF_SPEC_FORCE_UPDATE));
	EXPECT_EQ(ctrl_updates_current, 0);
	EXPECT_EQ(arch_prctl_spec_ctrl_set(me, PR_SPEC_STORE_BYPASS, PR_SPEC_DISABLE), 0);
	EXPECT_EQ(ctrl_updates_current, 1);

	/* Indirect branches: strict user protection needs no per-task flag. */
	reset();
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_STIBP, X86_FEATURE_IBPB } }, "spectre_v2_user=on");
	t = {};
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_INDIRECT_BRANCH, PR_SPEC_DISABLE), 0);
	EXPECT_EQ(t.atomic_flags, 0u);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_INDIRECT_BRANCH), (int)PR_SPEC_DISABLE);

	/* Conditional: the caller gets a barrier at once. */
	reset();
	current_task = &self;
	boot({ .bits = { X86_BUG_SPECTRE_V2, X86_FEATURE_STIBP, X86_FEATURE_IBPB } }, "");
	msrs.erase(MSR_IA32_PRED_CMD);
	EXPECT_EQ(arch_prctl_spec_ctrl_set(me, PR_SPEC_INDIRECT_BRANCH, PR_SPEC_FORCE_DISABLE), 0);
	EXPECT_EQ(msrs[MSR_IA32_PRED_CMD], PRED_CMD_IBPB);
	EXPECT_EQ(arch_prctl_spec_ctrl_set(me, PR_SPEC_INDIRECT_BRANCH, PR_SPEC_ENABLE), -EPERM);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(me, PR_SPEC_INDIRECT_BRANCH), (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE));

	/* Not affected: enable is a no-op, disable refused, get says not affected. */
	reset();
	boot({}, "");
	t = {};
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_INDIRECT_BRANCH, PR_SPEC_ENABLE), 0);
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_INDIRECT_BRANCH, PR_SPEC_DISABLE), -EPERM);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_INDIRECT_BRANCH), (int)PR_SPEC_NOT_AFFECTED);

	/* L1D flush needs the boot option. */
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_L1D_FLUSH, PR_SPEC_ENABLE), -EPERM);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_L1D_FLUSH), (int)PR_SPEC_FORCE_DISABLE);
	reset();
	boot({ .bits = { X86_FEATURE_FLUSH_L1D } }, "l1d_flush=on");
	EXPECT_TRUE(logged("L1D Flush : Conditional flush on switch_mm() enabled"));
	EXPECT_EQ(arch_prctl_spec_ctrl_set(task, PR_SPEC_L1D_FLUSH, PR_SPEC_ENABLE), 0);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_L1D_FLUSH), (int)(PR_SPEC_PRCTL | PR_SPEC_ENABLE));

	/* seccomp force-disables both where seccomp mode was chosen. */
	reset();
	boot({ .bits = { X86_BUG_SPEC_STORE_BYPASS, X86_FEATURE_SSBD, X86_BUG_SPECTRE_V2, X86_FEATURE_IBPB } },
	     "spec_store_bypass_disable=seccomp spectre_v2_user=seccomp");
	t = {};
	arch_seccomp_spec_mitigate(task);
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_STORE_BYPASS), (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE));
	EXPECT_EQ(arch_prctl_spec_ctrl_get(task, PR_SPEC_INDIRECT_BRANCH),
		  (int)(PR_SPEC_PRCTL | PR_SPEC_FORCE_DISABLE));
}

TEST_F(bugs, module_without_retpolines)
{
	EXPECT_TRUE(retpoline_module_ok(false));
	EXPECT_FALSE(spectre_v2_bad_module);
	boot({ .bits = { X86_BUG_SPECTRE_V2 } }, "");
	EXPECT_TRUE(retpoline_module_ok(true));
	EXPECT_FALSE(retpoline_module_ok(false));
	EXPECT_TRUE(spectre_v2_bad_module);
}

TEST_F(bugs, match_option_needs_the_whole_word)
{
	EXPECT_TRUE(match_option("retpoline", 9, "retpoline"));
	EXPECT_FALSE(match_option("retpolin", 8, "retpoline"));
	EXPECT_FALSE(match_option("retpoline,x", 11, "retpoline"));
}

} // namespace
