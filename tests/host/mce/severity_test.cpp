// Machine-check severity grading: the rule table for every vendor but AMD
// and Hygon, and the AMD decision list, over records built bit by bit.
#include <gtest/gtest.h>

#include <asm/mce.h>
#include <asm/processor.h>
#include <vatok/string.h>

extern int mce_host_error_context;
extern int mce_host_error_context_calls;

namespace {

constexpr u64 VAL = MCI_STATUS_VAL, OVER = MCI_STATUS_OVER, UC = MCI_STATUS_UC, EN = MCI_STATUS_EN,
	      MISCV = MCI_STATUS_MISCV, ADDRV = MCI_STATUS_ADDRV, PCC = MCI_STATUS_PCC, S = MCI_STATUS_S,
	      AR = MCI_STATUS_AR;
constexpr u64 RIPV = MCG_STATUS_RIPV, EIPV = MCG_STATUS_EIPV, MCIP = MCG_STATUS_MCIP;
constexpr u64 ALLMCG = RIPV | EIPV | MCIP;

class severity : public ::testing::Test {
protected:
	void SetUp() override
	{
		saved_cpu = boot_cpu_data;
		saved_cfg = mca_cfg;
		saved_flags = mce_flags;
		boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
		boot_cpu_data.x86 = 6;
		boot_cpu_data.x86_model = 0x55;
		boot_cpu_data.x86_stepping = 4;
		mca_cfg.ser = 1;
		mce_host_error_context = IN_KERNEL;
	}
	void TearDown() override
	{
		boot_cpu_data = saved_cpu;
		mca_cfg = saved_cfg;
		mce_flags = saved_flags;
		mce_host_error_context = IN_KERNEL;
	}

	int grade(u64 status, u64 mcg, bool excp, const char **msg = nullptr, int bank = 1, u8 cs = 0x10)
	{
		struct mce m;
		memset(&m, 0, sizeof(m));
		m.status = status;
		m.mcgstatus = mcg;
		m.bank = (u8)bank;
		m.cs = cs;
		return mce_severity(&m, nullptr, msg, excp);
	}

	struct cpuinfo_x86 saved_cpu;
	struct mca_config saved_cfg;
	struct mce_vendor_flags saved_flags;
};

TEST_F(severity, rule_table)
{
	struct {
		u64 status, mcg;
		bool excp, ser;
		int ctx;
		int sev;
		const char *msg;
	} cases[] = {
		{ 0, ALLMCG, true, true, IN_KERNEL, MCE_NO_SEVERITY, "Invalid" },
		{ VAL | UC, ALLMCG, true, true, IN_KERNEL, MCE_NO_SEVERITY, "Not enabled" },
		{ VAL | EN | PCC, ALLMCG, false, true, IN_USER, MCE_PANIC_SEVERITY, "Processor context corrupt" },
		{ VAL | EN | UC, RIPV | EIPV, true, true, IN_USER, MCE_PANIC_SEVERITY, "MCIP not set in MCA handler" },
		{ VAL | EN | UC, MCIP, true, true, IN_USER, MCE_PANIC_SEVERITY, "Neither restart nor error IP" },
		{ VAL | EN | UC, MCIP | EIPV, true, true, IN_KERNEL, MCE_PANIC_SEVERITY, "In kernel and no restart IP" },
		{ VAL | EN, ALLMCG, false, false, IN_KERNEL, MCE_KEEP_SEVERITY, "Corrected error" },
		{ VAL | EN | UC | S | 0x00c3, ALLMCG, false, true, IN_KERNEL, MCE_AO_SEVERITY,
		  "Action optional: memory scrubbing error" }, /* only UC and above are raised in the kernel */
		{ VAL | EN | UC | S | 0x00c3, ALLMCG, false, true, IN_USER, MCE_AO_SEVERITY,
		  "Action optional: memory scrubbing error" },
		{ VAL | EN | UC | 0x017a, ALLMCG, false, true, IN_USER, MCE_AO_SEVERITY,
		  "Action optional: last level cache writeback error" },
		{ VAL | EN | UC, ALLMCG, false, true, IN_USER, MCE_UCNA_SEVERITY, "Uncorrected no action required" },
		{ VAL | EN | UC | AR, ALLMCG, false, true, IN_USER, MCE_PANIC_SEVERITY,
		  "Illegal combination (UCNA with AR=1)" },
		{ VAL | EN | 0x10, ALLMCG, false, true, IN_USER, MCE_KEEP_SEVERITY, "Non signaled machine check" },
		{ VAL | EN | OVER | UC | S | AR, ALLMCG, true, true, IN_USER, MCE_PANIC_SEVERITY,
		  "Action required with lost events" },
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x134, RIPV | MCIP, true, true, IN_USER, MCE_KEEP_SEVERITY,
		  "Action required but unaffected thread is continuable" },
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x134, ALLMCG, true, true, IN_KERNEL_RECOV, MCE_AR_SEVERITY,
		  "Action required: data load in error recoverable area of kernel" },
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x1134, ALLMCG, true, true, IN_USER, MCE_AR_SEVERITY,
		  "Action required: data load error in a user process" }, /* the filter bit is ignored */
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x150, ALLMCG, true, true, IN_USER, MCE_AR_SEVERITY,
		  "Action required: instruction fetch error in a user process" },
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x134, ALLMCG, true, true, IN_KERNEL, MCE_PANIC_SEVERITY,
		  "Data load in unrecoverable area of kernel" },
		{ VAL | EN | UC | MISCV | ADDRV | S | AR | 0x150, ALLMCG, true, true, IN_KERNEL, MCE_PANIC_SEVERITY,
		  "Instruction fetch error in kernel" },
		{ VAL | EN | UC | S | AR | 0x777, ALLMCG, true, true, IN_USER, MCE_PANIC_SEVERITY,
		  "Action required: unknown MCACOD" },
		{ VAL | EN | UC | S | 0x777, ALLMCG, true, true, IN_USER, MCE_SOME_SEVERITY,
		  "Action optional: unknown MCACOD" },
		{ VAL | EN | OVER | UC | S | 0x777, ALLMCG, true, true, IN_USER, MCE_SOME_SEVERITY,
		  "Action optional with lost events" },
		{ VAL | EN | OVER | UC, ALLMCG, false, false, IN_USER, MCE_PANIC_SEVERITY, "Overflowed uncorrected" },
		{ VAL | EN | UC, ALLMCG, false, false, IN_USER, MCE_UC_SEVERITY, "Uncorrected" },
		{ VAL | EN | UC, ALLMCG, false, false, IN_KERNEL, MCE_PANIC_SEVERITY, "Uncorrected" },
	};
	for (const auto &c : cases) {
		mca_cfg.ser = c.ser;
		mce_host_error_context = c.ctx;
		const char *msg = nullptr;
		EXPECT_EQ(c.sev, grade(c.status, c.mcg, c.excp, &msg)) << c.msg;
		EXPECT_STREQ(c.msg, msg);
	}
}

TEST_F(severity, exception_only_rules_never_match_outside)
{
	// Outside the handler: no MCIP, no restart IP, not enabled: none of that matters.
	mca_cfg.ser = 0;
	mce_host_error_context = IN_USER;
	const char *msg;
	EXPECT_EQ(MCE_UC_SEVERITY, grade(VAL | EN | UC, 0, false, &msg));
	EXPECT_STREQ("Uncorrected", msg);
	EXPECT_EQ(MCE_KEEP_SEVERITY, grade(VAL, 0, false, &msg));
	EXPECT_STREQ("Corrected error", msg);
}

TEST_F(severity, patrol_scrub_rule_needs_model_stepping_and_bank)
{
	constexpr u64 st = VAL | EN | MISCV | ADDRV | 0x001000c0;
	struct {
		u8 model, stepping;
		int bank;
		int sev;
	} cases[] = {
		{ 0x55, 4, 13, MCE_AO_SEVERITY }, { 0x55, 7, 18, MCE_AO_SEVERITY }, { 0x55, 3, 13, MCE_KEEP_SEVERITY },
		{ 0x55, 4, 12, MCE_KEEP_SEVERITY }, { 0x55, 4, 19, MCE_KEEP_SEVERITY }, { 0x56, 4, 13, MCE_KEEP_SEVERITY },
	};
	mce_host_error_context = IN_USER;
	for (const auto &c : cases) {
		boot_cpu_data.x86_model = c.model;
		boot_cpu_data.x86_stepping = c.stepping;
		EXPECT_EQ(c.sev, grade(st, ALLMCG, false, nullptr, c.bank))
			<< (int)c.model << " " << (int)c.stepping << " " << c.bank;
	}
	// Any family.
	boot_cpu_data.x86_model = 0x55;
	boot_cpu_data.x86_stepping = 4;
	boot_cpu_data.x86 = 0x13;
	EXPECT_EQ(MCE_AO_SEVERITY, grade(st, ALLMCG, false, nullptr, 15));
}

TEST_F(severity, coverage_is_recorded_and_cleared)
{
	mce_severity_clear_coverage();
	grade(0, 0, false);
	const char *msg;
	int covered;
	ASSERT_EQ(27, mce_severity_rule_count());
	ASSERT_TRUE(mce_severity_rule(0, &msg, &covered));
	EXPECT_STREQ("Invalid", msg);
	EXPECT_EQ(1, covered);
	ASSERT_TRUE(mce_severity_rule(26, &msg, &covered));
	EXPECT_STREQ("No match", msg);
	EXPECT_EQ(0, covered);
	EXPECT_FALSE(mce_severity_rule(27, &msg, &covered));
	mce_severity_clear_coverage();
	ASSERT_TRUE(mce_severity_rule(0, &msg, &covered));
	EXPECT_EQ(0, covered);
}

TEST_F(severity, amd_list)
{
	boot_cpu_data.x86_vendor = X86_VENDOR_AMD;
	struct {
		u64 status;
		bool overflow_recov, succor;
		int ctx;
		int sev;
		const char *msg;
		bool ctx_used;
	} cases[] = {
		{ VAL | UC | PCC | MCI_STATUS_DEFERRED, true, true, IN_USER, MCE_PANIC_SEVERITY, "Processor Context Corrupt",
		  false },
		{ VAL | UC | MCI_STATUS_DEFERRED, false, false, IN_KERNEL, MCE_DEFERRED_SEVERITY, nullptr, false },
		{ VAL, false, false, IN_KERNEL, MCE_KEEP_SEVERITY, nullptr, false },
		{ VAL | UC | OVER, false, true, IN_USER, MCE_PANIC_SEVERITY,
		  "Overflowed uncorrected error without MCA Overflow Recovery", false },
		{ VAL | UC | OVER, true, true, IN_USER, MCE_AR_SEVERITY, nullptr, true },
		{ VAL | UC, true, false, IN_USER, MCE_PANIC_SEVERITY, "Uncorrected error without MCA Recovery", false },
		{ VAL | UC, true, true, IN_KERNEL, MCE_PANIC_SEVERITY, "Uncorrected unrecoverable error in kernel context",
		  true },
		{ VAL | UC, true, true, IN_KERNEL_RECOV, MCE_AR_SEVERITY, nullptr, true },
	};
	for (const auto &c : cases) {
		mce_flags.overflow_recov = c.overflow_recov;
		mce_flags.succor = c.succor;
		mce_host_error_context = c.ctx;
		mce_host_error_context_calls = 0;
		const char *msg = nullptr;
		EXPECT_EQ(c.sev, grade(c.status, ALLMCG, true, &msg)) << c.status;
		EXPECT_STREQ(c.msg, msg);
		EXPECT_EQ(c.ctx_used ? 1 : 0, mce_host_error_context_calls) << c.status;
	}
	boot_cpu_data.x86_vendor = X86_VENDOR_HYGON;
	mce_flags.succor = 1;
	EXPECT_EQ(MCE_DEFERRED_SEVERITY, grade(VAL | UC | MCI_STATUS_DEFERRED, ALLMCG, true));
}

} // namespace
