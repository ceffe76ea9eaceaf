/* Stopping the system, the oops bracket, warnings and the taint flags. */
#ifndef _VATOK_PANIC_H
#define _VATOK_PANIC_H

#include <vatok/compiler.h>
#include <vatok/notifier.h>
#include <vatok/stdarg.h>

struct pt_regs;

struct warn_args {
	const char *fmt;
	va_list args;
};

enum lockdep_ok {
	LOCKDEP_STILL_OK,
	LOCKDEP_NOW_UNRELIABLE,
};

/* Taint flags: bit numbers of tainted_mask. */
#define TAINT_FORCED_MODULE 1
#define TAINT_CPU_OUT_OF_SPEC 2
#define TAINT_FORCED_RMMOD 3
#define TAINT_MACHINE_CHECK 4
#define TAINT_BAD_PAGE 5
#define TAINT_USER 6
#define TAINT_DIE 7
#define TAINT_OVERRIDDEN_ACPI_TABLE 8
#define TAINT_WARN 9
#define TAINT_CRAP 10
#define TAINT_FIRMWARE_WORKAROUND 11
#define TAINT_OOT_MODULE 12
#define TAINT_UNSIGNED_MODULE 13
#define TAINT_SOFTLOCKUP 14
#define TAINT_LIVEPATCH 15
#define TAINT_AUX 16
#define TAINT_RANDSTRUCT 17
#define TAINT_TEST 18
#define TAINT_FLAGS_COUNT 19
#define TAINT_FLAGS_MAX ((1UL << TAINT_FLAGS_COUNT) - 1)

struct taint_flag {
	char c_true;
	char c_false;
	bool module;
};
extern const struct taint_flag taint_flags[TAINT_FLAGS_COUNT];

extern int panic_timeout;
extern int panic_on_oops;
extern int panic_on_warn;
extern unsigned long panic_print;
extern int pause_on_oops;
extern bool crash_kexec_post_notifiers;
extern unsigned long panic_on_taint;
extern bool panic_on_taint_nousertaint;
extern unsigned int warn_limit;
extern unsigned int sysctl_oops_all_cpu_backtrace;
extern long (*panic_blink)(int state);
extern int panic_cpu;
/* Callbacks run on panic, highest priority first; registered through the atomic notifier operations. */
extern struct notifier_block *panic_notifier_list;

#define PANIC_CPU_INVALID -1

[[noreturn]] void panic(const char *fmt, ...) __printf(1, 2) __cold;
void nmi_panic(struct pt_regs *regs, const char *msg);
[[noreturn]] void panic_smp_self_stop(void);
void add_taint(unsigned int flag, enum lockdep_ok lockdep_ok);
bool test_taint(unsigned int flag);
unsigned long get_taint(void);
const char *print_tainted(void);
void check_panic_on_warn(const char *origin);
void oops_enter(void);
void oops_exit(void);
bool oops_may_print(void);
int parse_panic_on_taint(char *s);
int parse_oops(char *s);

#endif
