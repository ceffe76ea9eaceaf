/*
 * Faults a kernel does not survive, one per case, for the boots of
 * tests/system/traps.py: each case runs only when "ktest.crash" is on the
 * command line (a normal test run skips them), and the system test reads
 * the oops report and the panic from the serial log. The breakpoint case
 * lets a die notifier take the oops, so that boot carries on.
 */
#include <asm/kdebug.h>
#include <asm/nmi.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/setup.h>
#include <vatok/bug.h>
#include <vatok/ktest.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/string.h>

namespace {

bool crash_requested(struct ktest *test)
{
	const char *p = strstr(boot_command_line, "ktest.crash");

	if (p && (p == boot_command_line || p[-1] == ' ') && (p[11] == '\0' || p[11] == ' '))
		return true;
	ktest_skip(test, "needs ktest.crash: the case ends the boot");
	return false;
}

int stop_oops(struct notifier_block *nb, unsigned long action, void *data)
{
	return action == DIE_OOPS ? NOTIFY_STOP : NOTIFY_DONE;
}

void int3_is_reported_and_continues(struct ktest *test)
{
	static struct notifier_block nb = { .notifier_call = stop_oops, .next = nullptr, .priority = 0 };
	volatile bool after = false;

	if (!crash_requested(test))
		return;
	register_die_notifier(&nb);
	asm volatile("int3");
	after = true;
	unregister_die_notifier(&nb);
	KTEST_EXPECT_TRUE(test, after);
}

noinline void bug_site(void)
{
	BUG();
}

void bug_oopses(struct ktest *test)
{
	if (crash_requested(test))
		bug_site();
}

void null_dereference_oopses(struct ktest *test)
{
	if (crash_requested(test))
		(void)*(volatile unsigned long *)nullptr;
}

void general_protection_oopses(struct ktest *test)
{
	if (crash_requested(test))
		(void)*(volatile unsigned long *)0xdead000000000000UL;
}

int cfi_target(int x)
{
	return x + 1;
}

/* Read at run time, so the compiler cannot see the target's real type. */
void *volatile cfi_pointer = (void *)&cfi_target;

void mismatched_indirect_call_stops(struct ktest *test)
{
	long (*wrong)(long, long);

	if (!crash_requested(test))
		return;
	wrong = (long (*)(long, long))cfi_pointer;
	(void)wrong(1, 2);
}

/* The stack pointer goes to an unmapped page: the page fault cannot be delivered. */
void double_fault_uses_its_own_stack(struct ktest *test)
{
	if (!crash_requested(test))
		return;
	asm volatile("movq %%rsp, %%rbx\n\t"
		     "movq $0x1000, %%rsp\n\t"
		     "pushq $0\n\t"
		     "movq %%rbx, %%rsp"
		     : : : "rbx", "memory");
}

/* Read at run time, so the compiler cannot fold the warning away. */
volatile int one = 1;

void warn_is_reported_and_continues(struct ktest *test)
{
	volatile bool after = false;

	if (!crash_requested(test))
		return;
	WARN(one, "traps: warning with %s\n", "text");
	after = true;
	KTEST_EXPECT_TRUE(test, after);
}

/* Once pinning is armed, SMEP cannot be turned off; one warning reports the attempt. */
void cr4_pinning_keeps_smep(struct ktest *test)
{
	u32 a, b, c, d;

	if (!crash_requested(test))
		return;
	cpuid_count(7, 0, &a, &b, &c, &d);
	if (!(b & (1u << 7))) {
		ktest_skip(test, "no SMEP");
		return;
	}
	cr4_set_bits(X86_CR4_SMEP);
	setup_cr_pinning();

	cr4_clear_bits(X86_CR4_SMEP);
	KTEST_EXPECT_TRUE(test, __read_cr4() & X86_CR4_SMEP);
	KTEST_EXPECT_EQ(test, cr4_read_shadow(), __read_cr4());
	/* A second attempt is undone too, silently. */
	cr4_clear_bits(X86_CR4_SMEP);
	KTEST_EXPECT_TRUE(test, __read_cr4() & X86_CR4_SMEP);
	/* Bits outside the pinned set still change, and an unchanged request writes nothing. */
	cr4_set_bits(X86_CR4_TSD);
	KTEST_EXPECT_TRUE(test, __read_cr4() & X86_CR4_TSD);
	cr4_clear_bits(X86_CR4_TSD);
	KTEST_EXPECT_FALSE(test, __read_cr4() & X86_CR4_TSD);
	KTEST_EXPECT_EQ(test, cr4_read_shadow(), __read_cr4());
}

void panic_dumps_the_stack(struct ktest *test)
{
	if (crash_requested(test))
		panic("traps: test panic\n");
}

/* The system test sends NMIs from QEMU's monitor once this waits. */
void unknown_nmi_panics(struct ktest *test)
{
	if (!crash_requested(test))
		return;
	unknown_nmi_panic = 1;
	pr_info("traps: waiting for an NMI\n");
	for (;;)
		asm volatile("hlt");
}

const struct ktest_case traps_crash_cases[] = {
	KTEST_CASE(warn_is_reported_and_continues),
	KTEST_CASE(cr4_pinning_keeps_smep),
	KTEST_CASE(int3_is_reported_and_continues),
	KTEST_CASE(bug_oopses),
	KTEST_CASE(null_dereference_oopses),
	KTEST_CASE(general_protection_oopses),
	KTEST_CASE(mismatched_indirect_call_stops),
	KTEST_CASE(double_fault_uses_its_own_stack),
	KTEST_CASE(panic_dumps_the_stack),
	KTEST_CASE(unknown_nmi_panics),
	{},
};

} // namespace

KTEST_SUITE(traps_crash, traps_crash_cases);
