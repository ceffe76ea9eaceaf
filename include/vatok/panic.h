/* Stopping the system, and the taint flags that warnings leave behind. */
#ifndef _VATOK_PANIC_H
#define _VATOK_PANIC_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>

struct warn_args {
	const char *fmt;
	va_list args;
};

#define LOCKDEP_STILL_OK 1
#define LOCKDEP_NOW_UNRELIABLE 0

[[noreturn]] void panic(const char *fmt, ...) __printf(1, 2) __cold;
void add_taint(unsigned int flag, int lockdep_ok);
bool test_taint(unsigned int flag);
unsigned long get_taint(void);

#endif
