/*
 * Work done on the way into the kernel from user mode and on every way
 * back: the per-call hooks of a system call and the loop that handles
 * pending work (rescheduling, signals, resume work) before user mode runs
 * again.
 */
#ifndef _VATOK_ENTRY_COMMON_H
#define _VATOK_ENTRY_COMMON_H

#include <vatok/types.h>

struct pt_regs;

enum syscall_work_bit {
	SYSCALL_WORK_BIT_SECCOMP = 0,
	SYSCALL_WORK_BIT_SYSCALL_TRACEPOINT = 1,
	SYSCALL_WORK_BIT_SYSCALL_TRACE = 2,
	SYSCALL_WORK_BIT_SYSCALL_EMU = 3,
	SYSCALL_WORK_BIT_SYSCALL_AUDIT = 4,
	SYSCALL_WORK_BIT_SYSCALL_USER_DISPATCH = 5,
	SYSCALL_WORK_BIT_SYSCALL_EXIT_TRAP = 6,
};

#define SYSCALL_WORK_ENTER 0x3fUL
#define SYSCALL_WORK_EXIT 0x76UL

/* Enables interrupts; the number to dispatch, or -1 to skip the call. */
long syscall_enter_from_user_mode(struct pt_regs *regs, long nr);
/* Runs the exit work and the pending-work loop; returns with interrupts off. */
void syscall_exit_to_user_mode(struct pt_regs *regs);
/* The pending-work loop and the last steps before user mode; interrupts off. */
void exit_to_user_mode_prepare(struct pt_regs *regs);
/* An interrupt or exception going back to user mode. */
extern "C" void irqentry_exit_to_user_mode(struct pt_regs *regs);

/* Signal delivery, owned by the signal code. */
void arch_do_signal_or_restart(struct pt_regs *regs);

#endif /* _VATOK_ENTRY_COMMON_H */
