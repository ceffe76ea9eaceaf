/*
 * Stack dumps of the running task and the header line every oops, warning
 * and stack dump starts with: processor, task, taints and kernel version.
 */
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>

/* The version string up to its first blank. */
static int version_prefix_len(const char *version)
{
	const char *sp = strchr(version, ' ');

	return sp ? (int)(sp - version) : (int)strlen(version);
}

/*
 * Before the first task record the running code is the boot processor's
 * idle task. No crash kernel can be loaded and build IDs are not printed.
 */
void dump_stack_print_info(const char *log_lvl)
{
	struct task_struct *tsk = get_current();

	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, raw_smp_processor_id(),
	       tsk ? task_pid_nr(tsk) : 0, tsk ? tsk->comm : "swapper/0", "", print_tainted(), vatok_release,
	       version_prefix_len(vatok_version), vatok_version, "");

	if (dump_stack_arch_desc_str[0] != '\0')
		printk("%sHardware name: %s\n", log_lvl, dump_stack_arch_desc_str);
	/* Work-queue workers and stop-machine describe themselves here once they exist. */
}

void show_regs_print_info(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
}

/*
 * Keeping one CPU's dump from interleaving with another's takes the printk
 * CPU lock; while only the boot processor runs there is nobody to race.
 */
void dump_stack_lvl(const char *log_lvl)
{
	dump_stack_print_info(log_lvl);
	show_stack(nullptr, nullptr, log_lvl);
}

void dump_stack(void)
{
	dump_stack_lvl(KERN_DEFAULT);
}
