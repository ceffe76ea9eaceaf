/*
 * Faults a kernel does not survive, one per case, for the boots of
 * tests/system/traps.py: each case runs only when "ktest.crash" is on the
 * command line (a normal test run skips them), and the system test reads
 * the oops report and the panic from the serial log. The breakpoint case
 * lets a die notifier take the oops, so that boot carries on.
 */
#include <asm/cpu_entry_area.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/setup.h>
#include <vatok/sched/debug.h>
#include <asm/stacktrace.h>
#include <asm/pgtable_types.h>
#include <asm/segment.h>
#include <asm/tlbflush.h>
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
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

/*
 * A short excursion to user mode: ktest_enter_user saves the callee-saved
 * registers and the stack pointer, switches to the user's GS base and
 * IRETs to ring 3; the kernel comes back at ktest_user_landing (the trap
 * entry already switched to the kernel's GS base), which returns to
 * ktest_enter_user's caller.
 * The user code traps twice with int3: the first time the kernel lets it
 * go on, the second time it sends it to the landing.
 */
extern "C" {
void ktest_enter_user(unsigned long ip, unsigned long sp, volatile u8 *flag);
extern char ktest_user_code[], ktest_user_wait[], ktest_user_landing[];
unsigned long ktest_kernel_sp;
}

asm(".pushsection .text.ktest_user, \"ax\"\n"
    ".p2align 12\n"
    ".globl ktest_user_code\n"
    "ktest_user_code:\n"
    "	int3\n"
    "	movq $42, %rax\n"
    "	int3\n"
    "	ud2\n"
    /* Waits for the byte at %rdx to become non-zero, then traps. */
    ".globl ktest_user_wait\n"
    "ktest_user_wait:\n"
    "	pause\n"
    "	cmpb $0, (%rdx)\n"
    "	je ktest_user_wait\n"
    "	int3\n"
    "	ud2\n"
    ".p2align 4\n"
    ".globl ktest_enter_user\n"
    "ktest_enter_user:\n"
    "	pushq %rbp\n"
    "	pushq %rbx\n"
    "	pushq %r12\n"
    "	pushq %r13\n"
    "	pushq %r14\n"
    "	pushq %r15\n"
    "	movq %rsp, ktest_kernel_sp(%rip)\n"
    "	pushq $0x2b\n"	/* user data selector */
    "	pushq %rsi\n"
    "	pushq $0x2\n"	/* interrupts stay off */
    "	pushq $0x33\n"	/* user code selector */
    "	pushq %rdi\n"
    "	swapgs\n"
    "	iretq\n"
    ".globl ktest_user_landing\n"
    "ktest_user_landing:\n"
    "	movq ktest_kernel_sp(%rip), %rsp\n"
    "	popq %r15\n"
    "	popq %r14\n"
    "	popq %r13\n"
    "	popq %r12\n"
    "	popq %rbx\n"
    "	popq %rbp\n"
    "	ret\n"
    ".popsection\n");

namespace {

/* The kernel stack of the excursion: user-mode entries move their frame to its top. */
char user_kernel_stack[16384] __aligned(16384);

struct user_visit {
	int hits;
	bool frame_at_stack_top;
	unsigned long cs, ss, ip, ax;
	bool break_iret; /* make the return to user mode fault */
	int walk_reliable;
	unsigned int walk_entries;
	bool walk_user; /* also walk the user stack */
	unsigned long user_entries[4];
	unsigned int nr_user_entries;
};
struct user_visit visit;

/*
 * Ring 3 runs only on user pages: the templates above are copied into a
 * code page of the lower half (see map_user_half), with a stack page
 * above it whose first byte is the waiting code's flag.
 */
bool map_user_half(struct ktest *test);
unsigned long user_copy_of(const char *code);
extern u8 user_half_stack[];
constexpr unsigned long USER_EXCURSION_STACK_TOP = 0x10000000UL + 2 * 4096;
constexpr unsigned long USER_EXCURSION_FLAG = 0x10000000UL + 4096;

bool save_user_entry(void *cookie, unsigned long addr)
{
	if (visit.nr_user_entries >= ARRAY_SIZE(visit.user_entries))
		return false;
	visit.user_entries[visit.nr_user_entries++] = addr;
	return true;
}

bool count_entry(void *cookie, unsigned long addr)
{
	visit.walk_entries++;
	return true;
}

int user_int3_notify(struct notifier_block *nb, unsigned long action, void *data)
{
	struct die_args *args = (struct die_args *)data;
	struct pt_regs *regs = args->regs;

	if (action != DIE_INT3 || !user_mode(regs))
		return NOTIFY_DONE;

	visit.hits++;
	visit.frame_at_stack_top = regs == (struct pt_regs *)(user_kernel_stack + sizeof(user_kernel_stack)) - 1;
	visit.cs = regs->cs;
	visit.ss = regs->ss;
	visit.ip = regs->ip;
	visit.ax = regs->ax;

	if (visit.walk_user)
		arch_stack_walk_user(save_user_entry, nullptr, regs);

	/* A trace from here ends at the user-mode frame: complete and trustworthy. */
	visit.walk_entries = 0;
	visit.walk_reliable = arch_stack_walk_reliable(count_entry, nullptr, nullptr);

	if (visit.hits == 1) {
		/* A stack selector beyond the table: the IRET back faults. */
		if (visit.break_iret)
			regs->ss = 0x1233;
		return NOTIFY_STOP;
	}
	regs->ip = (unsigned long)ktest_user_landing;
	regs->cs = __KERNEL_CS;
	regs->ss = __KERNEL_DS;
	regs->flags = 0x2;
	return NOTIFY_STOP;
}

void run_user_excursion(char *code, volatile u8 *flag, unsigned long stack_top)
{
	static struct notifier_block nb = { .notifier_call = user_int3_notify, .next = nullptr, .priority = 0 };
	unsigned long saved_top = this_cpu_read(cpu_current_top_of_stack);
	/* The excursion runs and lands with interrupts off; the caller gets its state back. */
	unsigned long irq_flags = native_save_fl();

	/*
	 * The return to user mode runs the pending work: a reschedule there
	 * would come back with the task's own stack top, and the erase on the
	 * way out would then wipe this function's frames. Interrupts stay off
	 * from here, so none can be asked for during the excursion.
	 */
	native_irq_disable();
	while (test_tsk_need_resched(current)) {
		native_irq_enable();
		schedule();
		native_irq_disable();
	}
	this_cpu_write(cpu_current_top_of_stack, (unsigned long)user_kernel_stack + sizeof(user_kernel_stack));
	register_die_notifier(&nb);
	ktest_enter_user((unsigned long)code, stack_top, flag);
	unregister_die_notifier(&nb);
	this_cpu_write(cpu_current_top_of_stack, saved_top);
	if (irq_flags & X86_EFLAGS_IF)
		native_irq_enable();
}

int stop_oops(struct notifier_block *nb, unsigned long action, void *data)
{
	return action == DIE_OOPS ? NOTIFY_STOP : NOTIFY_DONE;
}

void int3_is_reported_and_continues(struct ktest *test)
{
	static struct notifier_block nb = { .notifier_call = stop_oops, .next = nullptr, .priority = 0 };
	volatile bool after = false;

	if (!ktest_crash_requested(test))
		return;
	register_die_notifier(&nb);
	asm volatile("int3");
	after = true;
	unregister_die_notifier(&nb);
	KTEST_EXPECT_TRUE(test, after);
}

/* Oopses are numbered; the summary after each shows the registers of the first. */
void oopses_are_numbered(struct ktest *test)
{
	static struct notifier_block nb = { .notifier_call = stop_oops, .next = nullptr, .priority = 0 };

	if (!ktest_crash_requested(test))
		return;
	register_die_notifier(&nb);
	asm volatile("int3");
	asm volatile("nop; int3");
	unregister_die_notifier(&nb);
}

/* A stack pointer just below the task stack (in its guard page) still gives a trace. */
void guard_page_stack_pointer_still_traces(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	pr_info("traps: trace from below the task stack\n");
	show_stack(nullptr, task_stack_page(nullptr) - 1, "");
}

noinline void bug_site(void)
{
	BUG();
}

void bug_oopses(struct ktest *test)
{
	if (ktest_crash_requested(test))
		bug_site();
}

void null_dereference_oopses(struct ktest *test)
{
	if (ktest_crash_requested(test))
		(void)*(volatile unsigned long *)nullptr;
}

void general_protection_oopses(struct ktest *test)
{
	if (ktest_crash_requested(test))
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
	if (ktest_crash_requested(test))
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

	if (!ktest_crash_requested(test))
		return;
	wrong = (long (*)(long, long))cfi_pointer;
	(void)wrong(1, 2);
}

/* The stack pointer goes to an unmapped page: the page fault cannot be delivered. */
void double_fault_uses_its_own_stack(struct ktest *test)
{
	if (!ktest_crash_requested(test))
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

	if (!ktest_crash_requested(test))
		return;
	WARN(one, "traps: warning with %s\n", "text");
	after = true;
	KTEST_EXPECT_TRUE(test, after);
}

/* Once pinning is armed, SMEP cannot be turned off; one warning reports the attempt. */
void cr4_pinning_keeps_smep(struct ktest *test)
{
	u32 a, b, c, d;

	if (!ktest_crash_requested(test))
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
	if (ktest_crash_requested(test))
		panic("traps: test panic\n");
}

/* The system test sends NMIs from QEMU's monitor once this waits. */
void unknown_nmi_panics(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	unknown_nmi_panic = 1;
	pr_info("traps: waiting for an NMI\n");
	/* Interrupts off: the NMI must find this loop, not a timer interrupt that woke it. */
	(void)native_irq_save();
	for (;;)
		asm volatile("hlt");
}

/* The system test sends NMIs from QEMU's monitor; two reports and the boot goes on. */
void unknown_nmis_are_reported(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	unsigned int before = READ_ONCE(this_cpu_nmi_stats()->unknown);

	pr_info("traps: waiting for NMIs\n");
	while (READ_ONCE(this_cpu_nmi_stats()->unknown) - before < 2)
		asm volatile("hlt");
	KTEST_EXPECT_EQ(test, READ_ONCE(this_cpu_nmi_stats()->unknown) - before, 2u);
}

volatile int nmi_runs;
volatile bool nmi_repeat_seen;

/*
 * The first run takes a fixed-up page fault: the fault's IRET unblocks
 * NMIs, so the system test's second NMI (pending already, or sent later)
 * nests inside this run. The nested one must only mark the outer NMI's
 * iret frame to repeat the handler; the run waits until it sees that mark.
 */
int nesting_nmi_handler(unsigned int type, struct pt_regs *regs)
{
	/* Below the latest hardware frame, the saved rdx and the executing word: the iret frame's ip. */
	volatile unsigned long *iret_ip = (unsigned long *)(__this_cpu_ist_top_va(NMI) - 12 * 8);
	unsigned long start, now;
	u8 byte;

	nmi_runs = nmi_runs + 1;
	if (nmi_runs != 1)
		return NMI_HANDLED;

	pr_info("traps: first NMI handler run waits\n");
	(void)copy_from_kernel_nofault(&byte, (void *)0xffff800000000000UL, 1);

	asm volatile("rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(start) : : "rdx");
	do {
		asm volatile("pause; rdtsc; shlq $32, %%rdx; orq %%rdx, %%rax" : "=a"(now) : : "rdx");
	} while (*iret_ip != (unsigned long)repeat_nmi && now - start < 60000000000UL);

	nmi_repeat_seen = *iret_ip == (unsigned long)repeat_nmi;
	return NMI_HANDLED;
}

void nested_nmi_repeats_the_handler(struct ktest *test)
{
	static struct nmiaction action = { .list = { nullptr, nullptr }, .handler = nesting_nmi_handler,
					   .max_duration = 0, .flags = 0, .name = "ktest-nesting" };

	if (!ktest_crash_requested(test))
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
	if (!ktest_crash_requested(test))
		return;
	KTEST_EXPECT_TRUE(test, walk_through_corrupt_frame());
	KTEST_EXPECT_TRUE(test, walk_through_corrupt_frame());
	KTEST_EXPECT_FALSE(test, walk_ends_in_error());
}

/* Traps from ring 3 enter on the entry stack, switch GS and reach the handler on the task stack. */
void user_traps_enter_and_return(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	if (!map_user_half(test))
		return;
	visit = {};
	unsigned long code = user_copy_of(ktest_user_code);
	run_user_excursion((char *)code, nullptr, USER_EXCURSION_STACK_TOP);
	KTEST_EXPECT_EQ(test, visit.hits, 2);
	KTEST_EXPECT_TRUE(test, visit.frame_at_stack_top);
	KTEST_EXPECT_EQ(test, visit.cs, (unsigned long)__USER_CS);
	KTEST_EXPECT_EQ(test, visit.ss, (unsigned long)__USER_DS);
	/* The second trap came after the first returned to user mode and the code went on. */
	KTEST_EXPECT_EQ(test, visit.ip, code + 1 + 7 + 1);
	KTEST_EXPECT_EQ(test, visit.ax, 42UL);
	KTEST_EXPECT_EQ(test, visit.walk_reliable, 0);
	KTEST_EXPECT_GT(test, visit.walk_entries, 2u);
	/* Per-CPU data is reached again: the kernel's GS base is back. */
	KTEST_EXPECT_EQ(test, raw_smp_processor_id(), 0);
}

/* The IRET back to ring 3 faults: the fault is reported as the user program's own. */
void bad_iret_is_a_user_fault(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	if (!map_user_half(test))
		return;
	visit = {};
	visit.break_iret = true;
	run_user_excursion((char *)user_copy_of(ktest_user_code), nullptr, USER_EXCURSION_STACK_TOP);
	ktest_fail(test, __FILE__, __LINE__, "came back from a faulting IRET");
}

struct {
	int runs;
	bool from_user;
	bool frame_at_stack_top;
} user_nmi;

int user_nmi_handler(unsigned int type, struct pt_regs *regs)
{
	user_nmi.runs++;
	user_nmi.from_user = user_mode(regs);
	user_nmi.frame_at_stack_top = regs == (struct pt_regs *)(user_kernel_stack + sizeof(user_kernel_stack)) - 1;
	/* Lets the user code go on to its trap back into the kernel. */
	*(volatile u8 *)user_half_stack = 1;
	return NMI_HANDLED;
}

/* An NMI in ring 3 runs on the task stack and returns there. */
void nmi_from_user_mode_returns(struct ktest *test)
{
	static struct nmiaction action = { .list = { nullptr, nullptr }, .handler = user_nmi_handler,
					   .max_duration = 0, .flags = 0, .name = "ktest-user" };

	if (!ktest_crash_requested(test) || !map_user_half(test))
		return;
	KTEST_ASSERT_EQ(test, __register_nmi_handler(NMI_LOCAL, &action), 0);
	visit = {};
	visit.hits = 1; /* the first trap already goes back to the kernel */
	user_half_stack[0] = 0;
	unsigned long code = user_copy_of(ktest_user_wait);
	pr_info("traps: waiting in user mode for an NMI\n");
	run_user_excursion((char *)code, (volatile u8 *)USER_EXCURSION_FLAG, USER_EXCURSION_STACK_TOP);
	unregister_nmi_handler(NMI_LOCAL, "ktest-user");
	KTEST_EXPECT_EQ(test, user_nmi.runs, 1);
	KTEST_EXPECT_TRUE(test, user_nmi.from_user);
	KTEST_EXPECT_TRUE(test, user_nmi.frame_at_stack_top);
	KTEST_EXPECT_EQ(test, visit.hits, 2);
	KTEST_EXPECT_EQ(test, visit.cs, (unsigned long)__USER_CS);
}

/* Nobody claims a kernel single step: one warning (from the debug stack), and the trap flag goes. */
void kernel_single_step_is_cleared(struct ktest *test)
{
	unsigned long flags;

	if (!ktest_crash_requested(test))
		return;
	asm volatile("pushfq\n\t"
		     "orq $0x100, (%%rsp)\n\t"
		     "popfq\n\t"
		     "nop\n\t"
		     "nop\n\t"
		     "pushfq\n\t"
		     "popq %0"
		     : "=r"(flags) : : "memory", "cc");
	KTEST_EXPECT_FALSE(test, flags & 0x100);
}

/*
 * Give the page below the task stack a guard: the 2 MiB page holding it is
 * split into 4 KiB pages (same frames and rights) and that one page left out.
 */
pte_t guard_split_table[PTRS_PER_PTE] __aligned(4096);

void unmap_page_below_task_stack(void)
{
	unsigned long guard = (unsigned long)task_stack_page(nullptr) - PAGE_SIZE;
	pmd_t *pmd = &level2_kernel_pgt[pmd_index(guard)];
	unsigned long phys = pmd->pmd & PHYSICAL_PAGE_MASK_EARLY & PMD_MASK;
	unsigned long flags = pmd->pmd & 0xfff & ~_PAGE_PSE;

	for (unsigned long i = 0; i < PTRS_PER_PTE; i++)
		guard_split_table[i].pte = (phys + i * PAGE_SIZE) | flags;
	guard_split_table[(guard >> PAGE_SHIFT) & (PTRS_PER_PTE - 1)].pte = 0;
	pmd->pmd = __pa_symbol(guard_split_table) | _KERNPG_TABLE_NOENC;
	__flush_tlb_all();
}

/* Running off the bottom of the task stack: reported as a guard-page hit, on the double-fault stack. */
void stack_overflow_hits_the_guard_page(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	unmap_page_below_task_stack();
	asm volatile("movq %0, %%rsp\n\t"
		     "pushq $0"
		     : : "r"(task_stack_page(nullptr)) : "memory");
}

/*
 * A page of code and a page of stack in the lower (user) half of the
 * address space, in the page table loaded now. While they are in use no
 * early page-table reset may happen, which holds for these short boots.
 */
constexpr unsigned long USER_BASE = 0x10000000UL;
constexpr unsigned long USER_CODE = USER_BASE + 0x100; /* 42 bytes before it stay readable */
u8 user_half_code[PAGE_SIZE] __aligned(PAGE_SIZE);
u8 user_half_stack[PAGE_SIZE] __aligned(PAGE_SIZE);
pud_t user_pud[PTRS_PER_PUD] __aligned(PAGE_SIZE);
pmd_t user_pmd[PTRS_PER_PMD] __aligned(PAGE_SIZE);
pte_t user_pte[PTRS_PER_PTE] __aligned(PAGE_SIZE);

/* outer: no caller frame, calls inner, ud2; inner: builds a frame, int3, ud2. */
const u8 user_half_program[] = {
	0x31, 0xed,			/* 0x0: xor %ebp, %ebp */
	0xe8, 0x02, 0x00, 0x00, 0x00,	/* 0x2: call 0x9 */
	0x0f, 0x0b,			/* 0x7: ud2 */
	0x55,				/* 0x9: push %rbp */
	0x48, 0x89, 0xe5,		/* 0xa: mov %rsp, %rbp */
	0xcc,				/* 0xd: int3 */
	0x0f, 0x0b,			/* 0xe: ud2 */
};

bool map_user_half(struct ktest *test)
{
	pgd_t *pgd = (pgd_t *)__va(__read_cr3() & PHYSICAL_PAGE_MASK_EARLY);
	const unsigned long user_table = _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY;

	if (pgd[pgd_index(USER_BASE)].pgd == (__pa_symbol(user_pud) | user_table))
		return true;
	if (pgd[pgd_index(USER_BASE)].pgd) {
		ktest_skip(test, "the lower half is mapped already");
		return false;
	}
	memset(user_half_code, 0xcc, sizeof(user_half_code));
	memcpy(user_half_code + (USER_CODE - USER_BASE), user_half_program, sizeof(user_half_program));
	user_pte[0].pte = __pa_symbol(user_half_code) | user_table;
	user_pte[1].pte = __pa_symbol(user_half_stack) | user_table;
	user_pmd[pmd_index(USER_BASE)].pmd = __pa_symbol(user_pte) | user_table;
	user_pud[pud_index(USER_BASE)].pud = __pa_symbol(user_pmd) | user_table;
	pgd[pgd_index(USER_BASE)].pgd = __pa_symbol(user_pud) | user_table;
	__flush_tlb_all();
	return true;
}

/* A copy of a template of ring-3 code in the user code page; its user address. */
unsigned long user_copy_of(const char *code)
{
	const unsigned long offset = code == ktest_user_code ? 0x800 : 0xc00;

	memcpy(user_half_code + offset, code, 64);
	return USER_BASE + offset;
}

/* A user stack is walked through its frame pointers, without faulting. */
void user_stack_is_walked(struct ktest *test)
{
	if (!ktest_crash_requested(test) || !map_user_half(test))
		return;
	visit = {};
	visit.hits = 1; /* the first trap goes back to the kernel */
	visit.walk_user = true;
	run_user_excursion((char *)USER_CODE, nullptr, USER_BASE + 2 * PAGE_SIZE);
	KTEST_EXPECT_EQ(test, visit.hits, 2);
	KTEST_ASSERT_EQ(test, visit.nr_user_entries, 2u);
	/* The trap address, then the return address into outer; outer has no frame. */
	KTEST_EXPECT_EQ(test, visit.user_entries[0], USER_CODE + 0xe);
	KTEST_EXPECT_EQ(test, visit.user_entries[1], USER_CODE + 0x7);
}

/* No signals yet: a user-mode ud2 is fatal, and its report shows the user's code bytes. */
void user_oops_shows_user_code(struct ktest *test)
{
	if (!ktest_crash_requested(test) || !map_user_half(test))
		return;
	visit = {};
	run_user_excursion((char *)USER_CODE, nullptr, USER_BASE + 2 * PAGE_SIZE);
	ktest_fail(test, __FILE__, __LINE__, "came back from a user-mode ud2");
}

/* The third counted warning panics. */
void warn_limit_panics(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	warn_limit = 3;
	for (int i = 0; i < 3; i++)
		WARN(one, "traps: warning %d of 3\n", i + 1);
	ktest_fail(test, __FILE__, __LINE__, "went on after the warning limit");
}

/* The first warning panics, before its end marker. */
void panic_on_warn_panics(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	panic_on_warn = 1;
	WARN(one, "traps: the only warning\n");
	ktest_fail(test, __FILE__, __LINE__, "went on after a warning with panic_on_warn");
}

/* A taint that is asked to panic does, once. */
void panic_on_taint_panics(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	panic_on_taint = 1UL << TAINT_USER;
	add_taint(TAINT_USER, LOCKDEP_STILL_OK);
	ktest_fail(test, __FILE__, __LINE__, "went on after a panicking taint");
}

const struct ktest_case traps_crash_cases[] = {
	KTEST_CASE(user_traps_enter_and_return),
	KTEST_CASE(bad_iret_is_a_user_fault),
	KTEST_CASE(nmi_from_user_mode_returns),
	KTEST_CASE(user_stack_is_walked),
	KTEST_CASE(user_oops_shows_user_code),
	KTEST_CASE(warn_is_reported_and_continues),
	KTEST_CASE(kernel_single_step_is_cleared),
	KTEST_CASE(corrupt_frame_is_reported_once),
	KTEST_CASE(cr4_pinning_keeps_smep),
	KTEST_CASE(int3_is_reported_and_continues),
	KTEST_CASE(oopses_are_numbered),
	KTEST_CASE(guard_page_stack_pointer_still_traces),
	KTEST_CASE(bug_oopses),
	KTEST_CASE(null_dereference_oopses),
	KTEST_CASE(general_protection_oopses),
	KTEST_CASE(null_call_oopses),
	KTEST_CASE(mismatched_indirect_call_stops),
	KTEST_CASE(double_fault_uses_its_own_stack),
	KTEST_CASE(stack_overflow_hits_the_guard_page),
	KTEST_CASE(panic_dumps_the_stack),
	KTEST_CASE(warn_limit_panics),
	KTEST_CASE(panic_on_warn_panics),
	KTEST_CASE(panic_on_taint_panics),
	KTEST_CASE(unknown_nmi_panics),
	KTEST_CASE(unknown_nmis_are_reported),
	KTEST_CASE(nested_nmi_repeats_the_handler),
	{},
};

} // namespace

KTEST_SUITE(traps_crash, traps_crash_cases);
