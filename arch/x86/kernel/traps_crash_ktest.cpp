/*
 * Faults a kernel does not survive, one per case, for the boots of
 * tests/system/traps.py: each case runs only when "ktest.crash" is on the
 * command line (a normal test run skips them), and the system test reads
 * the oops report and the panic from the serial log. The breakpoint case
 * lets a die notifier take the oops, so that boot carries on.
 */
#include <asm/cpu_entry_area.h>
#include <asm/idtentry.h>
#include <asm/kdebug.h>
#include <asm/unwind.h>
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
#include <vatok/uaccess.h>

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

void (*volatile null_function)(void);

/* Without the type check, so the call itself reaches address 0. */
__nocfi noinline void call_null(void)
{
	null_function();
	asm volatile(""); /* not a tail call: the return address stays on the stack */
}

void null_call_oopses(struct ktest *test)
{
	if (crash_requested(test))
		call_null();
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

volatile int nmi_runs;
volatile bool nmi_repeat_seen;

/*
 * The first run waits (NMIs stay blocked, so the system test's second NMI
 * stays pending), then takes a fixed-up page fault: the fault's IRET
 * unblocks NMIs and the pending one nests. It must only mark the outer
 * NMI's iret frame to repeat the handler.
 */
int nesting_nmi_handler(unsigned int type, struct pt_regs *regs)
{
	unsigned long top = __this_cpu_ist_top_va(NMI);
	unsigned long start, now;
	u8 byte;

	nmi_runs = nmi_runs + 1;
	if (nmi_runs != 1)
		return NMI_HANDLED;

	pr_info("traps: first NMI handler run waits\n");
	asm volatile("rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(start) : : "rdx");
	do {
		asm volatile("pause; rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(now) : : "rdx");
	} while (now - start < 6000000000UL);

	(void)copy_from_kernel_nofault(&byte, (void *)0xffff800000000000UL, 1);
	/* Below the latest hardware frame, the saved rdx and the executing word: the iret frame's ip. */
	nmi_repeat_seen = *(unsigned long *)(top - 12 * 8) == (unsigned long)repeat_nmi;
	return NMI_HANDLED;
}

void nested_nmi_repeats_the_handler(struct ktest *test)
{
	static struct nmiaction action = { .list = { nullptr, nullptr }, .handler = nesting_nmi_handler,
					   .max_duration = 0, .flags = 0, .name = "ktest-nesting" };

	if (!crash_requested(test))
		return;
	KTEST_ASSERT_EQ(test, __register_nmi_handler(NMI_LOCAL, &action), 0);
	pr_info("traps: waiting for an NMI\n");
	while (nmi_runs < 2)
		asm volatile("hlt");
	unregister_nmi_handler(NMI_LOCAL, "ktest-nesting");
	KTEST_EXPECT_EQ(test, nmi_runs, 2);
	KTEST_EXPECT_TRUE(test, nmi_repeat_seen);
}

noinline bool walk_ends_in_error(void)
{
	struct unwind_state state;

	for (unwind_start(&state, nullptr, nullptr, nullptr); !unwind_done(&state); unwind_next_frame(&state))
		;
	return unwind_error(&state);
}

/* Walks from below a frame whose saved frame pointer is garbage, then repairs it. */
noinline bool walk_through_corrupt_frame(void)
{
	unsigned long *bp = (unsigned long *)__builtin_frame_address(0);
	unsigned long saved = *bp;
	bool error;

	*bp = 0x1234;
	asm volatile("" : : : "memory");
	error = walk_ends_in_error();
	asm volatile("" : : : "memory");
	*bp = saved;
	return error;
}

/* Reported once, with a dump of the stack; later bad frames end walks silently. */
void corrupt_frame_is_reported_once(struct ktest *test)
{
	if (!crash_requested(test))
		return;
	KTEST_EXPECT_TRUE(test, walk_through_corrupt_frame());
	KTEST_EXPECT_TRUE(test, walk_through_corrupt_frame());
	KTEST_EXPECT_FALSE(test, walk_ends_in_error());
}

const struct ktest_case traps_crash_cases[] = {
	KTEST_CASE(warn_is_reported_and_continues),
	KTEST_CASE(corrupt_frame_is_reported_once),
	KTEST_CASE(cr4_pinning_keeps_smep),
	KTEST_CASE(int3_is_reported_and_continues),
	KTEST_CASE(bug_oopses),
	KTEST_CASE(null_dereference_oopses),
	KTEST_CASE(general_protection_oopses),
	KTEST_CASE(null_call_oopses),
	KTEST_CASE(mismatched_indirect_call_stops),
	KTEST_CASE(double_fault_uses_its_own_stack),
	KTEST_CASE(panic_dumps_the_stack),
	KTEST_CASE(unknown_nmi_panics),
	KTEST_CASE(nested_nmi_repeats_the_handler),
	{},
};

} // namespace

KTEST_SUITE(traps_crash, traps_crash_cases);
