/*
 * The low-level per-thread record at the start of every task and the
 * architecture's saved thread state: the flag word other processors set
 * (reschedule requests, pending signals) and what a context switch saves.
 */
#ifndef _ASM_X86_THREAD_INFO_H
#define _ASM_X86_THREAD_INFO_H

#include <asm/page_types.h>
#include <vatok/types.h>

/* Thread flag bit numbers. */
#define TIF_NOTIFY_RESUME 1
#define TIF_SIGPENDING 2
#define TIF_NEED_RESCHED 3
#define TIF_SSBD 5
#define TIF_SPEC_IB 9
#define TIF_USER_RETURN_NOTIFY 11
#define TIF_NEED_FPU_LOAD 14
#define TIF_NOCPUID 15
#define TIF_NOTSC 16
#define TIF_NOTIFY_SIGNAL 17
#define TIF_POLLING_NRFLAG 21
#define TIF_IO_BITMAP 22
#define TIF_SPEC_FORCE_UPDATE 23
#define TIF_BLOCKSTEP 25

#define _TIF_NEED_RESCHED (1UL << TIF_NEED_RESCHED)
#define _TIF_POLLING_NRFLAG (1UL << TIF_POLLING_NRFLAG)

/* Flags that make a switch do extra work, for the next and the previous task. */
#define _TIF_WORK_CTXSW_NEXT 0x2818220UL
#define _TIF_WORK_CTXSW_PREV 0x2c18a20UL

/* The lowest word of every kernel stack; a different value means it overflowed. */
#define STACK_END_MAGIC 0x57AC6E9DUL

/* THREAD_SIZE itself comes with the page sizes. */
#define THREAD_SIZE_ORDER 2
static_assert(THREAD_SIZE == (4096UL << THREAD_SIZE_ORDER), "kernel stack size");

struct thread_info {
	unsigned long flags;
	unsigned long syscall_work;
	u32 status;
	u32 cpu;
};

/*
 * What __switch_to_asm leaves on a sleeping task's stack, lowest address
 * first; a new task gets one directly below its register frame.
 */
struct inactive_task_frame {
	unsigned long r15;
	unsigned long r14;
	unsigned long r13;
	unsigned long r12;
	unsigned long bx;
	unsigned long bp;
	unsigned long ret_addr;
};

struct thread_struct {
	unsigned long sp;
	unsigned short es;
	unsigned short ds;
	unsigned short fsindex;
	unsigned short gsindex;
	unsigned long fsbase;
	unsigned long gsbase;
	unsigned long cr2;
	unsigned long trap_nr;
	unsigned long error_code;
};

#endif /* _ASM_X86_THREAD_INFO_H */
