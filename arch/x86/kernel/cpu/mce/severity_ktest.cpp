/*
 * Grading against the kernel's own code: an action-required data-load
 * error whose instruction pointer is a machine-check-safe load is
 * recoverable in the kernel, the same error elsewhere in the kernel is
 * fatal, and in user mode it is action required.
 */
#include <asm/copy_mc.h>
#include <asm/extable.h>
#include <asm/extable_fixup_types.h>
#include <asm/mce.h>
#include <asm/processor.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

namespace {

constexpr u64 AR_DATA_LOAD = MCI_STATUS_VAL | MCI_STATUS_EN | MCI_STATUS_UC | MCI_STATUS_MISCV | MCI_STATUS_ADDRV |
			     MCI_STATUS_S | MCI_STATUS_AR | 0x134;

void data_load_errors_grade_by_context(struct ktest *test)
{
	/* The string move of the fast machine-check-safe copy, after its 3-byte count set-up. */
	unsigned long safe_load = (unsigned long)&copy_mc_enhanced_fast_string + 3;
	KTEST_ASSERT_EQ(test, ex_get_fixup_type(safe_load), EX_TYPE_DEFAULT_MCE_SAFE);

	/* The table of rules, whatever vendor the emulated processor names. */
	struct mca_config saved = mca_cfg;
	u8 saved_vendor = boot_cpu_data.x86_vendor;
	boot_cpu_data.x86_vendor = X86_VENDOR_RIZAZ;
	mca_cfg.ser = 1;
	struct {
		unsigned long ip;
		u8 cs;
		int sev;
		const char *msg;
		u64 kflags;
	} cases[] = {
		{ safe_load, 0x10, MCE_AR_SEVERITY, "Action required: data load in error recoverable area of kernel",
		  MCE_IN_KERNEL_RECOV },
		{ (unsigned long)&mce_severity, 0x10, MCE_PANIC_SEVERITY, "Data load in unrecoverable area of kernel", 0 },
		{ 0x400000, 0x33, MCE_AR_SEVERITY, "Action required: data load error in a user process", 0 },
	};
	for (const auto &c : cases) {
		struct mce m;
		memset(&m, 0, sizeof(m));
		m.status = AR_DATA_LOAD;
		m.mcgstatus = MCG_STATUS_RIPV | MCG_STATUS_EIPV | MCG_STATUS_MCIP;
		m.ip = c.ip;
		m.cs = c.cs;
		const char *msg = nullptr;
		int sev = mce_severity(&m, nullptr, &msg, true);
		KTEST_EXPECT_EQ(test, sev, c.sev);
		if (!msg || strcmp(msg, c.msg))
			KTEST_FAIL(test, "graded \"%s\", want \"%s\"", msg ? msg : "(none)", c.msg);
		KTEST_EXPECT_EQ(test, m.kflags, c.kflags);
	}
	mca_cfg = saved;
	boot_cpu_data.x86_vendor = saved_vendor;
}

} // namespace

static struct ktest_case mce_severity_cases[] = {
	KTEST_CASE(data_load_errors_grade_by_context),
	{},
};

KTEST_SUITE(mce_severity, mce_severity_cases);
