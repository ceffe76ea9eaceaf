/*
 * Exceptions during start-up that the early handlers cannot resolve. With
 * no exception-table fix-up applicable, the report goes to the early
 * console and the processor stops: nothing else can run yet.
 */
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <asm/traps.h>
#include <vatok/printk.h>

void early_fixup_exception(struct pt_regs *regs, int trapnr)
{
	early_printk("PANIC: early exception 0x%02x IP %lx:%lx error %lx cr2 0x%lx\n", trapnr, regs->cs, regs->ip,
		     regs->orig_ax, read_cr2());
	halt_forever();
}
