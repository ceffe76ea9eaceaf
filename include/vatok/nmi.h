/* Back-traces of processors through NMIs. */
#ifndef _VATOK_NMI_H
#define _VATOK_NMI_H

struct cpumask;
struct pt_regs;

extern bool backtrace_idle;

/*
 * Asks the processors in mask for back-traces (this one excluded with
 * exclude_self), raising their NMIs with raise, and waits up to about ten
 * seconds for them.
 */
void nmi_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self,
				   void (*raise)(const struct cpumask *mask));
/* NMI context: prints this processor's back-trace if one was requested. */
bool nmi_cpu_backtrace(struct pt_regs *regs);

#endif
