/*
 * Warnings and panics. Until processes and the log buffer exist, a warning
 * names CPU 0 and PID 0 and skips the module list and backtrace; a panic
 * reports and stops this processor.
 */
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <vatok/bug.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>

static unsigned long tainted_mask;

void add_taint(unsigned int flag, int lockdep_ok)
{
	tainted_mask |= 1UL << flag;
}

bool test_taint(unsigned int flag)
{
	return tainted_mask & (1UL << flag);
}

unsigned long get_taint(void)
{
	return tainted_mask;
}

void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", 0, 0, file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", 0, 0, caller);

	if (args)
		vprintk(args->fmt, args->args);

	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	add_taint(taint, LOCKDEP_STILL_OK);
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;

	va_start(args, fmt);
	vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	pr_emerg("Kernel panic - not syncing: %s\n", buf);
	halt_forever();
}
