/* Stack dumps of tasks, for reports from any subsystem. */
#ifndef _VATOK_SCHED_DEBUG_H
#define _VATOK_SCHED_DEBUG_H

struct task_struct;

/* The call trace of a task (null: the running one) from sp (null: its current frame). */
void show_stack(struct task_struct *task, unsigned long *sp, const char *loglvl);

/* The stack-dump header and the running task's stack. */
void dump_stack_lvl(const char *log_lvl);
void dump_stack(void);
void dump_stack_print_info(const char *log_lvl);
void show_regs_print_info(const char *log_lvl);

/* One task: state letter, identifiers and stack (nothing when its stack is gone). */
void sched_show_task(struct task_struct *p);
/* Every thread whose state shares a bit with the filter; 0: every thread. */
void show_state_filter(unsigned int state_filter);
/* What cpu runs: the interrupted registers here, else a back-trace by NMI. */
void dump_cpu_task(int cpu);

#endif
