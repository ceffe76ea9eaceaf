/*
 * What the parts of the kernel log share: the ring in use, the record text
 * formats, the console lock entry used by message storing, printk-safe
 * sections, and the services of other subsystems the log calls.
 *
 * The log starts with the first instruction, long before most of those
 * subsystems exist. Their services are weak references here: until a
 * subsystem is in the image, the log falls back to what a single boot
 * processor without interrupts needs (no clock: time stamps are 0; no
 * tasks: caller id 0; no interrupt work: deferred output waits for the
 * next direct flush).
 */
#ifndef _KERNEL_PRINTK_INTERNAL_H
#define _KERNEL_PRINTK_INTERNAL_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/cpumask.h>
#include <vatok/printk.h>
#include <vatok/printk_ringbuffer.h>
#include <vatok/types.h>

#include "irqsave.h"

/* The ring in use and its text area (static until start-up enlarges it). */
extern struct printk_ringbuffer *prb;
extern struct printk_ringbuffer printk_rb_static;
extern char *log_buf;
extern u32 log_buf_len;

/*
 * A sequence number readers may take at any time, even in NMI context:
 * two copies behind a latch counter, the odd or even one stable while the
 * other is written.
 */
struct latched_seq {
	u32 latch;
	u64 val[2];
};
static_assert(sizeof(struct latched_seq) == 24 && offsetof(struct latched_seq, val) == 8);

/* The clear point of log readers, and the syslog reader's position. */
extern struct latched_seq clear_seq;
extern u64 syslog_seq;
u64 latched_seq_read_nolock(struct latched_seq *ls);
void latched_seq_write(struct latched_seq *ls, u64 val);

#define PRINTK_MAX_RECURSION 3
#define CONSOLE_EXT_LOG_MAX 8192
#define DROPPED_TEXT_MAX 64

/* printk_pending bits. */
#define PRINTK_PENDING_WAKEUP 0x01
#define PRINTK_PENDING_OUTPUT 0x02

#include <vatok/preempt.h>

/* Services of other subsystems (weak: absent until their subsystem is built). */
struct task_struct;
__weak struct task_struct *get_current(void);
__weak pid_t task_pid_nr(struct task_struct *tsk);
__weak u64 local_clock(void);
__weak void touch_nmi_watchdog(void);
__weak void touch_softlockup_watchdog(void);
struct cpumask;
extern struct cpumask __cpu_online_mask __weak;
/* The processor handling a panic, or PANIC_CPU_INVALID when none (panic code). */
extern int panic_cpu __weak;
#ifndef PANIC_CPU_INVALID
#define PANIC_CPU_INVALID -1
#endif

static inline bool printk_in_nmi(void)
{
	return in_nmi();
}

static inline bool printk_in_task(void)
{
	return !printk_in_nmi() && !in_hardirq() && !in_serving_softirq();
}

bool panic_in_progress(void);
bool other_cpu_in_panic(void);

/* Record text (record_text.cpp). */
size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);

/* The crash-dump description of the log, through the note builder's append (kmsg_dump.cpp). */
void log_buf_vmcoreinfo_print(void (*append)(const char *fmt, ...));

/* The "console=" entries and the preferred one (console.cpp). */
struct console_cmdline;
extern struct console_cmdline console_cmdline[];
extern int preferred_console;
int console_setup(char *str);

/* Console lock (console.cpp). */
int console_trylock_with_handover(void);
extern int console_msg_format;
#define MSG_FORMAT_DEFAULT 0
#define MSG_FORMAT_SYSLOG 1

/* printk-safe sections: console drivers run inside one, so their messages are deferred. */
#define printk_safe_enter_irqsave(flags)         \
	do {                                     \
		(flags) = printk_irq_save();     \
		__printk_safe_enter();           \
	} while (0)

#define printk_safe_exit_irqrestore(flags)       \
	do {                                     \
		__printk_safe_exit();            \
		printk_irq_restore(flags);       \
	} while (0)

/*
 * A spinning lock for the log's own short sections (the console owner, the
 * dumper list). The log runs before the locking core exists, so it keeps
 * this one of its own; callers disable interrupts around it.
 */
struct printk_lock {
	atomic_t held;
};
#define PRINTK_LOCK_INIT { ATOMIC_INIT(0) }

static inline void printk_lock_acquire(struct printk_lock *lock)
{
	int unlocked = 0;

	while (!__atomic_compare_exchange_n(&lock->held.counter, &unlocked, 1, false, __ATOMIC_ACQUIRE,
					    __ATOMIC_RELAXED)) {
		unlocked = 0;
		cpu_relax();
	}
}

static inline void printk_lock_release(struct printk_lock *lock)
{
	atomic_set_release(&lock->held, 0);
}

/* Recursion guard of message storing; exposed for the in-kernel tests. */
bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags);
void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags);

#endif
