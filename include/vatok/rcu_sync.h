/*
 * rcu_sync: lets a rarely active writer move readers from a fast path to
 * a slow path and back, paying one grace period on each switch. Readers
 * take the fast path while rcu_sync_is_idle().
 */
#ifndef _VATOK_RCU_SYNC_H
#define _VATOK_RCU_SYNC_H

#include <vatok/compiler.h>
#include <vatok/types.h>
#include <vatok/wait.h>

struct rcu_sync {
	int gp_state;
	int gp_count;			/* writers inside */
	struct wait_queue_head gp_wait;	/* its lock guards every field */
	struct callback_head cb_head;
};

/* Read without the lock: the answer may change right after. */
static inline bool rcu_sync_is_idle(struct rcu_sync *rsp)
{
	return !READ_ONCE(rsp->gp_state); /* GP_IDLE */
}

void rcu_sync_init(struct rcu_sync *rsp);
void rcu_sync_enter_start(struct rcu_sync *rsp);
/* May sleep: returns once every reader uses the slow path. */
void rcu_sync_enter(struct rcu_sync *rsp);
void rcu_sync_exit(struct rcu_sync *rsp);
/* May sleep: waits for a pending callback before the object may be freed. */
void rcu_sync_dtor(struct rcu_sync *rsp);

#endif /* _VATOK_RCU_SYNC_H */
