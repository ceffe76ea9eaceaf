/* Oops reports, the die notifier chain and register dumps. */
#ifndef _ASM_X86_KDEBUG_H
#define _ASM_X86_KDEBUG_H

#include <vatok/compiler.h>
#include <vatok/notifier.h>

struct pt_regs;
struct task_struct;

enum die_val {
	DIE_OOPS = 1,
	DIE_INT3,
	DIE_DEBUG,
	DIE_PANIC,
	DIE_NMI,
	DIE_DIE,
	DIE_KERNELDEBUG,
	DIE_TRAP,
	DIE_GPF,
	DIE_CALL,
	DIE_PAGE_FAULT,
	DIE_NMIUNKNOWN,
};

enum show_regs_mode {
	SHOW_REGS_SHORT,
	SHOW_REGS_USER,
	SHOW_REGS_ALL,
};

/* Notifier answer that consumes an event. */
#define NOTIFY_STOP (NOTIFY_OK | NOTIFY_STOP_MASK)

/* What a die notifier is told. */
struct die_args {
	struct pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

int register_die_notifier(struct notifier_block *nb);
int unregister_die_notifier(struct notifier_block *nb);
int notify_die(enum die_val val, const char *str, struct pt_regs *regs, long err, int trap, int sig);

void die(const char *str, struct pt_regs *regs, long err);
void die_addr(const char *str, struct pt_regs *regs, long err, long gp_addr);
int __die(const char *str, struct pt_regs *regs, long err);
unsigned long oops_begin(void);
void oops_end(unsigned long flags, struct pt_regs *regs, int signr);

/* The trap number of the running thread's last trap. */
unsigned long current_trap_nr(void);

void show_regs(struct pt_regs *regs);
void __show_regs(struct pt_regs *regs, enum show_regs_mode mode, const char *log_lvl);
void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);
void show_stack_regs(struct pt_regs *regs);
void show_ip(struct pt_regs *regs, const char *loglvl);
void show_iret_regs(struct pt_regs *regs, const char *log_lvl);
void show_opcodes(struct pt_regs *regs, const char *loglvl);
void show_trace_log_lvl(struct task_struct *task, struct pt_regs *regs, unsigned long *stack,
			const char *log_lvl);

/*
 * NMI-style entry for handlers that may hit any context (NMI, #DB, #DF,
 * kernel #BP): counted per CPU so the oops path knows it cannot end a task.
 */
void nmi_style_enter(void);
void nmi_style_exit(void);
bool in_nmi_style_context(void);

#endif
