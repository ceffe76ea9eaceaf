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

/* The architecture's way of asking processors for back-traces by NMI. */
void arch_trigger_cpumask_backtrace(const struct cpumask *mask, int exclude_self);

/* The lockup detectors ----------------------------------------------------- */

extern int watchdog_user_enabled;
extern int nmi_watchdog_user_enabled;
extern int soft_watchdog_user_enabled;
extern int watchdog_thresh;
extern int softlockup_panic;
extern int hardlockup_panic;
extern int nmi_watchdog_available;
extern unsigned long watchdog_enabled;
extern int sysctl_softlockup_all_cpu_backtrace;
extern int sysctl_hardlockup_all_cpu_backtrace;

/* Restart this CPU's soft-lockup measurement at the next tick. Any context. */
void touch_softlockup_watchdog(void);
void touch_softlockup_watchdog_sched(void);
void touch_softlockup_watchdog_sync(void);
void touch_all_softlockup_watchdogs(void);
/* The next hard-lockup check on this CPU is skipped. Any context. */
void arch_touch_nmi_watchdog(void);
/* Both of the above, for long loops that keep interrupts off. */
void touch_nmi_watchdog(void);

void lockup_detector_init(void);
void lockup_detector_reconfigure(void);
void lockup_detector_soft_poweroff(void);
void hardlockup_detector_disable(void);
/* "nmi_watchdog=", "softlockup_panic=", "watchdog_thresh=": 1 when handled. */
int hardlockup_panic_setup(char *str);
int softlockup_panic_setup(char *str);
int watchdog_thresh_setup(char *str);

#endif
