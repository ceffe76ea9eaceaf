/*
 * The architecture's half of running threads: the current task of each
 * processor, the C part of the register switch, a new thread's first
 * frame and first call, and the idle routines the generic idle loop
 * calls when there is nothing to run.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/switch_to.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
#include <vatok/stddef.h>
#include <vatok/string.h>

static_assert(offsetof(struct task_struct, thread.sp) == TASK_threadsp,
	      "the switch assembly's offset of the saved stack pointer is stale");

DEFINE_PER_CPU(struct task_struct *, current_task) = &init_task;

struct task_struct *get_current(void)
{
	return this_cpu_read(current_task);
}

/*
 * Second half of the switch, on next's stack with interrupts off. Kernel
 * threads use no FPU, segment bases or per-task hardware controls, so
 * nothing but the current task and its stack top changes hands here.
 */
extern "C" struct task_struct *__switch_to(struct task_struct *prev, struct task_struct *next)
{
	this_cpu_write(current_task, next);
	this_cpu_write(cpu_current_top_of_stack, (unsigned long)next->stack + THREAD_SIZE);
	set_tsk_thread_flag(next, TIF_NEED_FPU_LOAD);
	return prev;
}

void schedule_tail(struct task_struct *prev);

/* The first C code of a new task: finish the switch, then run its function. */
extern "C" void ret_from_fork(struct task_struct *prev, int (*fn)(void *), void *fn_arg)
{
	schedule_tail(prev);
	if (fn) {
		int ret = fn(fn_arg);

		/* A kernel thread that returns ends with its result. */
		do_exit(ret);
	}
	/* No user mode to return to yet. */
	do_exit(0);
}

/* The register frame of a task's entry from user mode: the top of its stack. */
struct pt_regs *task_pt_regs(struct task_struct *tsk)
{
	return (struct pt_regs *)((unsigned long)tsk->stack + THREAD_SIZE) - 1;
}

/*
 * Lay out a new task's stack: a zeroed register frame at the top and
 * below it the frame __switch_to_asm pops, returning into
 * ret_from_fork_asm with the function in RBX and its argument in R12.
 */
int copy_thread_kernel(struct task_struct *p, int (*fn)(void *), void *arg)
{
	unsigned long top = (unsigned long)p->stack + THREAD_SIZE;
	struct pt_regs *childregs = (struct pt_regs *)top - 1;
	struct inactive_task_frame *frame = (struct inactive_task_frame *)childregs - 1;

	memset(childregs, 0, sizeof(*childregs));
	memset(frame, 0, sizeof(*frame));
	frame->ret_addr = (unsigned long)ret_from_fork_asm;
	frame->bp = (unsigned long)childregs + 1; /* the odd marker ends frame-pointer walks */
	frame->bx = (unsigned long)fn;
	frame->r12 = (unsigned long)arg;
	p->thread.sp = (unsigned long)frame;
	p->thread.fsindex = 0;
	p->thread.gsindex = 0;
	p->thread.fsbase = 0;
	p->thread.gsbase = 0;
	return 0;
}

/* Idle routines. */
#define IDLE_NO_OVERRIDE 0
#define IDLE_HALT 1
#define IDLE_NOMWAIT 2
#define IDLE_POLL 3

static void (*x86_idle)(void);
int boot_option_idle_override = IDLE_NO_OVERRIDE;

void cpu_idle_poll_ctrl(bool enable);

/* STI then HLT: an interrupt between the two still ends the halt. */
noinline __section(".cpuidle.text") void default_idle(void)
{
	asm volatile("sti; hlt" : : : "memory");
}

/*
 * Sleep on the thread flags word: another processor that sets the
 * reschedule flag there wakes this one without an interrupt.
 */
noinline __section(".cpuidle.text") static void mwait_idle(void)
{
	struct task_struct *curr = get_current();
	unsigned long *flags = &curr->thread_info.flags;

	set_tsk_thread_flag(curr, TIF_POLLING_NRFLAG);
	if (!test_tsk_need_resched(curr)) {
		if (boot_cpu_has_bug(X86_BUG_CLFLUSH_MONITOR)) {
			asm volatile("mfence; clflush (%0); mfence" : : "r"(flags) : "memory");
		}
		asm volatile("monitor" : : "a"(flags), "c"(0), "d"(0));
		if (!test_tsk_need_resched(curr))
			asm volatile("sti; mwait" : : "a"(0), "c"(0) : "memory");
		else
			native_irq_enable();
	} else {
		native_irq_enable();
	}
	clear_tsk_thread_flag(curr, TIF_POLLING_NRFLAG);
}

void arch_cpu_idle(void)
{
	if (x86_idle)
		x86_idle();
	else
		default_idle();
}

void arch_cpu_idle_enter(void)
{
}

void arch_cpu_idle_exit(void)
{
}

void arch_cpu_idle_prepare(void)
{
}

[[noreturn]] void arch_cpu_idle_dead(void)
{
	if (smp_ops.play_dead)
		smp_ops.play_dead();
	halt_forever();
}

/* MWAIT serves as C1 when the processor offers it and does not ask for extensions it lacks. */
static bool prefer_mwait_c1_over_halt(const struct cpuinfo_x86 *c)
{
	u32 ecx, edx;

	if (boot_option_idle_override == IDLE_NOMWAIT)
		return false;
	if (!cpu_has(c, X86_FEATURE_MONITOR) || boot_cpu_has_bug(X86_BUG_MONITOR))
		return false;
	if (c->cpuid_level < 5)
		return false;
	ecx = cpuid_ecx(5);
	edx = cpuid_edx(5);
	if (!(ecx & 1))
		return true;
	return (edx & 0xf0) != 0;
}

void select_idle_routine(const struct cpuinfo_x86 *c)
{
	if (boot_option_idle_override == IDLE_POLL && smp_num_siblings > 1)
		pr_warn_once("process: WARNING: polling idle and HT enabled, performance may degrade\n");
	if (x86_idle || boot_option_idle_override == IDLE_POLL)
		return;
	if (boot_cpu_has_bug(X86_BUG_AMD_E400)) {
		/* Without C1E active the E400-aware routine is the plain halt. */
		pr_info("process: using AMD E400 aware idle routine\n");
		x86_idle = default_idle;
	} else if (prefer_mwait_c1_over_halt(c)) {
		pr_info("process: using mwait in idle threads\n");
		x86_idle = mwait_idle;
	} else if (cpu_has(c, X86_FEATURE_TDX_GUEST)) {
		pr_info("process: using TDX aware idle routine\n");
		x86_idle = default_idle;
	} else {
		x86_idle = default_idle;
	}
}

static int __init idle_setup(char *str)
{
	if (!str)
		return -EINVAL;
	if (!strcmp(str, "poll")) {
		pr_info("process: using polling idle threads\n");
		boot_option_idle_override = IDLE_POLL;
		cpu_idle_poll_ctrl(true);
	} else if (!strcmp(str, "halt")) {
		x86_idle = default_idle;
		boot_option_idle_override = IDLE_HALT;
	} else if (!strcmp(str, "nomwait")) {
		boot_option_idle_override = IDLE_NOMWAIT;
	} else {
		return -1;
	}
	return 0;
}
early_param("idle", idle_setup);
