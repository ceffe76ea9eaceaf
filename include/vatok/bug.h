/*
 * Assertions and warnings. In the kernel each one is a ud2 trap plus a
 * 12-byte bug-table entry (displacement to the trap, displacement to the
 * file name, line, flags); the invalid-opcode handler looks the entry up and
 * reports. Host test programs cannot trap, so there the same macros call the
 * test shim.
 */
#ifndef _VATOK_BUG_H
#define _VATOK_BUG_H

#include <vatok/compiler.h>
#include <vatok/printk.h>

#define BUGFLAG_WARNING (1 << 0)
#define BUGFLAG_ONCE (1 << 1)
#define BUGFLAG_DONE (1 << 2)
#define BUGFLAG_NO_CUT_HERE (1 << 3)
#define BUGFLAG_TAINT(taint) ((taint) << 8)
#define BUG_GET_TAINT(bug) ((bug)->flags >> 8)

#define TAINT_WARN 9

struct bug_entry {
	signed int bug_addr_disp;
	signed int file_disp;
	unsigned short line;
	unsigned short flags;
};
static_assert(sizeof(struct bug_entry) == 12, "bug_entry is a 12-byte table format");

void __warn_printk(const char *fmt, ...) __printf(1, 2);

/* What the invalid-opcode handler does after asking report_bug about a trap. */
enum bug_trap_type {
	BUG_TRAP_TYPE_NONE = 0,	/* not a known assertion */
	BUG_TRAP_TYPE_WARN = 1,	/* continue after the two-byte trap */
	BUG_TRAP_TYPE_BUG = 2,	/* die */
};

struct pt_regs;
struct warn_args;

/* The image's table, placed by the linker script. */
extern struct bug_entry __start___bug_table[], __stop___bug_table[];

enum bug_trap_type report_bug(unsigned long bug_addr, struct pt_regs *regs);
struct bug_entry *find_bug(unsigned long bugaddr);
void bug_get_file_line(struct bug_entry *bug, const char **file, unsigned int *line);
void generic_bug_clear_once(void);

/* Nested oops or panic reports in progress; consoles and locks skip what could deadlock. */
extern int oops_in_progress;
void bust_spinlocks(int yes);

/* Lock debugging stays on until the first lock bug is reported. */
extern int debug_locks;
extern int debug_locks_silent;
int debug_locks_off(void);

/* The hardware description of the stack-dump header (set once at start-up). */
void dump_stack_set_arch_desc(const char *fmt, ...) __printf(1, 2);
extern char dump_stack_arch_desc_str[128];

/* Services of the trap and panic code that the reports rely on. */
int is_valid_bugaddr(unsigned long addr);
void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args);
void console_unblank(void);
void console_verbose(void);
void wake_up_klogd(void);

#ifdef VATOK_HOST
void __host_bug(const char *file, int line, unsigned int flags);
#define __BUG_FLAGS(flags) __host_bug(__FILE__, __LINE__, (flags))
#define __HOST_NORETURN_BUG() __builtin_unreachable()
#else
#define __BUG_FLAGS(flags)                                               \
	asm volatile("1:\tud2\n"                                         \
		     ".pushsection __bug_table,\"aw\"\n"                 \
		     "2:\t.long 1b - .\n"                                \
		     "\t.long %c0 - .\n"                                 \
		     "\t.word %c1\n"                                     \
		     "\t.word %c2\n"                                     \
		     "\t.org 2b + 12\n"                                  \
		     ".popsection" : : "i"(__FILE__), "i"(__LINE__), "i"(flags))
#define __HOST_NORETURN_BUG() __builtin_unreachable()
#endif

#define BUG()                            \
	do {                             \
		__BUG_FLAGS(0);          \
		__HOST_NORETURN_BUG();   \
	} while (0)

#define BUG_ON(condition)                \
	do {                             \
		if (unlikely(condition)) \
			BUG();           \
	} while (0)

#define __WARN_FLAGS(flags) __BUG_FLAGS(BUGFLAG_WARNING | (flags))
#define __WARN() __WARN_FLAGS(BUGFLAG_TAINT(TAINT_WARN))

#define WARN_ON(condition)                                 \
	({                                                 \
		int __ret_warn_on = !!(condition);         \
		if (unlikely(__ret_warn_on))               \
			__WARN();                          \
		unlikely(__ret_warn_on);                   \
	})

#define WARN_ON_ONCE(condition)                                                     \
	({                                                                          \
		int __ret_warn_on = !!(condition);                                  \
		if (unlikely(__ret_warn_on))                                        \
			__WARN_FLAGS(BUGFLAG_ONCE | BUGFLAG_TAINT(TAINT_WARN));     \
		unlikely(__ret_warn_on);                                            \
	})

#define WARN(condition, format...)                                                          \
	({                                                                                  \
		int __ret_warn_on = !!(condition);                                          \
		if (unlikely(__ret_warn_on)) {                                              \
			__warn_printk(format);                                              \
			__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(TAINT_WARN));      \
		}                                                                           \
		unlikely(__ret_warn_on);                                                    \
	})

#define WARN_ONCE(condition, format...)                                                                   \
	({                                                                                                \
		static bool __section(".data.once") __warned;                                             \
		int __ret_warn_once = !!(condition);                                                      \
		if (unlikely(__ret_warn_once && !__warned)) {                                             \
			__warned = true;                                                                  \
			WARN(1, format);                                                                  \
		}                                                                                         \
		unlikely(__ret_warn_once);                                                                \
	})

#define VM_BUG_ON(cond) BUG_ON(cond)
#define VM_WARN_ON(cond) (void)WARN_ON(cond)
#define VM_WARN_ON_ONCE(cond) (void)WARN_ON_ONCE(cond)

#endif /* _VATOK_BUG_H */
