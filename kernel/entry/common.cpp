/*
 * Entry and exit work of system calls and of interrupts and exceptions
 * that return to user mode. The per-call hooks of tracing, seccomp and
 * audit are not part of this build: their work bits are never set, so the
 * common call reads the work word once on entry and once on exit and finds
 * it zero. The pending-work loop re-reads the thread flags with interrupts
 * off before it lets a task go, so a wake-up or a queued task work that
 * arrives meanwhile is never lost.
 */
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <vatok/compiler.h>
#include <vatok/entry-common.h>
#include <vatok/jump_label.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/task_work.h>

/* Thread flags that keep a task in the loop before user mode. */
#define EXIT_TO_USER_MODE_WORK                                                          \
	((1UL << TIF_NEED_RESCHED) | (1UL << TIF_SIGPENDING) | (1UL << TIF_NOTIFY_SIGNAL) | \
	 (1UL << TIF_NOTIFY_RESUME))

static __always_inline unsigned long read_thread_flags(void)
{
	return __atomic_load_n(&current->thread_info.flags, __ATOMIC_RELAXED);
}

/*
 * No signal can be queued before the signal code exists: a pending flag
 * with nothing behind it is dropped, so the loop ends.
 */
__weak void arch_do_signal_or_restart(struct pt_regs *regs)
{
	(void)regs;
	clear_tsk_thread_flag(current, TIF_NOTIFY_SIGNAL);
	clear_tsk_thread_flag(current, TIF_SIGPENDING);
}

/* The hooks of the entry work that exist in this build: none yet, in their fixed order. */
static long syscall_trace_enter(struct pt_regs *regs, long nr, unsigned long work)
{
	(void)work;
	(void)nr;
	/* A tracer or seccomp may have changed the number: read it again. */
	return (long)(int)regs->orig_ax;
}

long syscall_enter_from_user_mode(struct pt_regs *regs, long nr)
{
	unsigned long work = READ_ONCE(current->thread_info.syscall_work);

	local_irq_enable();
	if (unlikely(work & SYSCALL_WORK_ENTER))
		nr = syscall_trace_enter(regs, nr, work);
	return nr;
}

static void syscall_exit_work(struct pt_regs *regs, unsigned long work)
{
	(void)regs;
	(void)work;
}

static void exit_to_user_mode_loop(struct pt_regs *regs, unsigned long ti_work)
{
	while (ti_work & EXIT_TO_USER_MODE_WORK) {
		local_irq_enable();

		if (ti_work & (1UL << TIF_NEED_RESCHED))
			schedule();
		if (ti_work & ((1UL << TIF_SIGPENDING) | (1UL << TIF_NOTIFY_SIGNAL)))
			arch_do_signal_or_restart(regs);
		if (ti_work & (1UL << TIF_NOTIFY_RESUME)) {
			/* Cleared first: a request made while the work runs is kept for the next pass. */
			clear_tsk_thread_flag(current, TIF_NOTIFY_RESUME);
			if (READ_ONCE(current->task_works))
				task_work_run();
		}

		local_irq_disable();
		ti_work = read_thread_flags();
	}
}

DECLARE_PER_CPU(u32, kstack_offset);
extern struct static_key_true randomize_kstack_offset;

void exit_to_user_mode_prepare(struct pt_regs *regs)
{
	unsigned long ti_work = read_thread_flags();

	if (unlikely(ti_work & EXIT_TO_USER_MODE_WORK)) {
		exit_to_user_mode_loop(regs, ti_work);
		ti_work = read_thread_flags();
	}
	/*
	 * User-return notifiers, the I/O bitmap and the user FPU registers
	 * belong to subsystems this build does not have yet; user programs run
	 * without FPU state of their own.
	 */

	/* The next call's stack offset: only the low 8 bits ever change. */
	if (static_branch_likely(&randomize_kstack_offset))
		this_cpu_write(kstack_offset, this_cpu_read(kstack_offset) ^ (u32)(rdtsc() & 0xff));
}

void syscall_exit_to_user_mode(struct pt_regs *regs)
{
	unsigned long work = READ_ONCE(current->thread_info.syscall_work);

	if (unlikely(work & SYSCALL_WORK_EXIT))
		syscall_exit_work(regs, work);
	local_irq_disable();
	exit_to_user_mode_prepare(regs);
}

extern "C" void irqentry_exit_to_user_mode(struct pt_regs *regs)
{
	exit_to_user_mode_prepare(regs);
}
