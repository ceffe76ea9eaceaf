/* The per-user record: one per kernel user ID, holding a few per-user resources. */
#ifndef _VATOK_SCHED_USER_H
#define _VATOK_SCHED_USER_H

#include <vatok/atomic.h>
#include <vatok/percpu_counter.h>
#include <vatok/ratelimit.h>
#include <vatok/refcount.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>

struct user_struct {
	refcount_t __count;
	struct percpu_counter epoll_watches;
	unsigned long unix_inflight;
	atomic_long_t pipe_bufs;
	struct hlist_node uidhash_node;
	kuid_t uid;
	atomic_long_t locked_vm;
	struct ratelimit_state ratelimit;
};

extern struct user_struct root_user;
#define INIT_USER (&root_user)

struct user_struct *alloc_uid(kuid_t uid);
struct user_struct *find_user(kuid_t uid);
void free_uid(struct user_struct *up);

static inline struct user_struct *get_uid(struct user_struct *u)
{
	refcount_inc(&u->__count);
	return u;
}

#endif /* _VATOK_SCHED_USER_H */
