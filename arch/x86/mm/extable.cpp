/*
 * Exceptions during start-up that the early handlers cannot resolve. A
 * warning trap is reported and skipped; anything else goes to the early
 * console and the processor stops: nothing else can run yet.
 */
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <vatok/bug.h>
#include <vatok/printk.h>

void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	/* A warning's ud2: report it and carry on after the two-byte trap. */
	if (trapnr == X86_TRAP_UD && report_bug(regs->ip, regs) == BUG_TRAP_TYPE_WARN) {
		regs->ip += 2;
		return;
	}

	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", trapnr, regs->cs, regs->ip,
		     regs->orig_ax, read_cr2());
	halt_forever();
}
