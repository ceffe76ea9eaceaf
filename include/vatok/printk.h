/*
 * Kernel messages. The level travels as a two-byte prefix: SOH (0x01) then
 * a digit 0..7, or 'c' for a continuation of the previous message.
 */
#ifndef _VATOK_PRINTK_H
#define _VATOK_PRINTK_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>

#define KERN_SOH "\001"
#define KERN_SOH_ASCII '\001'
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT ""
#define KERN_CONT KERN_SOH "c"

#define LOGLEVEL_SCHED -2   /* store only; console output and wake-ups deferred */
#define LOGLEVEL_DEFAULT -1 /* from the prefix, else the default message level */
#define LOGLEVEL_EMERG 0
#define LOGLEVEL_ALERT 1
#define LOGLEVEL_CRIT 2
#define LOGLEVEL_ERR 3
#define LOGLEVEL_WARNING 4
#define LOGLEVEL_NOTICE 5
#define LOGLEVEL_INFO 6
#define LOGLEVEL_DEBUG 7

/* Build defaults of the four level settings. */
#define CONSOLE_LOGLEVEL_DEFAULT 7
#define MESSAGE_LOGLEVEL_DEFAULT 4
#define CONSOLE_LOGLEVEL_MIN 1
#define CONSOLE_LOGLEVEL_QUIET 4
#define CONSOLE_LOGLEVEL_DEBUG 10
#define CONSOLE_LOGLEVEL_MOTORMOUTH 15

/* Console level, default message level, minimum console level, default console level. */
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

extern int suppress_printk;
extern int suppress_panic_printk;
extern int printk_delay_msec;
extern bool printk_time;
extern bool ignore_loglevel;
extern bool printk_console_no_auto_verbose;

/* Longest text one message stores, with its NUL. */
#define PRINTKRB_RECORD_MAX 1024
#define PREFIX_MAX 32
#define PRINTK_MESSAGE_MAX (PRINTKRB_RECORD_MAX - PREFIX_MAX)

struct dev_printk_info;

int _printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args) __printf(1, 0);
int vprintk_default(const char *fmt, va_list args) __printf(1, 0);
int vprintk_deferred(const char *fmt, va_list args) __printf(1, 0);
int _printk_deferred(const char *fmt, ...) __printf(1, 2);
int vprintk_emit(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
	__printf(4, 0);
int vprintk_store(int facility, int level, const struct dev_printk_info *dev_info, const char *fmt, va_list args)
	__printf(4, 0);
u16 printk_parse_prefix(const char *text, int *level, u8 *flags);
void early_printk(const char *fmt, ...) __printf(1, 2);

int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msecs);

void __printk_safe_enter(void);
void __printk_safe_exit(void);
int __printk_cpu_sync_try_get(void);
void __printk_cpu_sync_wait(void);
void __printk_cpu_sync_put(void);

void wake_up_klogd(void);
void defer_console_output(void);
void printk_trigger_flush(void);
bool printk_percpu_data_ready(void);
void console_verbose(void);

/* The kernel's log ring and its start-up sizing. */
char *log_buf_addr_get(void);
u32 log_buf_len_get(void);
void setup_log_buf(int early);
int log_buf_len_setup(char *str);

#define printk(fmt, ...) _printk(fmt, ##__VA_ARGS__)
#define printk_deferred(fmt, ...) _printk_deferred(fmt, ##__VA_ARGS__)

/* Print only the first time this call site is reached. */
#define printk_once(fmt, ...)                                 \
	({                                                    \
		static bool __print_once;                     \
		bool __ret_print_once = !__print_once;        \
		if (!__print_once) {                          \
			__print_once = true;                  \
			printk(fmt, ##__VA_ARGS__);           \
		}                                             \
		__ret_print_once;                             \
	})

#ifndef pr_fmt
#define pr_fmt(fmt) fmt
#endif

#define pr_emerg(fmt, ...) printk(KERN_EMERG pr_fmt(fmt), ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT pr_fmt(fmt), ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn(fmt, ...) printk(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_notice(fmt, ...) printk(KERN_NOTICE pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
/* Debug messages stay silent until dynamic debug switches their site on. */
#define pr_debug(fmt, ...) do { if (0) printk(KERN_DEBUG pr_fmt(fmt), ##__VA_ARGS__); } while (0)

#define pr_err_once(fmt, ...) printk_once(KERN_ERR pr_fmt(fmt), ##__VA_ARGS__)
#define pr_warn_once(fmt, ...) printk_once(KERN_WARNING pr_fmt(fmt), ##__VA_ARGS__)
#define pr_info_once(fmt, ...) printk_once(KERN_INFO pr_fmt(fmt), ##__VA_ARGS__)

#endif /* _VATOK_PRINTK_H */
