/*
 * What tree RCU offers beyond the read side: polled grace periods (a
 * caller takes a cookie now and later asks whether a full grace period
 * has passed since, without blocking), the hooks through which the tick,
 * the scheduler and CPU hot-plug report to it, and its start-up.
 */
#ifndef _VATOK_RCUTREE_H
#define _VATOK_RCUTREE_H

#include <vatok/atomic.h>
#include <vatok/types.h>

/* A cookie of both the normal and the expedited sequence. */
struct rcu_gp_oldstate {
	unsigned long rgos_norm;
	unsigned long rgos_exp;
};

/* A cookie value that always reads as completed; no real snapshot is 1. */
#define POLL_COOKIE_COMPLETED 1UL

unsigned long get_state_synchronize_rcu(void);
unsigned long start_poll_synchronize_rcu(void);
bool poll_state_synchronize_rcu(unsigned long oldstate);
void cond_synchronize_rcu(unsigned long oldstate);
void get_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void start_poll_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
bool poll_state_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void cond_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
void get_completed_synchronize_rcu_full(struct rcu_gp_oldstate *rgosp);
unsigned long get_completed_synchronize_rcu(void);

/* Quiescent-state hooks: the tick (interrupts off), every context switch, resched points, softirq runs. */
void rcu_sched_clock_irq(int user);
void rcu_note_context_switch(bool preempt);
void rcu_all_qs(void);
void rcu_softirq_qs(void);
void rcu_momentary_dyntick_idle(void);
bool rcu_is_watching(void);
int rcu_needs_cpu(void);
void rcu_force_quiescent_state(void);

/* Start-up: rcu_init from the start routine, rcu_scheduler_starting before the first tasks. */
void rcu_init(void);
void rcu_scheduler_starting(void);

/* CPU hot-plug steps. */
int rcutree_prepare_cpu(unsigned int cpu);
void rcu_cpu_starting(unsigned int cpu);
int rcutree_online_cpu(unsigned int cpu);
int rcutree_offline_cpu(unsigned int cpu);
int rcutree_dying_cpu(unsigned int cpu);
void rcu_report_dead(unsigned int cpu);
void rcutree_migrate_callbacks(int cpu);
int rcutree_dead_cpu(unsigned int cpu);
bool rcu_cpu_beenfullyonline(int cpu);

unsigned long rcu_get_gp_seq(void);
void rcu_gp_slow_register(atomic_t *rgssp);
void rcu_gp_slow_unregister(atomic_t *rgssp);
void rcutorture_get_gp_data(int test_type, int *flags, unsigned long *gp_seq);
int rcu_get_gp_kthreads_prio(void);
void rcu_gp_set_torture_wait(int duration);
unsigned long rcu_exp_batches_completed(void);

#endif /* _VATOK_RCUTREE_H */
