/*
 * Warning and trap reports. An assertion is a ud2 trap plus a bug-table
 * entry (trap address, file, line, flags); the invalid-opcode handler asks
 * report_bug what the trap is, and report_bug prints the report and says
 * whether to carry on (a warning) or die (a BUG). Also the oops-in-progress
 * count, the lock-debugging switch and the hardware description of the
 * stack-dump header.
 */
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/stdarg.h>

#ifdef VATOK_HOST
/*
 * A host program has a table only when a test puts entries in the section;
 * the weak references keep every other host program linkable.
 */
extern struct bug_entry __start___bug_table[] __attribute__((weak));
extern struct bug_entry __stop___bug_table[] __attribute__((weak));
#endif

int oops_in_progress;
int debug_locks = 1;
int debug_locks_silent;
char dump_stack_arch_desc_str[128];

static unsigned long bug_addr(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

struct bug_entry *find_bug(unsigned long bugaddr)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; ++bug)
		if (bugaddr == bug_addr(bug))
			return bug;
	/* Modules' tables come next, once the loader keeps them. */
	return nullptr;
}

void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line)
{
	/* An entry without a file name has a zero displacement. */
	*file = bug->file_disp ? (const char *)&bug->file_disp + bug->file_disp : nullptr;
	*line = bug->line;
}

/*
 * Runs in the trap context of any CPU, possibly with interrupts off: it
 * takes no lock. The only store into the table is the already-reported bit.
 */
enum bug_trap_type report_bug(unsigned long bugaddr, struct pt_regs *regs)
{
	struct bug_entry *bug;
	const char *file;
	unsigned int line;
	bool warning, once, done, no_cut;

	if (!is_valid_bugaddr(bugaddr))
		return BUG_TRAP_TYPE_NONE;

	bug = find_bug(bugaddr);
	if (!bug)
		return BUG_TRAP_TYPE_NONE;

	bug_get_file_line(bug, &file, &line);

	warning = bug->flags & BUGFLAG_WARNING;
	once = bug->flags & BUGFLAG_ONCE;
	done = bug->flags & BUGFLAG_DONE;
	no_cut = bug->flags & BUGFLAG_NO_CUT_HERE;

	if (warning && once) {
		if (done)
			return BUG_TRAP_TYPE_WARN;
		/* Entries that are not report-once never get the bit. */
		bug->flags |= BUGFLAG_DONE;
	}

	if (!no_cut)
		printk(KERN_DEFAULT "------------[ cut here ]------------\n");

	if (warning) {
		__warn(file, line, (void *)bugaddr, BUG_GET_TAINT(bug), regs, nullptr);
		return BUG_TRAP_TYPE_WARN;
	}

	if (file)
		printk(KERN_CRIT "kernel BUG at %s:%u!\n", file, line);
	else
		printk(KERN_CRIT "Kernel BUG at %pB [verbose debug info unavailable]\n", (void *)bugaddr);

	return BUG_TRAP_TYPE_BUG;
}

/* Lets once-warnings fire again. */
void generic_bug_clear_once(void)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++)
		bug->flags &= ~BUGFLAG_DONE;
}

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
	} else {
		console_unblank();
		if (--oops_in_progress == 0)
			wake_up_klogd();
	}
}

/* 1 when this call turned lock debugging off and its caller may report; else 0. */
int debug_locks_off(void)
{
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent) {
			console_verbose();
			return 1;
		}
	}
	return 0;
}

/* Start-up only: output that does not fit is cut. */
void dump_stack_set_arch_desc(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vsnprintf(dump_stack_arch_desc_str, sizeof(dump_stack_arch_desc_str), fmt, args);
	va_end(args);
}
