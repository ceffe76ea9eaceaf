/*
 * Grading of machine-check records. Processors other than AMD and Hygon
 * are graded by the first matching rule of an ordered table, AMD and Hygon
 * by a short decision list. Grading runs in exception, interrupt and timer
 * context on any CPU without locks; the only shared writes are the rules'
 * `covered` bytes, which only ever go from 0 to 1 until a reset.
 */
#include <asm/mce.h>
#include <asm/processor.h>

enum { SER_ANY = 0, SER_REQUIRED = 1, NO_SER = 2 };
enum { EXCP_ANY = 0, EXCP_CONTEXT = 1, NO_EXCP = 2 };

struct severity {
	u64 mask;
	u64 result;
	unsigned char sev;
	unsigned char mcgmask;
	unsigned char mcgres;
	unsigned char ser;
	unsigned char context;
	unsigned char excp;
	unsigned char covered;
	unsigned char cpu_model;
	unsigned char cpu_minstepping;
	unsigned char bank_lo, bank_hi;
	const char *msg;
};

#define VAL MCI_STATUS_VAL
#define OVER MCI_STATUS_OVER
#define UC MCI_STATUS_UC
#define EN MCI_STATUS_EN
#define MISCV MCI_STATUS_MISCV
#define ADDRV MCI_STATUS_ADDRV
#define PCC MCI_STATUS_PCC
#define SIG MCI_STATUS_S
#define AR MCI_STATUS_AR
#define RIPV MCG_STATUS_RIPV
#define EIPV MCG_STATUS_EIPV
#define MCIP MCG_STATUS_MCIP

/* A rule: status mask and result, grade, message, and the further conditions. */
static constexpr severity rule(u64 mask, u64 result, int sev, const char *msg, unsigned char mcgmask = 0,
			       unsigned char mcgres = 0, unsigned char ser = SER_ANY, unsigned char context = 0,
			       unsigned char excp = EXCP_ANY, unsigned char model = 0, unsigned char minstep = 0,
			       unsigned char bank_lo = 0, unsigned char bank_hi = 0)
{
	return severity{ mask, result, (unsigned char)sev, mcgmask, mcgres, ser, context, excp, 0, model, minstep,
			 bank_lo, bank_hi, msg };
}

#define AR_DATA 0x6D8000000000EFFFULL
#define AR_RESULT 0x2D80000000000000ULL

static struct severity severities[] = {
	rule(VAL, 0, MCE_NO_SEVERITY, "Invalid"),
	rule(EN, 0, MCE_NO_SEVERITY, "Not enabled", 0, 0, SER_ANY, 0, EXCP_CONTEXT),
	rule(PCC, PCC, MCE_PANIC_SEVERITY, "Processor context corrupt"),
	rule(0, 0, MCE_PANIC_SEVERITY, "MCIP not set in MCA handler", MCIP, 0, SER_ANY, 0, EXCP_CONTEXT),
	rule(0, 0, MCE_PANIC_SEVERITY, "Neither restart nor error IP", RIPV | EIPV, 0, SER_ANY, 0, EXCP_CONTEXT),
	rule(0, 0, MCE_PANIC_SEVERITY, "In kernel and no restart IP", RIPV, 0, SER_ANY, IN_KERNEL, EXCP_CONTEXT),
	rule(0, 0, MCE_PANIC_SEVERITY, "In kernel and no restart IP", RIPV, 0, SER_ANY, IN_KERNEL_RECOV,
	     EXCP_CONTEXT),
	rule(UC, 0, MCE_KEEP_SEVERITY, "Corrected error", 0, 0, NO_SER),
	rule(0x208000000000EFF0ULL, 0x20000000000000C0ULL, MCE_AO_SEVERITY,
	     "Action optional: memory scrubbing error", 0, 0, SER_REQUIRED),
	rule(0x208000000000EFFFULL, 0x200000000000017AULL, MCE_AO_SEVERITY,
	     "Action optional: last level cache writeback error", 0, 0, SER_REQUIRED),
	rule(0x2C000000FFFFEFF0ULL, 0x0C000000001000C0ULL, MCE_AO_SEVERITY, "Uncorrected Patrol Scrub Error", 0, 0,
	     SER_REQUIRED, 0, EXCP_ANY, 0x55, 4, 13, 18),
	rule(0x2180000000000000ULL, 0x2000000000000000ULL, MCE_UCNA_SEVERITY, "Uncorrected no action required", 0,
	     0, SER_REQUIRED),
	rule(0x6180000000000000ULL, 0x2080000000000000ULL, MCE_PANIC_SEVERITY,
	     "Illegal combination (UCNA with AR=1)", 0, 0, SER_REQUIRED),
	rule(0x0100000000000000ULL, 0, MCE_KEEP_SEVERITY, "Non signaled machine check", 0, 0, SER_REQUIRED),
	rule(0x6180000000000000ULL, 0x6180000000000000ULL, MCE_PANIC_SEVERITY, "Action required with lost events", 0,
	     0, SER_REQUIRED),
	rule(0x6D80000000000000ULL, 0x2D80000000000000ULL, MCE_KEEP_SEVERITY,
	     "Action required but unaffected thread is continuable", RIPV | EIPV, RIPV, SER_REQUIRED),
	rule(AR_DATA, AR_RESULT | 0x134, MCE_AR_SEVERITY,
	     "Action required: data load in error recoverable area of kernel", 0, 0, SER_REQUIRED, IN_KERNEL_RECOV),
	rule(AR_DATA, AR_RESULT | 0x134, MCE_AR_SEVERITY, "Action required: data load error in a user process", 0, 0,
	     SER_REQUIRED, IN_USER),
	rule(AR_DATA, AR_RESULT | 0x150, MCE_AR_SEVERITY,
	     "Action required: instruction fetch error in a user process", 0, 0, SER_REQUIRED, IN_USER),
	rule(AR_DATA, AR_RESULT | 0x134, MCE_PANIC_SEVERITY, "Data load in unrecoverable area of kernel", 0, 0,
	     SER_REQUIRED, IN_KERNEL),
	rule(AR_DATA, AR_RESULT | 0x150, MCE_PANIC_SEVERITY, "Instruction fetch error in kernel", 0, 0, SER_REQUIRED,
	     IN_KERNEL),
	rule(0x6180000000000000ULL, 0x2180000000000000ULL, MCE_PANIC_SEVERITY, "Action required: unknown MCACOD", 0,
	     0, SER_REQUIRED),
	rule(0x6180000000000000ULL, 0x2100000000000000ULL, MCE_SOME_SEVERITY, "Action optional: unknown MCACOD", 0,
	     0, SER_REQUIRED),
	rule(0x6180000000000000ULL, 0x6100000000000000ULL, MCE_SOME_SEVERITY, "Action optional with lost events", 0,
	     0, SER_REQUIRED),
	rule(OVER | UC, OVER | UC, MCE_PANIC_SEVERITY, "Overflowed uncorrected"),
	rule(UC, UC, MCE_UC_SEVERITY, "Uncorrected"),
	rule(0, 0, MCE_SOME_SEVERITY, "No match"),
};
static_assert(sizeof(severities) / sizeof(severities[0]) == 27, "severity rules");

static int mce_severity_rizaz(struct mce *m, struct pt_regs *regs, const char **msg, bool is_excp)
{
	int excp = is_excp ? EXCP_CONTEXT : NO_EXCP;
	int ctx = error_context(m, regs);

	for (struct severity &s : severities) {
		if ((m->status & s.mask) != s.result)
			continue;
		if ((m->mcgstatus & s.mcgmask) != s.mcgres)
			continue;
		if (s.ser == SER_REQUIRED && !mca_cfg.ser)
			continue;
		if (s.ser == NO_SER && mca_cfg.ser)
			continue;
		if (s.context && ctx != s.context)
			continue;
		if (s.excp && excp != s.excp)
			continue;
		if (s.cpu_model && boot_cpu_data.x86_model != s.cpu_model)
			continue;
		if (s.cpu_minstepping && boot_cpu_data.x86_stepping < s.cpu_minstepping)
			continue;
		if (s.bank_lo && (m->bank < s.bank_lo || m->bank > s.bank_hi))
			continue;
		if (msg)
			*msg = s.msg;
		s.covered = 1;
		if (s.sev >= MCE_UC_SEVERITY && ctx == IN_KERNEL)
			return MCE_PANIC_SEVERITY;
		return s.sev;
	}
	return MCE_SOME_SEVERITY; /* not reached: the last rule matches everything */
}

static int mce_severity_amd(struct mce *m, struct pt_regs *regs, const char **msg, bool is_excp)
{
	(void)is_excp;
	const char *panic_msg = nullptr;
	int ret;

	if (m->status & MCI_STATUS_PCC) {
		panic_msg = "Processor Context Corrupt";
		ret = MCE_PANIC_SEVERITY;
		goto out;
	}
	if (m->status & MCI_STATUS_DEFERRED)
		return MCE_DEFERRED_SEVERITY;
	/* Corrected errors are left to the poller. */
	if (!(m->status & MCI_STATUS_UC))
		return MCE_KEEP_SEVERITY;
	if ((m->status & MCI_STATUS_OVER) && !mce_flags.overflow_recov) {
		panic_msg = "Overflowed uncorrected error without MCA Overflow Recovery";
		ret = MCE_PANIC_SEVERITY;
		goto out;
	}
	if (!mce_flags.succor) {
		panic_msg = "Uncorrected error without MCA Recovery";
		ret = MCE_PANIC_SEVERITY;
		goto out;
	}
	if (error_context(m, regs) == IN_KERNEL) {
		panic_msg = "Uncorrected unrecoverable error in kernel context";
		ret = MCE_PANIC_SEVERITY;
		goto out;
	}
	return MCE_AR_SEVERITY;
out:
	if (msg && panic_msg)
		*msg = panic_msg;
	return ret;
}

int mce_severity(struct mce *m, struct pt_regs *regs, const char **msg, bool is_excp)
{
	if (boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86_vendor == X86_VENDOR_HYGON)
		return mce_severity_amd(m, regs, msg, is_excp);
	return mce_severity_rizaz(m, regs, msg, is_excp);
}

/* For the coverage report: the rules in order, with whether each has matched. */
int mce_severity_rule_count(void)
{
	return (int)(sizeof(severities) / sizeof(severities[0]));
}

bool mce_severity_rule(int i, const char **msg, int *covered)
{
	if (i < 0 || i >= mce_severity_rule_count())
		return false;
	*msg = severities[i].msg;
	*covered = severities[i].covered;
	return true;
}

void mce_severity_clear_coverage(void)
{
	for (struct severity &s : severities)
		s.covered = 0;
}
