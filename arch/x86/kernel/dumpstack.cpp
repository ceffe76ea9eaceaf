/*
 * Oops reports and stack dumps. A kernel-mode fault without a fix-up ends
 * here: die() serialises concurrent reports, prints the header, the
 * registers, the code bytes around the fault and a call trace across all
 * of the processor's stacks, lets the die notifiers veto, taints the
 * kernel and panics (this build panics on every oops). The trace printer
 * serves every other stack dump too.
 */
#include <asm/idtentry.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/processor.h>
#include <asm/page_types.h>
#include <asm/processor-flags.h>
#include <asm/special_insns.h>
#include <asm/thread_info.h>
#include <asm/unwind.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kallsyms.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

#define OPCODE_BUFSIZE 64
#define PROLOGUE_SIZE 42
#define EPILOGUE_SIZE 21

/* The user frame the running task saved on entry: the top of its kernel stack. */
static struct pt_regs *current_user_regs(void)
{
	return (struct pt_regs *)current_top_of_stack() - 1;
}

/* 0, -EFAULT for unreadable bytes, -EPERM for code that is not ours to read. */
static long copy_code(struct pt_regs *regs, u8 *buf, unsigned long src, unsigned int nbytes)
{
	if (!user_mode(regs))
		return copy_from_kernel_nofault(buf, (u8 *)src, nbytes);
	/* Only the running task's own user frame: another task's code is never read. */
	if (regs != current_user_regs())
		return -EPERM;
	return copy_from_user_nofault(buf, (const void __user *)src, nbytes);
}

void show_opcodes(struct pt_regs *regs, const char *loglvl)
{
	u8 opcodes[OPCODE_BUFSIZE];
	unsigned long prologue = regs->ip - PROLOGUE_SIZE;

	switch (copy_code(regs, opcodes, prologue, sizeof(opcodes))) {
	case 0:
		break;
	case -EPERM:
		return;
	default:
		printk("%sCode: Unable to access opcode bytes at 0x%lx.\n", loglvl, prologue);
		return;
	}
	printk("%sCode: %" __stringify(PROLOGUE_SIZE) "ph <%02x> %" __stringify(EPILOGUE_SIZE) "ph\n", loglvl,
	       opcodes, opcodes[PROLOGUE_SIZE], opcodes + PROLOGUE_SIZE + 1);
}

void show_ip(struct pt_regs *regs, const char *loglvl)
{
	printk("%sRIP: %04x:%pS\n", loglvl, (int)regs->cs, (void *)regs->ip);
	show_opcodes(regs, loglvl);
}

void show_iret_regs(struct pt_regs *regs, const char *log_lvl)
{
	show_ip(regs, log_lvl);
	printk("%sRSP: %04x:%016lx EFLAGS: %08lx", log_lvl, (int)regs->ss, regs->sp, regs->flags);
}

static void show_regs_if_on_stack(struct stack_info *info, struct pt_regs *regs, bool partial,
				  const char *log_lvl)
{
	if (on_stack(info, regs, sizeof(*regs)))
		__show_regs(regs, SHOW_REGS_SHORT, log_lvl);
}

/* A task that is not running starts from the frame its last switch left on its stack. */
static bool task_is_switched_out(struct task_struct *task)
{
	return task && task != get_current();
}

unsigned long *get_stack_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return (unsigned long *)regs->sp;
	if (task_is_switched_out(task))
		return (unsigned long *)READ_ONCE(task->thread.sp);
	return (unsigned long *)__builtin_frame_address(0);
}

unsigned long *get_frame_pointer(struct task_struct *task, struct pt_regs *regs)
{
	if (regs)
		return (unsigned long *)regs->bp;
	if (task_is_switched_out(task))
		return (unsigned long *)((struct inactive_task_frame *)READ_ONCE(task->thread.sp))->bp;
	return (unsigned long *)__builtin_frame_address(0);
}

/* Every kernel text address on the stacks is printed; the unwinder only says which are reliable. */
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl)
{
	struct unwind_state state;
	struct stack_info stack_info = {};
	unsigned long visit_mask = 0;
	bool partial = false;

	printk("%sCall Trace:\n", log_lvl);

	unwind_start(&state, task, regs, stack);
	stack = stack ?: get_stack_pointer(task, regs);
	regs = unwind_get_entry_regs(&state, &partial);

	for (stack = (unsigned long *)(((unsigned long)stack + 7) & ~7UL); stack; stack = stack_info.next_sp) {
		const char *stack_name;

		if (get_stack_info(stack, task, &stack_info, &visit_mask)) {
			/* The position may have overflowed into the guard page below a stack. */
			stack = (unsigned long *)(((unsigned long)stack & PAGE_MASK) + PAGE_SIZE);
			if (get_stack_info(stack, task, &stack_info, &visit_mask))
				break;
		}

		stack_name = stack_type_name(stack_info.type);
		if (stack_name)
			printk("%s <%s>\n", log_lvl, stack_name);

		if (regs)
			show_regs_if_on_stack(&stack_info, regs, partial, log_lvl);

		for (; stack < stack_info.end; stack++) {
			unsigned long real_addr;
			bool reliable = false;
			unsigned long addr = READ_ONCE(*stack);
			unsigned long *ret_addr_p = unwind_get_return_address_ptr(&state);

			if (!kernel_text_address(addr))
				continue;

			if (regs && stack == &regs->ip)
				goto next;

			if (stack == ret_addr_p)
				reliable = true;

			/* No function-graph tracer replaces return addresses here. */
			real_addr = addr;
			printk("%s %s%pBb\n", log_lvl, reliable ? "" : "? ", (void *)real_addr);

			if (!reliable)
				continue;
next:
			unwind_next_frame(&state);
			regs = unwind_get_entry_regs(&state, &partial);
			if (regs)
				show_regs_if_on_stack(&stack_info, regs, partial, log_lvl);
		}

		if (stack_name)
			printk("%s </%s>\n", log_lvl, stack_name);
	}
}

void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl)
{
	/* For the running task without a stack pointer: start at the caller's frame. */
	if (!sp && !task)
		sp = get_stack_pointer(task, nullptr);
	show_trace_log_lvl(task, nullptr, sp, loglvl);
}

void show_stack_regs(struct pt_regs *regs)
{
	show_trace_log_lvl(nullptr, regs, nullptr, "");
}

void show_regs(struct pt_regs *regs)
{
	show_regs_print_info("");
	__show_regs(regs, user_mode(regs) ? SHOW_REGS_USER : SHOW_REGS_ALL, "");
	if (!user_mode(regs))
		show_trace_log_lvl(nullptr, regs, nullptr, "");
}

/* The oops bracket ---------------------------------------------------- */

static int die_lock;		/* a raw spin lock: 0 free, 1 held */
static int die_owner = -1;
static unsigned int die_nest_count;
static int die_counter;
static struct pt_regs exec_summary_regs;

static bool die_trylock(void)
{
	return !__atomic_exchange_n(&die_lock, 1, __ATOMIC_ACQUIRE);
}

unsigned long oops_begin(void)
{
	int cpu;
	unsigned long flags;

	oops_enter();

	flags = native_irq_save();
	cpu = smp_processor_id();
	if (!die_trylock()) {
		/* An oops inside an oops on this processor goes on without the lock. */
		if (cpu != die_owner)
			while (!die_trylock())
				asm volatile("pause");
	}
	die_nest_count++;
	die_owner = cpu;
	console_verbose();
	bust_spinlocks(1);
	return flags;
}

void oops_end(unsigned long flags, struct pt_regs *regs, int signr)
{
	/* A loaded crash kernel would be entered here; none can be loaded yet. */
	bust_spinlocks(0);
	die_owner = -1;
	add_taint(TAINT_DIE, LOCKDEP_NOW_UNRELIABLE);
	die_nest_count--;
	if (!die_nest_count)
		__atomic_store_n(&die_lock, 0, __ATOMIC_RELEASE);
	native_irq_restore(flags);
	oops_exit();

	/* Executive summary in case the oops scrolled away. */
	__show_regs(&exec_summary_regs, SHOW_REGS_ALL, KERN_DEFAULT);

	if (!signr)
		return;
	if (in_nmi_style_context())
		panic("Fatal exception in interrupt");
	if (panic_on_oops)
		panic("Fatal exception");
	/*
	 * Ending only the faulting task needs processes; until they exist the
	 * kernel stack cannot be trusted any more and the system stops.
	 */
	panic("Fatal exception");
}

static void __die_header(const char *str, struct pt_regs *regs, long err)
{
	/* Save the registers of the first oops for the executive summary later. */
	if (!die_counter)
		exec_summary_regs = *regs;

	printk(KERN_DEFAULT "%s: %04lx [#%d]%s%s%s%s%s\n", str, err & 0xffff, ++die_counter, "", " SMP", "", "",
	       " NOPTI");
}

static int __die_body(const char *str, struct pt_regs *regs, long err)
{
	show_regs(regs);
	/* No modules can be loaded yet: the module list is empty. */
	return notify_die(DIE_OOPS, str, regs, err, current_trap_nr(), 11) == NOTIFY_STOP;
}

int __die(const char *str, struct pt_regs *regs, long err)
{
	__die_header(str, regs, err);
	return __die_body(str, regs, err);
}

void die(const char *str, struct pt_regs *regs, long err)
{
	unsigned long flags = oops_begin();
	int sig = 11; /* SIGSEGV */

	if (__die(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}

/* gp_addr is the decoded address of a general-protection fault; nothing more is done with it. */
void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr)
{
	unsigned long flags = oops_begin();
	int sig = 11;

	__die_header(str, regs, err);
	if (__die_body(str, regs, err))
		sig = 0;
	oops_end(flags, regs, sig);
}
