/*
 * User memory for in-kernel tests: a private address space whose user half
 * holds only the pages a test maps (program, stack, result page), with the
 * kernel half shared. A test switches to it to exercise the user-access
 * primitives on real user addresses, or runs a user-mode program in it
 * (ktest_user_run) and reads the verdicts the program left behind.
 */
#ifndef _VATOK_KTEST_USER_H
#define _VATOK_KTEST_USER_H

#include <vatok/mm_types.h>
#include <vatok/types.h>

#define KTEST_USER_MAX_PAGES 32
#define KTEST_USER_MAX_TABLES 16

struct ktest_user_space {
	struct mm_struct mm;
	unsigned long tables[KTEST_USER_MAX_TABLES];
	int nr_tables;
	unsigned long pages[KTEST_USER_MAX_PAGES];
	int nr_pages;
	bool ok;
};

/* false without memory; destroy in either case. May sleep. */
bool ktest_user_space_init(struct ktest_user_space *us);
void ktest_user_space_destroy(struct ktest_user_space *us);
/* Maps a fresh zeroed page at uaddr (page-aligned); its kernel alias, or null. */
void *ktest_user_map_page(struct ktest_user_space *us, unsigned long uaddr, bool writable, bool executable);
/* Loads the space on this CPU; the caller keeps the task on this CPU until it unloads it. */
void ktest_user_space_load(struct ktest_user_space *us);
void ktest_user_space_unload(void);

/*
 * Runs a user program: a new kernel thread bound to this CPU loads the
 * space, enters user mode at ip with the stack at sp through the return
 * path to user mode, and comes back when the program executes an int3 (its
 * exit) or faults. Returns the program's exit code (RDI at the int3), or
 * -1 when it faulted or never ran.
 */
long ktest_user_run(struct ktest_user_space *us, unsigned long ip, unsigned long sp);

/* Run just before the thread enters user mode, on its own stack (tests queue task work here). */
extern void (*ktest_user_before_entry)(void);
/* Run at the program's exit trap, on the task stack, before the task leaves. */
extern void (*ktest_user_at_exit)(struct pt_regs *regs);

#endif /* _VATOK_KTEST_USER_H */

struct ktest;

/* The layout the user runtime (tests/user/) is built for. */
#define KTEST_USER_LOAD_ADDR 0x400000UL
#define KTEST_USER_IMAGE_PAGES 8
#define KTEST_USER_RESULT_ADDR 0x600000UL
#define KTEST_USER_STACK_TOP 0x7ff000UL
#define KTEST_USER_STACK_PAGES 2
#define KTEST_USER_RESULT_MAGIC 0x52535556u

struct ktest_user_result {
	u32 magic;
	u32 planned;
	u32 passed;
	u32 failed;
	u32 len;
	u32 pad;
	char text[4096 - 24];
};
static_assert(sizeof(struct ktest_user_result) == 4096, "the result page");

/* Use from a function outside any anonymous namespace: the image's symbols are global. */
#define KTEST_USER_PROGRAM(name)                                                               \
	({                                                                                     \
		extern const u8 __kup_##name##_start[] asm("ktest_user_prog_" #name "_start"); \
		extern const u8 __kup_##name##_end[] asm("ktest_user_prog_" #name "_end");     \
		ktest_user_run_program(test, #name, __kup_##name##_start, __kup_##name##_end); \
	})

/*
 * Runs a program of tests/user/ in a fresh space and judges its TAP report:
 * each of its lines goes to the log, and a missing report, a failed or
 * missing test or a non-zero exit code fails the test. Returns the exit code.
 */
long ktest_user_run_program(struct ktest *test, const char *name, const u8 *start, const u8 *end);
