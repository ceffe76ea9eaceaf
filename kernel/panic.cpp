/*
 * The last line of error handling: panic, the oops bracket around an
 * architecture's fault report, warnings and the taint mask. Nothing here
 * allocates or sleeps; waits are busy-waits, since timers may be dead.
 */
#include <asm/delay.h>
#include <asm/irqflags.h>
#include <asm/kdebug.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <vatok/bug.h>
#include <vatok/console.h>
#include <vatok/cpumask.h>
#include <vatok/kmsg_dump.h>
#include <vatok/nmi.h>
#include <vatok/reboot.h>
#include <vatok/sched/debug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/sched.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

void dump_stack(void);
extern int suppress_printk;

int panic_timeout = -1;
int panic_on_oops = 1;
int panic_on_warn;
unsigned long panic_print;
int pause_on_oops;
bool crash_kexec_post_notifiers;
unsigned long panic_on_taint;
bool panic_on_taint_nousertaint;
unsigned int warn_limit;
unsigned int sysctl_oops_all_cpu_backtrace;
long (*panic_blink)(int state);
int panic_cpu = PANIC_CPU_INVALID;
struct notifier_block *panic_notifier_list;

static unsigned long tainted_mask;
static int warn_count;
static int pause_on_oops_flag;
static int pause_on_oops_lock;

const struct taint_flag taint_flags[TAINT_FLAGS_COUNT] = {
	[0] = { ' ', ' ', false },
	[TAINT_FORCED_MODULE] = { 'F', ' ', true },
	[TAINT_CPU_OUT_OF_SPEC] = { 'S', ' ', false },
	[TAINT_FORCED_RMMOD] = { 'R', ' ', false },
	[TAINT_MACHINE_CHECK] = { 'M', ' ', false },
	[TAINT_BAD_PAGE] = { 'B', ' ', false },
	[TAINT_USER] = { 'U', ' ', false },
	[TAINT_DIE] = { 'D', ' ', false },
	[TAINT_OVERRIDDEN_ACPI_TABLE] = { 'A', ' ', false },
	[TAINT_WARN] = { 'W', ' ', false },
	[TAINT_CRAP] = { 'C', ' ', true },
	[TAINT_FIRMWARE_WORKAROUND] = { 'I', ' ', false },
	[TAINT_OOT_MODULE] = { 'O', ' ', true },
	[TAINT_UNSIGNED_MODULE] = { 'E', ' ', true },
	[TAINT_SOFTLOCKUP] = { 'L', ' ', false },
	[TAINT_LIVEPATCH] = { 'K', ' ', true },
	[TAINT_AUX] = { 'X', ' ', true },
	[TAINT_RANDSTRUCT] = { 'T', ' ', true },
	[TAINT_TEST] = { 'N', ' ', true },
};

/* The flags of the table: bits 1 to 18. */
#define TAINT_TABLE_MASK (TAINT_FLAGS_MAX & ~1UL)

/* Busy-wait a millisecond on the calibrated delay: timers may be dead. */
static void mdelay_one(void)
{
	__const_udelay(1000UL * 0x10c7);
}

/* Taint ---------------------------------------------------------------- */

void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok)
{
	if (lockdep_ok == LOCKDEP_NOW_UNRELIABLE && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST))
		pr_warn("Disabling lock debugging due to kernel taint\n");

	__atomic_fetch_or(&tainted_mask, 1UL << flag, __ATOMIC_SEQ_CST);

	if (tainted_mask & panic_on_taint) {
		panic_on_taint = 0;
		panic("panic_on_taint set ...");
	}
}

bool test_taint(unsigned int flag)
{
	return tainted_mask & (1UL << flag);
}

unsigned long get_taint(void)
{
	return tainted_mask;
}

/* Shared and not reentrant: "Not tainted", or "Tainted: " and one column per flag. */
const char *print_tainted(void)
{
	static char buf[TAINT_FLAGS_COUNT + sizeof("Tainted: ")];
	char *s;

	if (!tainted_mask)
		return "Not tainted";

	s = buf + snprintf(buf, sizeof(buf), "Tainted: ");
	for (unsigned int i = 1; i < TAINT_FLAGS_COUNT; i++)
		*s++ = test_taint(i) ? taint_flags[i].c_true : taint_flags[i].c_false;
	*s = '\0';
	return buf;
}

/* "panic_on_taint=<hex mask>[,nousertaint]" */
int parse_panic_on_taint(char *s)
{
	char *taint_str;
	unsigned long mask;

	if (!s)
		return -EINVAL;

	taint_str = strsep(&s, ",");
	if (kstrtoul(taint_str, 16, &mask))
		return -EINVAL;

	mask &= TAINT_TABLE_MASK;
	if (!mask)
		return -EINVAL;

	panic_on_taint = mask;
	if (s && !strcmp(s, "nousertaint"))
		panic_on_taint_nousertaint = true;

	pr_info("panic_on_taint: bitmask=0x%lx nousertaint_mode=%sabled\n", panic_on_taint,
		panic_on_taint_nousertaint ? "en" : "dis");
	return 0;
}

/* "oops=panic": any other value is accepted and ignored. */
int parse_oops(char *s)
{
	if (!s)
		return -EINVAL;
	if (!strcmp(s, "panic"))
		panic_on_oops = 1;
	return 0;
}

/* Warnings ------------------------------------------------------------- */

void check_panic_on_warn(const char *origin)
{
	unsigned int limit;

	if (panic_on_warn)
		panic("%s: panic_on_warn set ...\n", origin);

	limit = READ_ONCE(warn_limit);
	if (__atomic_add_fetch(&warn_count, 1, __ATOMIC_SEQ_CST) >= (int)limit && limit)
		panic("%s: system warned too often (kernel.warn_limit is %d)", origin, limit);
}

void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	/* Tracing stops here on request once the tracer exists. */
	struct task_struct *tsk = get_current();
	pid_t pid = tsk ? task_pid_nr(tsk) : 0;

	if (file)
		pr_warn("WARNING: CPU: %d PID: %d at %s:%d %pS\n", raw_smp_processor_id(), pid, file, line, caller);
	else
		pr_warn("WARNING: CPU: %d PID: %d at %pS\n", raw_smp_processor_id(), pid, caller);

	if (args)
		vprintk(args->fmt, args->args);

	/* No modules can be loaded yet: the module list is empty. */

	if (regs) {
		show_regs(regs);
		check_panic_on_warn("kernel");
	} else {
		check_panic_on_warn("kernel");
		dump_stack();
	}

	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	add_taint(taint, LOCKDEP_STILL_OK);
}

/* The oops bracket ----------------------------------------------------- */

static void spin_lock_pause(void)
{
	while (__atomic_exchange_n(&pause_on_oops_lock, 1, __ATOMIC_ACQUIRE))
		asm volatile("pause");
}

static void spin_unlock_pause(void)
{
	__atomic_store_n(&pause_on_oops_lock, 0, __ATOMIC_RELEASE);
}

/*
 * The first oopsing CPU prints at once; a second one waits pause_on_oops
 * seconds; further ones wait until that wait ends.
 */
static void do_oops_enter_exit(void)
{
	static int spin_counter;
	unsigned long flags;

	if (!pause_on_oops)
		return;

	flags = native_irq_save();
	spin_lock_pause();
	if (!pause_on_oops_flag) {
		pause_on_oops_flag = 1;
	} else if (!spin_counter) {
		spin_counter = pause_on_oops;
		do {
			spin_unlock_pause();
			for (int i = 0; i < 1000; i++) {
				touch_nmi_watchdog();
				mdelay_one();
			}
			spin_lock_pause();
		} while (--spin_counter);
		pause_on_oops_flag = 0;
	} else {
		while (spin_counter) {
			spin_unlock_pause();
			touch_nmi_watchdog();
			mdelay_one();
			spin_lock_pause();
		}
	}
	spin_unlock_pause();
	native_irq_restore(flags);
}

bool oops_may_print(void)
{
	return pause_on_oops_flag == 0;
}

void oops_enter(void)
{
	debug_locks_off();
	do_oops_enter_exit();
	if (sysctl_oops_all_cpu_backtrace)
		arch_trigger_cpumask_backtrace(cpu_online_mask, 0);
}

void oops_exit(void)
{
	do_oops_enter_exit();
	printk(KERN_WARNING "---[ end trace %016llx ]---\n", 0ULL);
	kmsg_dump(KMSG_DUMP_OOPS);
}

/* Panic ----------------------------------------------------------------- */

[[noreturn]] void panic_smp_self_stop(void)
{
	for (;;)
		asm volatile("pause");
}

void nmi_panic(struct pt_regs *regs, const char *msg)
{
	int old_cpu = PANIC_CPU_INVALID;
	int this_cpu = raw_smp_processor_id();

	if (__atomic_compare_exchange_n(&panic_cpu, &old_cpu, this_cpu, false, __ATOMIC_SEQ_CST,
					__ATOMIC_SEQ_CST))
		panic("%s", msg);
	else if (old_cpu != this_cpu)
		nmi_panic_self_stop(regs);
}

static long no_blink(int state)
{
	return 0;
}

/* panic_print bits. */
#define PANIC_PRINT_TASK_INFO 0x01
#define PANIC_PRINT_MEM_INFO 0x02
#define PANIC_PRINT_TIMER_INFO 0x04
#define PANIC_PRINT_LOCK_INFO 0x08
#define PANIC_PRINT_FTRACE_INFO 0x10
#define PANIC_PRINT_ALL_PRINTK_MSG 0x20
#define PANIC_PRINT_ALL_CPU_BT 0x40

/*
 * The extra information panic_print asks for. Memory, timer-list and trace
 * dumps print once their owners provide them; there is no lock-dependency
 * tracker, so that bit prints nothing.
 */
static void panic_print_sys_info(void)
{
	if (panic_print & PANIC_PRINT_TASK_INFO)
		show_state_filter(0);
}

static void panic_call_notifiers(char *buf)
{
	for (struct notifier_block *nb = panic_notifier_list; nb; nb = nb->next)
		if (nb->notifier_call(nb, 0, buf) & NOTIFY_STOP_MASK)
			break;
}

void panic(const char *fmt, ...)
{
	static char buf[1024];
	va_list args;
	long i, i_next = 0, len;
	int state = 0;
	int old_cpu, this_cpu;
	bool _crash_kexec_post_notifiers = crash_kexec_post_notifiers;

	/* A warning raised on the way must not come back here. */
	if (panic_on_warn)
		panic_on_warn = 0;

	asm volatile("cli" : : : "memory");

	this_cpu = raw_smp_processor_id();
	old_cpu = PANIC_CPU_INVALID;
	if (!__atomic_compare_exchange_n(&panic_cpu, &old_cpu, this_cpu, false, __ATOMIC_SEQ_CST,
					 __ATOMIC_SEQ_CST) &&
	    old_cpu != this_cpu)
		panic_smp_self_stop();

	console_verbose();
	bust_spinlocks(1);

	va_start(args, fmt);
	len = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	if (len && buf[len - 1] == '\n')
		buf[len - 1] = '\0';

	pr_emerg("Kernel panic - not syncing: %s\n", buf);

	/* The oops already printed the stack. */
	if (!test_taint(TAINT_DIE) && oops_in_progress <= 1)
		dump_stack();

	/*
	 * Without a crash kernel there are no registers to save for a dump, so
	 * both orders of crash_kexec_post_notifiers stop the other processors
	 * the same way: nothing else may run past the reason.
	 */
	(void)_crash_kexec_post_notifiers;
	if (panic_print & PANIC_PRINT_ALL_CPU_BT)
		arch_trigger_cpumask_backtrace(cpu_online_mask, 0);
	smp_ops.stop_other_cpus(0);
	panic_call_notifiers(buf);
	panic_print_sys_info();
	kmsg_dump(KMSG_DUMP_PANIC);

	console_unblank();
	debug_locks_off();
	console_flush_on_panic(CONSOLE_FLUSH_PENDING);
	if (panic_print & PANIC_PRINT_ALL_PRINTK_MSG)
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

	if (!panic_blink)
		panic_blink = no_blink;

	if (panic_timeout > 0) {
		pr_emerg("Rebooting in %d seconds..\n", panic_timeout);
		for (i = 0; i < panic_timeout * 1000L; i += 100) {
			touch_nmi_watchdog();
			if (i >= i_next) {
				i += panic_blink(state ^= 1);
				i_next = i + 200;
			}
			for (int ms = 0; ms < 100; ms++)
				mdelay_one();
		}
	}
	if (panic_timeout != 0) {
		if (panic_reboot_mode != REBOOT_UNDEFINED)
			reboot_mode = panic_reboot_mode;
		emergency_restart();
	}

	pr_emerg("---[ end Kernel panic - not syncing: %s ]---\n", buf);
	suppress_printk = 1;
	asm volatile("sti" : : : "memory");
	for (i = 0;; i += 100) {
		touch_softlockup_watchdog();
		if (i >= i_next) {
			i += panic_blink(state ^= 1);
			i_next = i + 200;
		}
		for (int ms = 0; ms < 100; ms++)
			mdelay_one();
	}
}

/* The compiler's stack-canary failure hook. */
extern "C" [[noreturn]] void __stack_chk_fail(void)
{
	panic("stack-protector: Kernel stack is corrupted in: %pB", __builtin_return_address(0));
}

core_param(panic, panic_timeout, int, 0644);
core_param(panic_print, panic_print, ulong, 0644);
core_param(pause_on_oops, pause_on_oops, int, 0644);
core_param(panic_on_warn, panic_on_warn, int, 0644);
core_param(crash_kexec_post_notifiers, crash_kexec_post_notifiers, bool, 0644);
early_param("oops", parse_oops);
early_param("panic_on_taint", parse_panic_on_taint);
