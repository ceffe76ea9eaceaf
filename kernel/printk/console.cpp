/*
 * Consoles and console output: the registry with its command-line
 * selection and preferred console, boot consoles handing over to the first
 * real preferred console, the console lock with its hand-over between
 * printing contexts, and the loop that prints every stored record to every
 * usable console, each at its own place in the log, with a notice of the
 * records it lost. Also suspension, blanking, flushing with a time limit,
 * the panic flush and the start-up of console drivers.
 *
 * The console lock is a counting semaphore of one. There is no scheduler
 * yet, so a context that must wait for it spins; nobody sleeps.
 */
#include <asm/sections.h>
#include <vatok/bug.h>
#include <vatok/console.h>
#include <vatok/cpuhotplug.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/percpu.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internal.h"

struct console *early_console;
struct console *console_drivers;

struct console_cmdline console_cmdline[MAX_CMDLINECONSOLES];
int preferred_console = -1;
int console_set_on_cmdline;
static int keep_bootcon;
bool console_suspend_enabled = true;
int console_msg_format = MSG_FORMAT_DEFAULT;

/* The console lock: a semaphore of count one, plus the holder's state. */
static atomic_t console_sem = ATOMIC_INIT(1);
static int console_locked;
static int console_suspended;
static int console_may_schedule;

/* Hand-over: the context inside a driver call, and whether another spins for the lock. */
static struct printk_lock console_owner_lock = PRINTK_LOCK_INIT;
static void *console_owner;
static bool console_waiter;

/* Output buffers, used only by the console lock holder. */
static char text[PRINTKRB_RECORD_MAX];
static char ext_text[CONSOLE_EXT_LOG_MAX];
static char dropped_text[DROPPED_TEXT_MAX];

/* Services of the scheduler, timers and terminal layer (weak: absent until built). */
__weak void msleep(unsigned int msecs);
__weak int _cond_resched(void);
__weak void console_sysfs_notify(void);
__weak void n_tty_init(void);
__weak bool pm_freezing_in_progress(void);
__weak int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			       int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu),
			       bool multi_instance);

#define for_each_console(con) for ((con) = console_drivers; (con) != nullptr; (con) = (con)->next)

static bool down_trylock_console_sem(void)
{
	int one = 1;

	return __atomic_compare_exchange_n(&console_sem.counter, &one, 0, false, __ATOMIC_ACQUIRE,
					   __ATOMIC_RELAXED);
}

static void down_console_sem(void)
{
	while (!down_trylock_console_sem())
		cpu_relax();
}

static void up_console_sem(void)
{
	atomic_set_release(&console_sem, 1);
}

/* Who is printing: the current task, or this processor while there are no tasks. */
static void *console_owner_token(void)
{
	if (get_current) {
		struct task_struct *tsk = get_current();

		if (tsk)
			return tsk;
	}
	return (void *)(unsigned long)(raw_smp_processor_id() + 1);
}

/* Release the semaphore without printing, inside a printk-safe section. */
static void __up_console_sem(void)
{
	unsigned long flags;

	printk_safe_enter_irqsave(flags);
	up_console_sem();
	printk_safe_exit_irqrestore(flags);
}

static bool __down_trylock_console_sem(void)
{
	unsigned long flags;
	bool ok;

	printk_safe_enter_irqsave(flags);
	ok = down_trylock_console_sem();
	printk_safe_exit_irqrestore(flags);
	return ok;
}

/* May sleep (spins until a scheduler exists). */
void console_lock(void)
{
	/* While another processor panics, wait for it: it prints everything. */
	while (other_cpu_in_panic()) {
		if (msleep)
			msleep(1000);
		else
			cpu_relax();
	}

	down_console_sem();
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock(void)
{
	if (other_cpu_in_panic())
		return 0;
	if (!__down_trylock_console_sem())
		return 0;
	if (console_suspended) {
		__up_console_sem();
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

int is_console_locked(void)
{
	return console_locked;
}

/* Before a driver call: mark this context as the owner a waiter may spin on. */
static void console_lock_spinning_enable(void)
{
	if (panic_in_progress())
		return;
	printk_lock_acquire(&console_owner_lock);
	console_owner = console_owner_token();
	printk_lock_release(&console_owner_lock);
}

/*
 * After a driver call: clear the owner; if someone spins for the lock, it
 * is theirs now, and the caller must neither print on nor release it.
 */
static bool console_lock_spinning_disable_and_check(void)
{
	bool waiter;

	if (panic_in_progress())
		return false;

	printk_lock_acquire(&console_owner_lock);
	waiter = READ_ONCE(console_waiter);
	console_owner = nullptr;
	printk_lock_release(&console_owner_lock);

	if (!waiter)
		return false;

	/* The waiter owns the console lock from here on. */
	WRITE_ONCE(console_waiter, false);
	return true;
}

/*
 * Take the console lock, or spin until its printing owner hands it over
 * after its current record. Returns 1 with the lock held, 0 when the
 * owner will print this context's record too.
 */
int console_trylock_with_handover(void)
{
	unsigned long flags;
	void *owner;
	bool waiter;
	bool spin = false;

	if (console_trylock())
		return 1;

	/* A panicking processor must not be made to wait for us, nor we for it. */
	if (panic_in_progress())
		return 0;

	printk_safe_enter_irqsave(flags);

	printk_lock_acquire(&console_owner_lock);
	owner = READ_ONCE(console_owner);
	waiter = READ_ONCE(console_waiter);
	if (!waiter && owner && owner != console_owner_token()) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	printk_lock_release(&console_owner_lock);

	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return 0;
	}

	while (READ_ONCE(console_waiter))
		cpu_relax();

	printk_safe_exit_irqrestore(flags);
	return 1;
}

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

static bool console_is_usable(struct console *con)
{
	if (!(con->flags & CONSOLE_ENABLED))
		return false;
	if (!con->write)
		return false;
	/* A processor that is not yet online may lack what the driver needs. */
	if (&__cpu_online_mask && !cpu_online(raw_smp_processor_id()) && !(con->flags & CONSOLE_ANY_CPU))
		return false;
	return true;
}

static void call_console_driver(struct console *con, const char *text_out, size_t len, char *dropped)
{
	size_t dropped_len;

	if (con->dropped && dropped) {
		dropped_len = scnprintf(dropped, DROPPED_TEXT_MAX, "** %lu printk messages dropped **\n",
					con->dropped);
		con->dropped = 0;
		con->write(con, dropped, dropped_len);
	}
	con->write(con, text_out, len);
}

/* Records lost by consoles during a panic. */
static int panic_console_dropped;

/*
 * Print the record at con->seq on con. Returns whether there was one;
 * *handover tells that the lock passed to a spinning waiter meanwhile.
 */
static bool console_emit_next_record(struct console *con, char *text_buf, char *ext_buf, char *dropped,
				     bool *handover)
{
	struct printk_info info;
	struct printk_record r;
	unsigned long flags;
	const char *write_text;
	size_t len;

	prb_rec_init_rd(&r, &info, text_buf, PRINTKRB_RECORD_MAX);
	*handover = false;

	if (!prb_read_valid(prb, con->seq, &r))
		return false;

	if (con->seq != r.info->seq) {
		/* Overwritten before this console got to them. */
		con->dropped += r.info->seq - con->seq;
		con->seq = r.info->seq;
		if (panic_in_progress() && panic_console_dropped++ > 10) {
			suppress_panic_printk = 1;
			pr_warn_once("printk: Too many dropped messages. Suppress messages on non-panic CPUs to "
				     "prevent livelock.\n");
		}
	}

	/* Below the console level: consumed, not printed. */
	if (suppress_message_printing(r.info->level)) {
		con->seq++;
		return true;
	}

	if (ext_buf) {
		write_text = ext_buf;
		len = info_print_ext_header(ext_buf, CONSOLE_EXT_LOG_MAX, r.info);
		len += msg_print_ext_body(ext_buf + len, CONSOLE_EXT_LOG_MAX - len, &r.text_buf[0],
					  r.info->text_len, &r.info->dev_info);
	} else {
		write_text = text_buf;
		len = record_print_text(&r, console_msg_format & MSG_FORMAT_SYSLOG, printk_time);
	}

	/* Drivers run with interrupts off; their own messages are stored and printed later. */
	printk_safe_enter_irqsave(flags);
	console_lock_spinning_enable();

	call_console_driver(con, write_text, len, dropped);

	con->seq++;

	*handover = console_lock_spinning_disable_and_check();
	printk_safe_exit_irqrestore(flags);
	return true;
}

/*
 * Print records to every usable console until none has anything left, one
 * record per console per pass. Returns whether any console was usable and
 * the flush was not cut short; *next_seq is the furthest console position.
 */
static bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	bool any_usable = false;
	struct console *con;
	bool any_progress;

	*next_seq = 0;
	*handover = false;

	do {
		any_progress = false;

		for_each_console(con) {
			bool progress;

			if (!console_is_usable(con))
				continue;
			any_usable = true;

			if (con->flags & CONSOLE_EXTENDED)
				progress = console_emit_next_record(con, &text[0], &ext_text[0], nullptr, handover);
			else
				progress = console_emit_next_record(con, &text[0], nullptr, &dropped_text[0],
								    handover);
			if (*handover)
				return false;

			if (con->seq > *next_seq)
				*next_seq = con->seq;

			if (!progress)
				continue;
			any_progress = true;

			/* The panicking processor prints from here on. */
			if (other_cpu_in_panic())
				return false;

			if (do_cond_resched && _cond_resched)
				_cond_resched();
		}
	} while (any_progress);

	return any_usable;
}

static void __console_unlock(void)
{
	console_locked = 0;
	up_console_sem();
}

/*
 * Release the console lock, printing everything stored so far first. A
 * record stored by another context while the lock was held is caught by
 * the re-check after the release.
 */
void console_unlock(void)
{
	bool do_cond_resched;
	bool handover;
	bool flushed;
	u64 next_seq;

	if (console_suspended) {
		up_console_sem();
		return;
	}

	do_cond_resched = console_may_schedule;
	do {
		console_may_schedule = 0;

		flushed = console_flush_all(do_cond_resched, &next_seq, &handover);
		if (!handover)
			__console_unlock();

		if (!flushed)
			break;
	} while (prb_read_valid(prb, next_seq, nullptr) && console_trylock());
}

void console_conditional_schedule(void)
{
	if (console_may_schedule && _cond_resched)
		_cond_resched();
}

void console_unblank(void)
{
	struct console *c;

	/* An oops must not wait for a lock its own processor may hold. */
	if (oops_in_progress) {
		if (!down_trylock_console_sem())
			return;
	} else {
		console_lock();
	}

	console_locked = 1;
	console_may_schedule = 0;
	for_each_console(c)
		if ((c->flags & CONSOLE_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

void console_flush_on_panic(int mode)
{
	struct console *c;

	/* The lock may be held by a processor that will never give it back: print anyway. */
	console_trylock();
	console_may_schedule = 0;

	if (mode == CONSOLE_REPLAY_ALL) {
		u64 seq = prb_first_valid_seq(prb);

		for_each_console(c)
			c->seq = seq;
	}
	console_unlock();
}

struct tty_driver *console_device(int *index)
{
	struct tty_driver *driver = nullptr;
	struct console *c;

	console_lock();
	for_each_console(c) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

/*
 * Wait until the consoles (only con, if given) printed everything stored
 * before the call, up to timeout_ms; the limit starts again whenever they
 * make progress. Without a timer the first pass, which prints everything
 * it can, is the only one.
 */
static bool __pr_flush(struct console *con, int timeout_ms, bool reset_on_progress)
{
	int remaining = timeout_ms;
	struct console *c;
	u64 last_diff = 0;
	u64 printk_seq;
	u64 diff;
	u64 seq;

	seq = prb_next_seq(prb);

	for (;;) {
		diff = 0;

		console_lock();
		for_each_console(c) {
			if (con && con != c)
				continue;
			if (!console_is_usable(c))
				continue;
			printk_seq = c->seq;
			if (printk_seq < seq)
				diff += seq - printk_seq;
		}

		if (console_suspended)
			remaining = 0;
		else if (diff != last_diff && reset_on_progress)
			remaining = timeout_ms;

		console_unlock();

		if (diff == 0 || remaining == 0 || !msleep)
			break;

		if (remaining < 100) {
			msleep(remaining);
			remaining = 0;
		} else {
			msleep(100);
			remaining -= 100;
		}
		last_diff = diff;
	}
	return diff == 0;
}

static bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

void console_stop(struct console *con)
{
	__pr_flush(con, 1000, true);
	console_lock();
	con->flags &= ~CONSOLE_ENABLED;
	console_unlock();
}

void console_start(struct console *con)
{
	console_lock();
	con->flags |= CONSOLE_ENABLED;
	console_unlock();
	__pr_flush(con, 1000, true);
}

void suspend_console(void)
{
	if (!console_suspend_enabled)
		return;
	pr_info("printk: Suspending console(s) (use no_console_suspend to debug)\n");
	pr_flush(1000, true);
	console_lock();
	console_suspended = 1;
	up_console_sem();
}

void resume_console(void)
{
	if (!console_suspend_enabled)
		return;
	down_console_sem();
	console_suspended = 0;
	console_unlock();
	pr_flush(1000, true);
}

/* Registry. */

/* Add or re-prefer a command-line entry; the last one named is the preferred console. */
static int __add_preferred_console(const char *name, int idx, char *options, bool user_specified)
{
	struct console_cmdline *c;
	int i;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (strcmp(c->name, name) == 0 && c->index == idx) {
			if (user_specified)
				c->user_specified = true;
			preferred_console = i;
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;

	preferred_console = i;
	(void)strscpy(c->name, name, sizeof(c->name));
	c->options = options;
	c->user_specified = user_specified;
	c->index = idx;
	return 0;
}

int add_preferred_console(const char *name, int idx, char *options)
{
	return __add_preferred_console(name, idx, options, false);
}

/* "console=": name, index and options; a bare number means a serial port. */
int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4]; /* 4 for "ttyS" */
	char *s, *options;
	int idx;

	console_set_on_cmdline = 1;

	if (str[0] == 0 || strcmp(str, "null") == 0) {
		__add_preferred_console("ttynull", 0, nullptr, true);
		return 1;
	}

	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		(void)strscpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		(void)strscpy(buf, str, sizeof(buf));
	}

	options = strchr(str, ',');
	if (options)
		*(options++) = 0;

	for (s = buf; *s; s++)
		if (isdigit(*s) || *s == ',')
			break;
	idx = (int)simple_strtoul(s, nullptr, 10);
	*s = 0;

	__add_preferred_console(buf, idx, options, true);
	return 1;
}
__setup("console=", console_setup);

static int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

static int __init keep_bootcon_setup(char *str)
{
	keep_bootcon = 1;
	pr_info("printk: debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

static int __init console_suspend_disable(char *str)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

__module_param_call("printk.", console_suspend, &param_ops_bool, &console_suspend_enabled, 0644, -1, 0);

/* Enable a console that nothing on the command line names, as the default. */
static void try_enable_default_console(struct console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;

	if (newcon->setup && newcon->setup(newcon, nullptr) != 0)
		return;

	newcon->flags |= CONSOLE_ENABLED;
	if (newcon->device)
		newcon->flags |= CONSOLE_PREFERRED;
}

/*
 * Match newcon against the command-line entries (user_specified) or the
 * platform entries. 0 when it is enabled, -ENOENT when nothing matched,
 * or the error of its setup.
 */
static int try_enable_preferred_console(struct console *newcon, bool user_specified)
{
	struct console_cmdline *c;
	int i, err;

	for (i = 0, c = console_cmdline; i < MAX_CMDLINECONSOLES && c->name[0]; i++, c++) {
		if (c->user_specified != user_specified)
			continue;
		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			/* Default matching: the name, and the index unless the console takes any. */
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = (short)c->index;

			if (newcon->setup) {
				err = newcon->setup(newcon, c->options);
				if (err)
					return err;
			}
		}
		newcon->flags |= CONSOLE_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CONSOLE_PREFERRED;
		return 0;
	}

	/* Enabled by default or by its driver: accepted without an entry. */
	if ((newcon->flags & CONSOLE_ENABLED) && !user_specified)
		return 0;
	return -ENOENT;
}

static bool is_real_preferred(struct console *con)
{
	return (con->flags & (CONSOLE_PREFERRED | CONSOLE_BOOT)) == CONSOLE_PREFERRED;
}

void register_console(struct console *newcon)
{
	bool bootcon_registered = false;
	bool realcon_registered = false;
	struct console *con;
	int err;

	for_each_console(con) {
		if (WARN(con == newcon, "console '%s%d' already registered\n", con->name, con->index))
			return;
		if (con->flags & CONSOLE_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}

	/* Once a real console exists, a boot console has nothing left to do. */
	if ((newcon->flags & CONSOLE_BOOT) && realcon_registered) {
		pr_info("printk: Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		return;
	}

	/* Nothing preferred on the command line: the first real console with a device gets the job. */
	if (preferred_console < 0) {
		if (!console_drivers || !console_drivers->device || (console_drivers->flags & CONSOLE_BOOT))
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);

	if (err || (newcon->flags & CONSOLE_BRAILLE))
		return;

	/* The boot console already showed the log: the real one starts with new records. */
	if (bootcon_registered && is_real_preferred(newcon))
		newcon->flags &= ~CONSOLE_PRINT_BACKLOG;

	console_lock();

	/* The preferred console heads the list (it is /dev/console). */
	if ((newcon->flags & CONSOLE_PREFERRED) || console_drivers == nullptr) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONSOLE_PREFERRED;
		newcon->flags |= CONSOLE_PREFERRED;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}

	newcon->dropped = 0;
	if (newcon->flags & CONSOLE_PRINT_BACKLOG)
		newcon->seq = syslog_seq;
	else
		newcon->seq = prb_next_seq(prb);

	/* Prints the backlog to the new console. */
	console_unlock();

	if (console_sysfs_notify)
		console_sysfs_notify();

	pr_info("printk: %sconsole [%s%d] enabled\n", (newcon->flags & CONSOLE_BOOT) ? "boot" : "", newcon->name,
		newcon->index);

	if (bootcon_registered && is_real_preferred(newcon) && !keep_bootcon) {
		struct console *next;

		for (con = console_drivers; con; con = next) {
			next = con->next;
			if (con->flags & CONSOLE_BOOT)
				unregister_console(con);
		}
	}
}

int unregister_console(struct console *console)
{
	struct console *con;
	int res;

	pr_info("printk: %sconsole [%s%d] disabled\n", (console->flags & CONSOLE_BOOT) ? "boot" : "",
		console->name, console->index);

	res = -ENODEV;
	console_lock();
	if (console_drivers == console) {
		console_drivers = console->next;
		res = 0;
	} else {
		for_each_console(con) {
			if (con->next == console) {
				con->next = console->next;
				res = 0;
				break;
			}
		}
	}

	if (res) {
		console->flags &= ~CONSOLE_ENABLED;
		console_unlock();
		return res;
	}

	/* The new head is the preferred console now. */
	if (console_drivers != nullptr && (console->flags & CONSOLE_PREFERRED))
		console_drivers->flags |= CONSOLE_PREFERRED;

	console->flags &= ~CONSOLE_ENABLED;
	console->next = nullptr;
	console_unlock();

	if (console_sysfs_notify)
		console_sysfs_notify();

	if (console->exit)
		res = console->exit(console);
	return res;
}

/* Straight to the boot consoles, bypassing the log: for reports where the log may not work. */
void early_printk(const char *fmt, ...)
{
	struct console *con;
	char buf[512];
	va_list args;
	int n;

	va_start(args, fmt);
	n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);

	if (early_console && early_console->write)
		early_console->write(early_console, buf, n);
	/* Several early consoles may be registered at once: each gets the text. */
	for_each_console(con) {
		if (con != early_console && (con->flags & (CONSOLE_BOOT | CONSOLE_ENABLED)) ==
						    (CONSOLE_BOOT | CONSOLE_ENABLED) && con->write)
			con->write(con, buf, n);
	}
}

/* Start-up: the terminal line discipline, then the console drivers' initcalls in link order. */
extern initcall_entry_t __con_initcall_start[], __con_initcall_end[];

void __init console_init(void)
{
	initcall_entry_t *ce;

	if (n_tty_init)
		n_tty_init();

	for (ce = __con_initcall_start; ce < __con_initcall_end; ce++) {
		int ret = initcall_from_entry(ce)();

		(void)ret;
	}
}

static int console_cpu_notify(unsigned int cpu)
{
	if (!pm_freezing_in_progress || !pm_freezing_in_progress()) {
		if (console_trylock())
			console_unlock();
	}
	return 0;
}

static bool in_init_memory(const void *p)
{
	return (const char *)p >= __init_begin && (const char *)p < __init_end;
}

/*
 * Boot consoles living in start-up memory must go before that memory is
 * freed, even though no real console may have taken over yet.
 */
static int __init printk_late_init(void)
{
	struct console *con, *next;

	for (con = console_drivers; con; con = next) {
		next = con->next;
		if (!(con->flags & CONSOLE_BOOT))
			continue;
		if (in_init_memory(con) || in_init_memory((const void *)con->write) ||
		    in_init_memory((const void *)con->read) || in_init_memory((const void *)con->device) ||
		    in_init_memory((const void *)con->unblank) || in_init_memory(con->data)) {
			pr_warn("printk: bootconsole [%s%d] uses init memory and must be disabled even before the "
				"real one is ready\n",
				con->name, con->index);
			unregister_console(con);
		}
	}

	if (__cpuhp_setup_state)
		__cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "printk:online", false, console_cpu_notify, nullptr,
				    false);
	return 0;
}
late_initcall(printk_late_init);
