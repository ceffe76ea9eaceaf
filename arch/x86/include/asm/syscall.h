/*
 * The 64-bit system-call table: 451 handlers, each taking the caller's
 * register frame and returning the value that becomes RAX.
 */
#ifndef _ASM_X86_SYSCALL_H
#define _ASM_X86_SYSCALL_H

#include <vatok/compiler.h>
#include <vatok/types.h>

struct pt_regs;

#define NR_syscalls 451

typedef long (*sys_call_ptr_t)(const struct pt_regs *);
extern "C" const sys_call_ptr_t sys_call_table[NR_syscalls];

/* Every unassigned number, and the fallback of any call not built. */
extern "C" long __x64_sys_ni_syscall(const struct pt_regs *regs);

/*
 * Runs call nr on the frame, storing the result in ax: true when nr named
 * a table slot (compared as unsigned 32-bit), false otherwise (ax untouched).
 */
bool x64_sys_call(struct pt_regs *regs, int nr);

#endif /* _ASM_X86_SYSCALL_H */
