/* Which system call a task is in, for proc's per-process "syscall" file. */
#ifndef _VATOK_PTRACE_H
#define _VATOK_PTRACE_H

#include <uapi/vatok/seccomp.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

struct task_struct;

struct syscall_info {
	__u64 sp;			/* user stack pointer */
	struct seccomp_data data;	/* nr is -1 outside a system call; arch is left 0 */
};

/*
 * 0 with info filled, or -EAGAIN when another task's call could not be
 * read consistently (it was running, or ran while it was read); info is
 * then left as it was. Process context: may sleep while the target gets
 * off its CPU.
 */
[[nodiscard]] int task_current_syscall(struct task_struct *target, struct syscall_info *info);

#endif /* _VATOK_PTRACE_H */
