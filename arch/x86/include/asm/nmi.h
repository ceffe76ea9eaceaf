/* NMI handler registration by type and the NMI panic settings. */
#ifndef _ASM_X86_NMI_H
#define _ASM_X86_NMI_H

#include <vatok/list.h>
#include <vatok/types.h>

struct pt_regs;

enum {
	NMI_LOCAL = 0,
	NMI_UNKNOWN,
	NMI_SERR,
	NMI_IO_CHECK,
	NMI_MAX
};

#define NMI_FLAG_FIRST 1

enum {
	NMI_DONE = 0,
	NMI_HANDLED,
};

typedef int (*nmi_handler_t)(unsigned int type, struct pt_regs *regs);

struct nmiaction {
	struct list_head list;
	nmi_handler_t handler;
	u64 max_duration;
	unsigned long flags;
	const char *name;
};

int __register_nmi_handler(unsigned int type, struct nmiaction *action);
void unregister_nmi_handler(unsigned int type, const char *name);

void stop_nmi(void);
void restart_nmi(void);
void local_touch_nmi(void);

extern int unknown_nmi_panic;
extern int panic_on_unrecovered_nmi;
extern int panic_on_io_nmi;
extern u64 nmi_longest_ns;

struct nmi_stats {
	unsigned int normal;
	unsigned int unknown;
	unsigned int external;
	unsigned int swallow;
};

/* This processor's counts; __nmi_count counts every NMI that reached the handler. */
const struct nmi_stats *this_cpu_nmi_stats(void);
unsigned int this_cpu_nmi_count(void);

#endif
