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

#endif /* _VATOK_KTEST_USER_H */
