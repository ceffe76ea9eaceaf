/*
 * Waiting for grace periods of one or more RCU flavours: each flavour is
 * named by its callback-queueing function, and a stack record per flavour
 * is completed by the callback.
 */
#ifndef _VATOK_RCUPDATE_WAIT_H
#define _VATOK_RCUPDATE_WAIT_H

#include <vatok/completion.h>
#include <vatok/rcupdate.h>

struct rcu_synchronize {
	struct rcu_head head;
	struct completion completion;
};

typedef void (*call_rcu_func_t)(struct rcu_head *head, rcu_callback_t func);

/* The callback that completes the enclosing rcu_synchronize. */
void wakeme_after_rcu(struct rcu_head *head);

/*
 * Wait for one grace period of each distinct flavour in crcu_array
 * (duplicates wait once). With checktiny, call_rcu itself is skipped.
 * May sleep.
 */
void __wait_rcu_gp(bool checktiny, int n, call_rcu_func_t *crcu_array, struct rcu_synchronize *rs_array);

#define _wait_rcu_gp(checktiny, ...)                                              \
	do {                                                                      \
		call_rcu_func_t __crcu_array[] = { __VA_ARGS__ };                 \
		struct rcu_synchronize __rs_array[ARRAY_SIZE(__crcu_array)];      \
		__wait_rcu_gp(checktiny, ARRAY_SIZE(__crcu_array), __crcu_array, __rs_array); \
	} while (0)

#define wait_rcu_gp(...) _wait_rcu_gp(false, __VA_ARGS__)

/* Run-time switches between expedited and normal grace periods. */
extern int rcu_expedited;
extern int rcu_normal;
extern int rcu_normal_after_boot;
bool rcu_gp_is_normal(void);
bool rcu_gp_is_expedited(void);
void rcu_expedite_gp(void);
void rcu_unexpedite_gp(void);
void rcu_end_inkernel_boot(void);
bool rcu_inkernel_boot_has_ended(void);
unsigned long get_completed_synchronize_rcu(void);
void rcupdate_announce_bootup_oddness(void);
void rcu_test_sync_prims(void);
void rcu_early_boot_tests(void);

#endif /* _VATOK_RCUPDATE_WAIT_H */
