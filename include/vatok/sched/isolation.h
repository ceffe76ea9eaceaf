/*
 * Housekeeping: for each kind of background work, the CPUs allowed to do
 * it. Without "isolcpus=" every CPU does everything and every query is
 * one switch test.
 */
#ifndef _VATOK_SCHED_ISOLATION_H
#define _VATOK_SCHED_ISOLATION_H

#include <vatok/cpumask.h>

enum hk_type {
	HK_TYPE_TIMER,
	HK_TYPE_RCU,
	HK_TYPE_MISC,
	HK_TYPE_SCHED,
	HK_TYPE_TICK,
	HK_TYPE_DOMAIN,
	HK_TYPE_WQ,
	HK_TYPE_MANAGED_IRQ,
	HK_TYPE_KTHREAD,
	HK_TYPE_MAX
};

#define HK_FLAG_TIMER (1UL << HK_TYPE_TIMER)
#define HK_FLAG_RCU (1UL << HK_TYPE_RCU)
#define HK_FLAG_MISC (1UL << HK_TYPE_MISC)
#define HK_FLAG_SCHED (1UL << HK_TYPE_SCHED)
#define HK_FLAG_TICK (1UL << HK_TYPE_TICK)
#define HK_FLAG_DOMAIN (1UL << HK_TYPE_DOMAIN)
#define HK_FLAG_WQ (1UL << HK_TYPE_WQ)
#define HK_FLAG_MANAGED_IRQ (1UL << HK_TYPE_MANAGED_IRQ)
#define HK_FLAG_KTHREAD (1UL << HK_TYPE_KTHREAD)

struct task_struct;

struct housekeeping {
	struct cpumask cpumasks[HK_TYPE_MAX];
	unsigned long flags;
};
extern struct housekeeping housekeeping;

bool housekeeping_enabled(enum hk_type type);
const struct cpumask *housekeeping_cpumask(enum hk_type type);
bool housekeeping_test_cpu(int cpu, enum hk_type type);
int housekeeping_any_cpu(enum hk_type type);
void housekeeping_affine(struct task_struct *t, enum hk_type type);
void housekeeping_init(void);

/* The boot options' handlers: 1 when the option was taken, 0 when it was rejected. */
int housekeeping_isolcpus_setup(char *str);
int housekeeping_nohz_full_setup(char *str);

#endif /* _VATOK_SCHED_ISOLATION_H */
