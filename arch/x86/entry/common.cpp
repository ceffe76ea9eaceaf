/*
 * The C half of the 64-bit system call: a random stack offset, the entry
 * work, the call through the table, the exit work. Entered from
 * entry_SYSCALL_64 with interrupts off; returns with interrupts off.
 */
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <vatok/compiler.h>
#include <vatok/entry-common.h>
#include <vatok/errno.h>
#include <vatok/jump_label.h>
#include <vatok/percpu.h>
#include <vatok/stackleak.h>

/* On unless "randomize_kstack_offset" says otherwise; the boot option owns the switch. */
extern struct static_key_true randomize_kstack_offset;
/* The offset for this CPU's next system call, stirred on every exit to user mode. */
__weak DEFINE_PER_CPU(u32, kstack_offset);

/*
 * Between 8 and 1032 bytes in steps of 8, taken from the stack before
 * any further call so every callee's frames move.
 */
#define add_random_kstack_offset()                                                           \
	do {                                                                                 \
		if (static_branch_likely(&randomize_kstack_offset)) {                        \
			u32 __off = ((this_cpu_read(kstack_offset) & 0x3ff) + 15) & 0x7f8;   \
			u8 *__ptr = (u8 *)__builtin_alloca(__off);                           \
			asm volatile("" : : "r"(__ptr) : "memory");                          \
		}                                                                            \
	} while (0)

extern "C" void do_syscall_64(struct pt_regs *regs, int nr)
{
	add_random_kstack_offset();
	/*
	 * The compiler records no stack depth, so the erase on the way out
	 * would stop its search at the untouched gap of the offset above:
	 * record the point below it, where the call's frames begin.
	 */
	stackleak_track_stack();
	long snr = syscall_enter_from_user_mode(regs, nr);

	/* -1 from the entry work skips the call and keeps what ax holds. */
	if (!x64_sys_call(regs, (int)snr) && snr != -1)
		regs->ax = (unsigned long)-ENOSYS;

	syscall_exit_to_user_mode(regs);
}
