/*
 * Message issuing and storing: from a printk call to a record in the log
 * ring. Parses the level and continuation prefixes, stamps the caller and
 * the time, appends continuation fragments to their caller's open record,
 * truncates what does not fit, guards against recursion, and then prints
 * through the consoles or, where printing is not safe (NMI, printk-safe
 * sections, scheduler context), defers it to per-CPU interrupt work.
 * Also here: the level settings and their boot options, rate limits and
 * the processor-synchronisation lock for multi-line reports.
 */
#include <asm/delay.h>
#include <vatok/cmdline.h>
#include <vatok/console.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/moduleparam.h>
#include <vatok/percpu.h>
#include <vatok/ratelimit.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internal.h"

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};

int suppress_printk;
int suppress_panic_printk;
int printk_delay_msec;
bool printk_time = true;
bool ignore_loglevel;
bool printk_console_no_auto_verbose;

static bool __printk_percpu_data_ready;

DEFINE_PER_CPU(int, printk_context);
DEFINE_PER_CPU(u8, printk_count);
DEFINE_PER_CPU(u8, printk_count_nmi);
static u8 printk_count_early;
static u8 printk_count_nmi_early;
DEFINE_PER_CPU(int, printk_pending);

static const char trunc_msg[] = "<truncated>";

struct latched_seq clear_seq = { .latch = 0, .val = { 0, 0 } };
u64 syslog_seq;

u64 latched_seq_read_nolock(struct latched_seq *ls)
{
	unsigned int seq;
	u64 val;

	do {
		seq = __atomic_load_n(&ls->latch, __ATOMIC_ACQUIRE);
		val = __atomic_load_n(&ls->val[seq & 1], __ATOMIC_RELAXED);
		smp_rmb();
	} while (__atomic_load_n(&ls->latch, __ATOMIC_RELAXED) != seq);
	return val;
}

/* Writers are serialised by their caller. */
void latched_seq_write(struct latched_seq *ls, u64 val)
{
	__atomic_fetch_add(&ls->latch, 1, __ATOMIC_RELEASE);
	__atomic_store_n(&ls->val[0], val, __ATOMIC_RELAXED);
	__atomic_fetch_add(&ls->latch, 1, __ATOMIC_RELEASE);
	__atomic_store_n(&ls->val[1], val, __ATOMIC_RELAXED);
}

bool printk_percpu_data_ready(void)
{
	return __printk_percpu_data_ready;
}

/* Start-up marks per-CPU data ready once the per-CPU areas exist. */
void printk_mark_percpu_data_ready(void)
{
	__printk_percpu_data_ready = true;
}

bool panic_in_progress(void)
{
	if (!&panic_cpu)
		return false;
	return __atomic_load_n(&panic_cpu, __ATOMIC_RELAXED) != PANIC_CPU_INVALID;
}

bool other_cpu_in_panic(void)
{
	if (!panic_in_progress())
		return false;
	return __atomic_load_n(&panic_cpu, __ATOMIC_RELAXED) != raw_smp_processor_id();
}

void __printk_safe_enter(void)
{
	this_cpu_inc(printk_context);
}

void __printk_safe_exit(void)
{
	this_cpu_dec(printk_context);
}

/* This context's recursion counter: per CPU and per normal/NMI context once per-CPU data exists. */
static u8 *printk_recursion_counter(void)
{
	if (printk_percpu_data_ready())
		return printk_in_nmi() ? this_cpu_ptr(&printk_count_nmi) : this_cpu_ptr(&printk_count);
	return printk_in_nmi() ? &printk_count_nmi_early : &printk_count_early;
}

/*
 * Enter a message store: interrupts off, and one level deeper in this
 * context's recursion count. False (interrupts as before) when the
 * message would nest more than PRINTK_MAX_RECURSION deep.
 */
bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags)
{
	*flags = printk_irq_save();
	*recursion_ptr = printk_recursion_counter();
	if (**recursion_ptr > PRINTK_MAX_RECURSION) {
		printk_irq_restore(*flags);
		return false;
	}
	(**recursion_ptr)++;
	return true;
}

void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags)
{
	(*recursion_ptr)--;
	printk_irq_restore(flags);
}

/* The issuing task's PID, or 0x80000000 + the processor outside task context. */
static u32 printk_caller_id(void)
{
	if (printk_in_task()) {
		if (get_current && task_pid_nr) {
			struct task_struct *tsk = get_current();

			return tsk ? (u32)task_pid_nr(tsk) : 0;
		}
		return 0;
	}
	return 0x80000000 + (u32)raw_smp_processor_id();
}

static u64 printk_clock(void)
{
	return local_clock ? local_clock() : 0;
}

u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;

	while (text[0] == KERN_SOH_ASCII && text[1]) {
		char c = text[1];

		if (c >= '0' && c <= '7') {
			/* The first level prefix wins. */
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = c - '0';
		} else if (c == 'c') {
			if (flags)
				*flags |= LOG_CONT;
		} else {
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

/* Format into text (size bytes with the NUL), take off the newline and the prefixes. */
static u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt, va_list args)
{
	u16 text_len;

	text_len = (u16)vscnprintf(text, size, fmt, args);

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}

	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);

		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	return text_len;
}

/* The size and marker of a message that did not fit: at most a quarter of the log. */
static void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;

	if (*text_len > max_text_len)
		*text_len = (u16)max_text_len;

	*trunc_msg_len = sizeof(trunc_msg) - 1;
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
{
	struct prb_reserved_entry e;
	u16 trunc_msg_len = 0;
	struct printk_record r;
	unsigned long irqflags;
	char prefix_buf[8];
	u8 *recursion_ptr;
	u16 reserve_size;
	va_list args2;
	u16 text_len;
	u32 caller_id;
	u8 flags = 0;
	u64 ts_nsec;
	int ret = 0;
	int len;

	if (!printk_enter_irqsave(&recursion_ptr, &irqflags))
		return 0;

	ts_nsec = printk_clock();
	caller_id = printk_caller_id();

	/* A first pass only measures and keeps the leading prefixes. */
	va_copy(args2, args);
	len = vsnprintf(&prefix_buf[0], sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	if (len < 0)
		len = 0;
	reserve_size = len + 1 > PRINTK_MESSAGE_MAX ? PRINTK_MESSAGE_MAX : (u16)(len + 1);

	if (facility == 0)
		printk_parse_prefix(&prefix_buf[0], &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, prb, &r, caller_id, PRINTK_MESSAGE_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility, &flags, fmt,
						 args);
			r.info->text_len += text_len;

			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, prb, &r)) {
		/* No room for it whole: store its start with a marker. */
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, prb, &r))
			goto out;
	}

	text_len = printk_sprint(&r.text_buf[0], reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = (u8)facility;
	r.info->level = level & 7;
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	/* A message without its newline stays open for continuation fragments. */
	if (!(flags & LOG_NEWLINE))
		prb_commit(&e);
	else
		prb_final_commit(&e);

	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(recursion_ptr, irqflags);
	return ret;
}

/* The optional delay before each message, keeping the lockup detectors quiet. */
static void printk_delay(void)
{
	int m = printk_delay_msec;

	if (!m)
		return;
	while (m--) {
		udelay(1000);
		if (touch_nmi_watchdog)
			touch_nmi_watchdog();
		if (touch_softlockup_watchdog)
			touch_softlockup_watchdog();
	}
}

int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
{
	bool in_sched = false;
	int printed_len;

	if (unlikely(suppress_printk))
		return 0;

	/* Keep other processors from flooding the log while one panics. */
	if (unlikely(suppress_panic_printk) && other_cpu_in_panic())
		return 0;

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		in_sched = true;
	}

	printk_delay();

	printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (!in_sched) {
		/* Print everything pending, or leave it to the holder of the console lock. */
		if (console_trylock_with_handover())
			console_unlock();
		wake_up_klogd();
	} else {
		defer_console_output();
	}
	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

int vprintk_deferred(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
}

int vprintk(const char *fmt, va_list args)
{
	/* Inside a console driver or an NMI: store now, print later. */
	if (this_cpu_read(printk_context) || printk_in_nmi())
		return vprintk_deferred(fmt, args);
	return vprintk_default(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk(fmt, args);
	va_end(args);
	return r;
}

int _printk_deferred(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_deferred(fmt, args);
	va_end(args);
	return r;
}

void __warn_printk(const char *fmt, ...)
{
	va_list args;

	printk(KERN_WARNING "------------[ cut here ]------------\n");
	va_start(args, fmt);
	vprintk(fmt, args);
	va_end(args);
}

/*
 * Deferred work: with PRINTK_PENDING_OUTPUT print through the console lock
 * (or leave it to its holder); with PRINTK_PENDING_WAKEUP wake log readers.
 * It is meant to run as this processor's interrupt work; the interrupt-work
 * core does not exist yet, so the bits stay pending and the next message
 * printed directly prints everything stored meanwhile.
 */
void wake_up_klogd_work_func(void)
{
	int pending = this_cpu_xchg(printk_pending, 0);

	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}
	/* Log readers wait on log_wait once the device reader and the syslog call exist. */
}

static void __wake_up_klogd(int val)
{
	if (!printk_percpu_data_ready())
		return;

	/* Pairs with the barrier of a reader that is about to sleep. */
	smp_mb();
	if (!(val & PRINTK_PENDING_OUTPUT)) {
		/* No reader can wait yet: nobody to wake. */
		return;
	}
	__atomic_fetch_or(this_cpu_ptr(&printk_pending), val, __ATOMIC_RELAXED);
}

void wake_up_klogd(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

void defer_console_output(void)
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

void printk_trigger_flush(void)
{
	defer_console_output();
}

void console_verbose(void)
{
	if (console_loglevel && !printk_console_no_auto_verbose)
		console_loglevel = CONSOLE_LOGLEVEL_MOTORMOUTH;
}

/* Rate limits. */
static DEFINE_RATELIMIT_STATE(printk_ratelimit_state, 5 * HZ, 10);

int __printk_ratelimit(const char *func)
{
	return ___ratelimit(&printk_ratelimit_state, func);
}

/* Needs the timer core's tick counter. */
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs)
{
	unsigned long now = jiffies;
	unsigned long elapsed = now - *caller_jiffies;

	/* The interval in ticks, rounded up. */
	if (*caller_jiffies && elapsed <= ((unsigned long)interval_msecs * HZ + 999) / 1000)
		return false;

	*caller_jiffies = now;
	return true;
}

/* The processor-synchronisation lock that keeps multi-line reports from interleaving. */
static atomic_t printk_cpu_sync_owner = ATOMIC_INIT(-1);
static atomic_t printk_cpu_sync_nested = ATOMIC_INIT(0);

int __printk_cpu_sync_try_get(void)
{
	int cpu = raw_smp_processor_id();
	int old = -1;

	if (__atomic_compare_exchange_n(&printk_cpu_sync_owner.counter, &old, cpu, false, __ATOMIC_ACQUIRE,
					__ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		atomic_inc(&printk_cpu_sync_nested);
		return 1;
	}
	return 0;
}

void __printk_cpu_sync_wait(void)
{
	do {
		cpu_relax();
	} while (atomic_read(&printk_cpu_sync_owner) != -1);
}

void __printk_cpu_sync_put(void)
{
	if (atomic_read(&printk_cpu_sync_nested)) {
		atomic_dec(&printk_cpu_sync_nested);
		return;
	}
	atomic_set_release(&printk_cpu_sync_owner, -1);
}

/* Boot options of the console level. */
static int __init loglevel(char *str)
{
	int newlevel;

	/* Only a number is a level; anything else leaves the level alone. */
	if (get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

static int __init quiet_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init debug_kernel(char *str)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

static int __init ignore_loglevel_setup(char *str)
{
	ignore_loglevel = true;
	pr_info("printk: debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

/* The "printk." parameters. */
__module_param_call("printk.", time, &param_ops_bool, &printk_time, 0644, -1, 0);
__module_param_call("printk.", ignore_loglevel, &param_ops_bool, &ignore_loglevel, 0644, -1, 0);
__module_param_call("printk.", console_no_auto_verbose, &param_ops_bool, &printk_console_no_auto_verbose, 0644,
		    -1, 0);
