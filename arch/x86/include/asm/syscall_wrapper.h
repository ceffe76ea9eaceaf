/*
 * Defining a system call. SYSCALL_DEFINEn(name, type1, arg1, ...) defines
 * the table handler __x64_sys_<name>, which reads the arguments from the
 * frame in the order di, si, dx, r10, r8, r9 and forwards them, truncated
 * to the declared types, to the body __do_sys_<name> that follows the
 * macro. The table slot of <name> holds a weak -ENOSYS stub until such a
 * definition exists anywhere in the image: adding a body wires it.
 */
#ifndef _ASM_X86_SYSCALL_WRAPPER_H
#define _ASM_X86_SYSCALL_WRAPPER_H

#include <asm/ptrace.h>

#define __SC_MAP0(m, ...)
#define __SC_MAP1(m, t, a, ...) m(t, a)
#define __SC_MAP2(m, t, a, ...) m(t, a), __SC_MAP1(m, __VA_ARGS__)
#define __SC_MAP3(m, t, a, ...) m(t, a), __SC_MAP2(m, __VA_ARGS__)
#define __SC_MAP4(m, t, a, ...) m(t, a), __SC_MAP3(m, __VA_ARGS__)
#define __SC_MAP5(m, t, a, ...) m(t, a), __SC_MAP4(m, __VA_ARGS__)
#define __SC_MAP6(m, t, a, ...) m(t, a), __SC_MAP5(m, __VA_ARGS__)
#define __SC_MAP(n, ...) __SC_MAP##n(__VA_ARGS__)

#define __SC_DECL(t, a) t a
#define __SC_LONG(t, a) unsigned long a
#define __SC_CAST(t, a) (t) a

#define __SC_X64_REGS1 regs->di
#define __SC_X64_REGS2 __SC_X64_REGS1, regs->si
#define __SC_X64_REGS3 __SC_X64_REGS2, regs->dx
#define __SC_X64_REGS4 __SC_X64_REGS3, regs->r10
#define __SC_X64_REGS5 __SC_X64_REGS4, regs->r8
#define __SC_X64_REGS6 __SC_X64_REGS5, regs->r9

#define SYSCALL_DEFINE0(sname)                                                \
	static long __do_sys_##sname(void);                                   \
	extern "C" long __x64_sys_##sname(const struct pt_regs *regs)          \
	{                                                                     \
		(void)regs;                                                   \
		return __do_sys_##sname();                                    \
	}                                                                     \
	static long __do_sys_##sname(void)

#define SYSCALL_DEFINEx(x, sname, ...)                                                        \
	static inline long __do_sys_##sname(__SC_MAP(x, __SC_DECL, __VA_ARGS__));             \
	static long __se_sys_##sname(__SC_MAP(x, __SC_LONG, __VA_ARGS__))                      \
	{                                                                                     \
		return __do_sys_##sname(__SC_MAP(x, __SC_CAST, __VA_ARGS__));                  \
	}                                                                                     \
	extern "C" long __x64_sys_##sname(const struct pt_regs *regs)                          \
	{                                                                                     \
		return __se_sys_##sname(__SC_X64_REGS##x);                                     \
	}                                                                                     \
	static inline long __do_sys_##sname(__SC_MAP(x, __SC_DECL, __VA_ARGS__))

#define SYSCALL_DEFINE1(name, ...) SYSCALL_DEFINEx(1, name, __VA_ARGS__)
#define SYSCALL_DEFINE2(name, ...) SYSCALL_DEFINEx(2, name, __VA_ARGS__)
#define SYSCALL_DEFINE3(name, ...) SYSCALL_DEFINEx(3, name, __VA_ARGS__)
#define SYSCALL_DEFINE4(name, ...) SYSCALL_DEFINEx(4, name, __VA_ARGS__)
#define SYSCALL_DEFINE5(name, ...) SYSCALL_DEFINEx(5, name, __VA_ARGS__)
#define SYSCALL_DEFINE6(name, ...) SYSCALL_DEFINEx(6, name, __VA_ARGS__)

/* A fallback of a call left out of the build: -ENOSYS unless a body exists. */
#define COND_SYSCALL(sname)                                                   \
	extern "C" __weak long __x64_sys_##sname(const struct pt_regs *regs)   \
	{                                                                     \
		(void)regs;                                                   \
		return -38;                                                   \
	}

#endif /* _ASM_X86_SYSCALL_WRAPPER_H */
