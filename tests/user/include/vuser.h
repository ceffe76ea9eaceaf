/*
 * The freestanding runtime of the user-mode test programs: system-call
 * stubs, string and number formatting, and TAP output into the result page
 * that the kernel's fixture reads back. No C library: the programs are
 * built by clang for user mode and linked at a fixed address.
 */
#ifndef VUSER_H
#define VUSER_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef unsigned long u64;
typedef long s64;
typedef unsigned long size_t;

#define VUSER_LOAD_ADDR 0x400000UL
#define VUSER_RESULT_ADDR 0x600000UL
#define VUSER_STACK_TOP 0x7ff000UL
#define VUSER_RESULT_MAGIC 0x52535556u /* "VUSR" */

/* The result page: counts, then the TAP text. */
struct vuser_result {
	u32 magic;
	u32 planned;
	u32 passed;
	u32 failed;
	u32 len;
	u32 pad;
	char text[4096 - 24];
};

#define VUSER_RESULT ((volatile struct vuser_result *)VUSER_RESULT_ADDR)

/* System calls: the number in RAX (all 64 bits), arguments in RDI, RSI, RDX, R10, R8, R9. */
static inline long vsyscall6(unsigned long nr, unsigned long a1, unsigned long a2, unsigned long a3,
			     unsigned long a4, unsigned long a5, unsigned long a6)
{
	long ret;
	register unsigned long r10 __asm__("r10") = a4;
	register unsigned long r8 __asm__("r8") = a5;
	register unsigned long r9 __asm__("r9") = a6;

	__asm__ volatile("syscall"
			 : "=a"(ret)
			 : "a"(nr), "D"(a1), "S"(a2), "d"(a3), "r"(r10), "r"(r8), "r"(r9)
			 : "rcx", "r11", "memory");
	return ret;
}

#define vsyscall0(nr) vsyscall6((nr), 0, 0, 0, 0, 0, 0)
#define vsyscall1(nr, a) vsyscall6((nr), (unsigned long)(a), 0, 0, 0, 0, 0)
#define vsyscall2(nr, a, b) vsyscall6((nr), (unsigned long)(a), (unsigned long)(b), 0, 0, 0, 0)
#define vsyscall3(nr, a, b, c) vsyscall6((nr), (unsigned long)(a), (unsigned long)(b), (unsigned long)(c), 0, 0, 0)

#define VNR_munmap 11
#define VNR_personality 135
#define VNR_getrandom 318
#define VNR_exit_group 231
#define VNR_getpid 39
#define VNR_newuname 63
#define VNR_getuid 102
#define VNR_getgid 104
#define VNR_setuid 105
#define VNR_geteuid 107
#define VNR_getppid 110
#define VNR_getgroups 115
#define VNR_setgroups 116
#define VNR_setresuid 117
#define VNR_getresuid 118
#define VNR_capget 125
#define VNR_reboot 169
#define VNR_sethostname 170
#define VNR_gettid 186
#define VEPERM 1
#define VENOSYS 38
#define VEFAULT 14
#define VEINVAL 22
#define VEAGAIN 11

/* Ends the program with code: exit_group, then the fixture's exit trap. */
__attribute__((noreturn)) void vexit(int code);

void *memset(void *s, int c, size_t n);
void *memcpy(void *d, const void *s, size_t n);
size_t strlen(const char *s);

/* Formats into buf (always terminated); %d %u %x %ld %lu %lx %s %c %p %%. Returns the length wanted. */
int vsnprintf_user(char *buf, size_t size, const char *fmt, __builtin_va_list ap);
int snprintf_user(char *buf, size_t size, const char *fmt, ...);

/* TAP into the result page. */
void tap_plan(int n);
void tap_ok(int ok, const char *fmt, ...);
void tap_diag(const char *fmt, ...);
/* Finishes the report; the program's exit code is 0 when everything passed. */
int tap_done(void);

#define TAP_EQ(a, b, name)                                                                       \
	do {                                                                                     \
		long __a = (long)(a), __b = (long)(b);                                           \
		tap_ok(__a == __b, "%s", name);                                                  \
		if (__a != __b)                                                                  \
			tap_diag("%s: got %ld (0x%lx), want %ld (0x%lx)", name, __a, __a, __b, __b); \
	} while (0)

#endif
