/*
 * The 64-bit system-call table, built at compile time from the numbered
 * list in syscalls/syscall_64.h. Every named call has a weak stub here that
 * answers -ENOSYS, so the table links before the call's body exists; a body
 * defined anywhere with SYSCALL_DEFINEn replaces the stub at link time.
 * Extending the system-call surface is therefore either nothing (a listed
 * call gets its body) or one line in the list (a new number).
 */
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <asm/syscall_wrapper.h>
#include <vatok/compiler.h>
#include <vatok/errno.h>

extern "C" long __x64_sys_ni_syscall(const struct pt_regs *regs)
{
	(void)regs;
	return -ENOSYS;
}

/* The weak stubs of every named call. */
#define __SYSCALL_NI(nr)
#define __SYSCALL(nr, sname) COND_SYSCALL(sname)
#include "syscalls/syscall_64.h"
#undef __SYSCALL
#undef __SYSCALL_NI

/* The table, slot by slot: the list holds every number in order. */
#define __SYSCALL_NI(nr) __x64_sys_ni_syscall,
#define __SYSCALL(nr, sname) __x64_sys_##sname,
extern "C" const sys_call_ptr_t sys_call_table[NR_syscalls] = {
#include "syscalls/syscall_64.h"
};
#undef __SYSCALL
#undef __SYSCALL_NI

/*
 * The index is clamped with a mask computed without a branch, so a
 * mispredicted bound check cannot fetch a pointer beyond the table. The
 * call goes straight through the read-only slot.
 */
__nocfi bool x64_sys_call(struct pt_regs *regs, int nr)
{
	unsigned int unr = (unsigned int)nr;

	if (likely(unr < NR_syscalls)) {
		unsigned long mask;

		asm("cmpq %2, %1; sbbq %0, %0" : "=r"(mask) : "r"((unsigned long)unr), "i"(NR_syscalls) : "cc");
		unr &= (unsigned int)mask;
		regs->ax = (unsigned long)sys_call_table[unr](regs);
		return true;
	}
	return false;
}
