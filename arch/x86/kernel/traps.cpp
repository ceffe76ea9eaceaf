/*
 * Exception handlers. Each runs on the processor that faulted, with the
 * saved register frame, interrupts off (interrupt gates); it turns them on
 * only when the interrupted code had them on, and off again before it
 * returns. A kernel-mode fault is either expected (an exception-table
 * fix-up, a warning or assertion site, a die notifier that takes it) or
 * fatal: die() reports it and panics. User-mode faults become signals once
 * processes and the signal core exist.
 */
#include <asm/cpu_entry_area.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/page_types.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/stacktrace.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/stddef.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

/* debug/exception-trace: log fatal signals of user tasks that do not handle them. */
int show_unhandled_signals = 1;

/*
 * The fault record of the running thread (trap number and error code of
 * the last trap), kept here until the thread state exists.
 */
struct trap_record {
	unsigned long trap_nr;
	unsigned long error_code;
};
static struct trap_record current_trap;

static void record_trap(int trapnr, long error_code)
{
	current_trap.trap_nr = trapnr;
	current_trap.error_code = error_code;
}

unsigned long current_trap_nr(void)
{
	return current_trap.trap_nr;
}

/* NMI-style nesting ------------------------------------------------------ */

DEFINE_PER_CPU(int, nmi_style_nesting);

void nmi_style_enter(void)
{
	this_cpu_inc(nmi_style_nesting);
}

void nmi_style_exit(void)
{
	this_cpu_dec(nmi_style_nesting);
}

bool in_nmi_style_context(void)
{
	return this_cpu_read(nmi_style_nesting) > 0;
}

/* The die notifier chain ---------------------------------------------- */

static struct notifier_block *die_chain;

/*
 * Registration runs with interrupts off; the chain is ordered by priority.
 * A block already on the chain is refused: linked a second time it would
 * point at itself and the next trap would walk the chain for ever.
 */
int register_die_notifier(struct notifier_block *n)
{
	struct notifier_block **nl = &die_chain;

	for (struct notifier_block *b = die_chain; b; b = b->next) {
		if (b == n) {
			WARN(1, "notifier callback %ps already registered", n->notifier_call);
			return -EEXIST;
		}
	}
	while (*nl && n->priority <= (*nl)->priority)
		nl = &(*nl)->next;
	n->next = *nl;
	WRITE_ONCE(*nl, n);
	return 0;
}

int unregister_die_notifier(struct notifier_block *n)
{
	for (struct notifier_block **nl = &die_chain; *nl; nl = &(*nl)->next) {
		if (*nl == n) {
			WRITE_ONCE(*nl, n->next);
			return 0;
		}
	}
	return -ENOENT;
}

int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig)
{
	struct die_args args = { .regs = regs, .str = str, .err = err, .trapnr = trap, .signr = sig };
	int ret = NOTIFY_DONE;

	for (struct notifier_block *nb = READ_ONCE(die_chain); nb; nb = READ_ONCE(nb->next)) {
		ret = nb->notifier_call(nb, val, &args);
		if (ret & NOTIFY_STOP_MASK)
			break;
	}
	return ret;
}

/* Helpers ---------------------------------------------------------------- */

static void cond_local_irq_enable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		native_irq_enable();
}

static void cond_local_irq_disable(struct pt_regs *regs)
{
	if (regs->flags & X86_EFLAGS_IF)
		asm volatile("cli" : : : "memory");
}

/* A kernel address holding ud2 (0x0f 0x0b): a warning or assertion site. */
int is_valid_bugaddr(unsigned long addr)
{
	unsigned short ud;

	if (addr < TASK_SIZE_MAX)
		return 0;
	if (copy_from_kernel_nofault(&ud, (void *)addr, sizeof(ud)))
		return 0;
	return ud == 0x0b0f;
}

/*
 * A user-mode trap needs the signal core to reach the task; until user
 * programs can run, such a trap cannot be explained and is treated as fatal.
 */
static void do_user_trap(struct pt_regs *regs, const char *str, long error_code)
{
	die(str, regs, error_code);
}

static void do_trap(int trapnr, int signr, const char *str, struct pt_regs *regs, long error_code,
		    int sicode, void *addr)
{
	if (user_mode(regs)) {
		record_trap(trapnr, error_code);
		do_user_trap(regs, str, error_code);
		return;
	}

	if (fixup_exception(regs, trapnr, error_code, 0))
		return;

	record_trap(trapnr, error_code);
	die(trapnr == X86_TRAP_UD ? "HUX: overwritten function pointer or return address detected" : str, regs,
	    error_code);
}

static void do_error_trap(struct pt_regs *regs, long error_code, const char *str, unsigned long trapnr,
			  int signr, int sicode, void *addr)
{
	if (notify_die(DIE_TRAP, str, regs, error_code, trapnr, signr) != NOTIFY_STOP) {
		cond_local_irq_enable(regs);
		do_trap(trapnr, signr, str, regs, error_code, sicode, addr);
		cond_local_irq_disable(regs);
	}
}

#define SIGILL 4
#define SIGTRAP 5
#define SIGBUS 7
#define SIGFPE 8
#define SIGSEGV 11

void exc_divide_error(struct pt_regs *regs)
{
	do_error_trap(regs, 0, "divide error", X86_TRAP_DE, SIGFPE, 1, (void *)regs->ip);
}

void exc_overflow(struct pt_regs *regs)
{
	do_error_trap(regs, 0, "overflow", X86_TRAP_OF, SIGSEGV, 0, nullptr);
}

void exc_coproc_segment_overrun(struct pt_regs *regs)
{
	do_error_trap(regs, 0, "coprocessor segment overrun", X86_TRAP_OLD_MF, SIGFPE, 0, nullptr);
}

void exc_invalid_tss(struct pt_regs *regs, unsigned long error_code)
{
	do_error_trap(regs, error_code, "invalid TSS", X86_TRAP_TS, SIGSEGV, 0, nullptr);
}

void exc_segment_not_present(struct pt_regs *regs, unsigned long error_code)
{
	do_error_trap(regs, error_code, "segment not present", X86_TRAP_NP, SIGBUS, 0, nullptr);
}

void exc_stack_segment(struct pt_regs *regs, unsigned long error_code)
{
	do_error_trap(regs, error_code, "stack segment", X86_TRAP_SS, SIGBUS, 0, nullptr);
}

void exc_spurious_interrupt_bug(struct pt_regs *regs)
{
	/* Some old processors raise this by mistake: enter and leave. */
}

void exc_bounds(struct pt_regs *regs)
{
	if (notify_die(DIE_TRAP, "bounds", regs, 0, X86_TRAP_BR, SIGSEGV) == NOTIFY_STOP)
		return;
	cond_local_irq_enable(regs);
	if (!user_mode(regs))
		die("bounds", regs, 0);
	do_trap(X86_TRAP_BR, SIGSEGV, "bounds", regs, 0, 0, nullptr);
	cond_local_irq_disable(regs);
}

void exc_alignment_check(struct pt_regs *regs, unsigned long error_code)
{
	const char *str = "alignment check";

	if (notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_AC, SIGBUS) == NOTIFY_STOP)
		return;
	if (!user_mode(regs))
		die("Split lock detected\n", regs, error_code);
	asm volatile("sti" : : : "memory");
	/* The split-lock handler of processor identification would take it here. */
	do_trap(X86_TRAP_AC, SIGBUS, str, regs, error_code, 1, nullptr);
	asm volatile("cli" : : : "memory");
}

/* Invalid opcode: warnings, assertions and the control-flow check ----- */

/*
 * Whether addr is a registered control-flow check site. The kernel's own
 * table of such sites is empty; loadable modules will carry theirs.
 */
static bool is_cfi_trap(unsigned long addr)
{
	return false;
}

static enum bug_trap_type handle_cfi_failure(struct pt_regs *regs)
{
	if (!is_cfi_trap(regs->ip))
		return BUG_TRAP_TYPE_NONE;
	pr_err("CFI failure at %pS (no target information)\n", (void *)regs->ip);
	return BUG_TRAP_TYPE_BUG;
}

static bool handle_bug(struct pt_regs *regs)
{
	bool handled = false;

	if (!is_valid_bugaddr(regs->ip))
		return handled;

	cond_local_irq_enable(regs);
	if (report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN || handle_cfi_failure(regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += 2;
		handled = true;
	}
	cond_local_irq_disable(regs);
	return handled;
}

/*
 * A failed type check of an indirect call executes a ud2 without a bug-table
 * entry: neither report_bug nor the CFI table claims it, and it ends in the
 * oops below.
 */
void exc_invalid_op(struct pt_regs *regs)
{
	if (!user_mode(regs) && handle_bug(regs))
		return;

	do_error_trap(regs, 0, "invalid opcode", X86_TRAP_UD, SIGILL, 2, (void *)regs->ip);
}

/* General protection ----------------------------------------------------- */

enum kernel_gp_hint {
	GP_NO_HINT,
	GP_NON_CANONICAL,
	GP_CANONICAL,
};

/*
 * The memory operand of the faulting instruction would tell a
 * non-canonical pointer from a canonical one; decoding it needs the
 * instruction decoder, which does not exist yet.
 */
static enum kernel_gp_hint get_kernel_gp_address(struct pt_regs *regs, unsigned long *addr)
{
	return GP_NO_HINT;
}

static bool gp_try_fixup_and_notify(struct pt_regs *regs, int trapnr, unsigned long error_code, const char *str,
				    unsigned long address)
{
	if (fixup_exception(regs, trapnr, error_code, address))
		return true;

	record_trap(trapnr, error_code);
	/* No kprobes yet: only the die chain can take the fault. */
	return notify_die(DIE_GPF, str, regs, error_code, trapnr, SIGSEGV) == NOTIFY_STOP;
}

#define GPFSTR "general protection fault"

void exc_general_protection(struct pt_regs *regs, unsigned long error_code)
{
	char desc[sizeof(GPFSTR) + 50 + 2 * sizeof(unsigned long) + 1] = GPFSTR;
	enum kernel_gp_hint hint = GP_NO_HINT;
	unsigned long gp_addr;

	cond_local_irq_enable(regs);

	if (user_mode(regs)) {
		/* Port-privilege emulation and the signal come with user programs. */
		record_trap(X86_TRAP_GP, error_code);
		do_user_trap(regs, desc, error_code);
		goto exit;
	}

	if (gp_try_fixup_and_notify(regs, X86_TRAP_GP, error_code, desc, 0))
		goto exit;

	if (error_code)
		snprintf(desc, sizeof(desc), "segment-related " GPFSTR);
	else
		hint = get_kernel_gp_address(regs, &gp_addr);

	if (hint != GP_NO_HINT)
		snprintf(desc, sizeof(desc), GPFSTR ", %s 0x%lx",
			 (hint == GP_NON_CANONICAL) ? "probably for non-canonical address" : "maybe for address",
			 gp_addr);

	die_addr(desc, regs, error_code, hint == GP_NON_CANONICAL ? gp_addr : 0);

exit:
	cond_local_irq_disable(regs);
}

/* Breakpoint and debug --------------------------------------------------- */

static bool do_int3(struct pt_regs *regs)
{
	/* No kprobes yet: the die chain is the only taker. */
	return notify_die(DIE_INT3, "int3", regs, 0, X86_TRAP_BP, SIGTRAP) == NOTIFY_STOP;
}

/* A breakpoint can hit in any context, NMI included: NMI-style entry in the kernel. */
void exc_int3(struct pt_regs *regs)
{
	/* The live-patching breakpoint handler would get the first look here. */
	if (user_mode(regs)) {
		if (!do_int3(regs)) {
			cond_local_irq_enable(regs);
			do_trap(X86_TRAP_BP, SIGTRAP, "int3", regs, 0, 0, nullptr);
			cond_local_irq_disable(regs);
		}
		return;
	}

	nmi_style_enter();
	if (!do_int3(regs))
		die("int3", regs, 0);
	nmi_style_exit();
}

static unsigned long debug_read_clear_dr6(void)
{
	unsigned long dr6;

	asm volatile("mov %%db6, %0" : "=r"(dr6));
	asm volatile("mov %0, %%db6" : : "r"(0xffff0ff0UL));
	return dr6 ^ 0xffff0ff0UL;
}

/* Disables breakpoints while the handler runs; returns what to restore. */
static unsigned long local_db_save(void)
{
	unsigned long dr7;

	asm volatile("mov %%db7, %0" : "=r"(dr7));
	dr7 &= ~0x400UL;
	if (dr7)
		asm volatile("mov %0, %%db7" : : "r"(0UL));
	return dr7;
}

static void local_db_restore(unsigned long dr7)
{
	if (dr7)
		asm volatile("mov %0, %%db7" : : "r"(dr7));
}

void exc_debug(struct pt_regs *regs)
{
	unsigned long dr6 = debug_read_clear_dr6();
	unsigned long dr7 = local_db_save();

	nmi_style_enter();
	WARN_ON_ONCE(user_mode(regs));

	if (dr6 && notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP) != NOTIFY_STOP) {
		/* A kernel single step nobody claimed. */
		if (WARN_ON_ONCE(dr6 & 0x4000))
			regs->flags &= ~X86_EFLAGS_TF;
	}

	nmi_style_exit();
	local_db_restore(dr7);
}

void noist_exc_debug(struct pt_regs *regs)
{
	unsigned long dr6 = debug_read_clear_dr6();

	WARN_ON_ONCE(!user_mode(regs));
	if (notify_die(DIE_DEBUG, "debug", regs, (long)&dr6, 0, SIGTRAP) == NOTIFY_STOP)
		return;
	/* The trap signal comes with user programs and ptrace. */
	do_user_trap(regs, "debug", 0);
}

/* FPU, device-not-available ----------------------------------------------- */

static void math_error(struct pt_regs *regs, int trapnr)
{
	const char *str = trapnr == X86_TRAP_MF ? "fpu exception" : "simd exception";

	cond_local_irq_enable(regs);
	if (!user_mode(regs)) {
		if (fixup_exception(regs, trapnr, 0, 0))
			goto exit;
		record_trap(trapnr, 0);
		if (notify_die(DIE_TRAP, str, regs, 0, trapnr, SIGFPE) != NOTIFY_STOP)
			die(str, regs, 0);
		goto exit;
	}
	record_trap(trapnr, 0);
	do_user_trap(regs, str, 0);
exit:
	cond_local_irq_disable(regs);
}

void exc_coprocessor_error(struct pt_regs *regs)
{
	math_error(regs, X86_TRAP_MF);
}

void exc_simd_coprocessor_error(struct pt_regs *regs)
{
	math_error(regs, X86_TRAP_XF);
}

void exc_device_not_available(struct pt_regs *regs)
{
	unsigned long cr0;

	asm volatile("mov %%cr0, %0" : "=r"(cr0));
	/* Extended-feature disable comes with the FPU core. */
	if (WARN(cr0 & 8, "CR0.TS was set")) {
		asm volatile("mov %0, %%cr0" : : "r"(cr0 & ~8UL));
		return;
	}
	die("unexpected #NM exception", regs, 0);
}

/* Double fault ------------------------------------------------------------- */

[[noreturn]] void handle_stack_overflow(struct pt_regs *regs, unsigned long fault_address,
					 struct stack_info *info)
{
	const char *name = stack_type_name(info->type);

	printk(KERN_EMERG "BUG: %s stack guard page was hit at %p (stack is %p..%p)\n", name,
	       (void *)fault_address, info->begin, info->end);
	die("stack guard page", regs, 0);
	panic("%s stack guard hit", name);
}

void exc_double_fault(struct pt_regs *regs, unsigned long error_code)
{
	static const char str[] = "double fault";
	unsigned long address = read_cr2();
	struct stack_info info;

	nmi_style_enter();
	notify_die(DIE_TRAP, str, regs, error_code, X86_TRAP_DF, SIGSEGV);
	record_trap(X86_TRAP_DF, error_code);

	/* A fault on no known stack just below one: the guard page was hit. */
	if (get_stack_info_noinstr((unsigned long *)address, nullptr, &info) == false &&
	    get_stack_info_noinstr((unsigned long *)(address + PAGE_SIZE), nullptr, &info))
		handle_stack_overflow(regs, address, &info);

	pr_emerg("traps: PANIC: double fault, error_code: 0x%lx\n", error_code);
	die("double fault", regs, error_code);
	panic("Machine halted.");
}

/* Stack moves for the entry code ------------------------------------------- */

/* A frame from user mode goes to the top of the task stack, where it stays for the exit work. */
struct pt_regs *sync_regs(struct pt_regs *eregs)
{
	struct pt_regs *regs = (struct pt_regs *)current_top_of_stack() - 1;

	if (regs != eregs)
		*regs = *eregs;
	return regs;
}

/*
 * The IRET to user mode faulted: build, below the entry-stack top, the frame
 * the fault would have had if it came from the IRET's target.
 */
struct pt_regs *fixup_bad_iret(struct pt_regs *bad_regs)
{
	struct pt_regs tmp, *new_stack;
	unsigned long sp0;

	/* sp0 is unaligned in the hardware layout. */
	memcpy(&sp0, (char *)this_cpu_ptr(&cpu_tss_rw) + offsetof(struct x86_hw_tss, sp0), sizeof(sp0));
	new_stack = (struct pt_regs *)sp0 - 1;

	/* ip, cs, flags, sp and ss from the stack the IRET used... */
	memcpy(&tmp.ip, (void *)bad_regs->sp, 5 * 8);
	/* ...and the general registers from the faulting frame. */
	memcpy(&tmp, bad_regs, offsetof(struct pt_regs, ip));

	memcpy(new_stack, &tmp, sizeof(tmp));
	BUG_ON(!user_mode(new_stack));
	return new_stack;
}

/* Start-up ------------------------------------------------------------------- */

/*
 * The boot processor's exception handling: its TSS with the interrupt
 * stacks, the run-time gates, then the rest of its per-CPU state.
 */
void trap_init(void)
{
	cpu_init_exception_handling();
	idt_setup_traps();
	cpu_init();
}
