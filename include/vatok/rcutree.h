/*
 * What tree RCU offers beyond the read side: polled grace periods. A
 * caller takes a cookie now and later asks whether a full grace period
 * has passed since, without blocking.
 */
#ifndef _VATOK_RCUTREE_H
#define _VATOK_RCUTREE_H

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

unsigned long rcu_get_gp_seq(void);
unsigned long rcu_exp_batches_completed(void);

#endif /* _VATOK_RCUTREE_H */
