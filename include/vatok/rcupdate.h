/*
 * Read-copy update: readers run between rcu_read_lock() and
 * rcu_read_unlock() and see either the old or the new version of an object;
 * writers publish with rcu_assign_pointer() and free the old version after a
 * grace period. The grace-period machinery belongs to the RCU core.
 */
#ifndef _VATOK_RCUPDATE_H
#define _VATOK_RCUPDATE_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

#define __rcu

void __rcu_read_lock(void);
void __rcu_read_unlock(void);
void call_rcu(struct rcu_head *head, rcu_callback_t func);
void synchronize_rcu(void);
void rcu_barrier(void);
bool rcu_read_lock_held(void);

static __always_inline void rcu_read_lock(void)
{
	__rcu_read_lock();
}

static __always_inline void rcu_read_unlock(void)
{
	__rcu_read_unlock();
}

#define rcu_dereference(p) __atomic_load_n(&(p), __ATOMIC_CONSUME)
#define rcu_dereference_raw(p) rcu_dereference(p)
#define rcu_dereference_check(p, c) rcu_dereference(p)
#define rcu_dereference_protected(p, c) (p)
#define rcu_access_pointer(p) READ_ONCE(p)
#define rcu_assign_pointer(p, v) __atomic_store_n(&(p), (v), __ATOMIC_RELEASE)
#define RCU_INIT_POINTER(p, v) WRITE_ONCE(p, v)

/* Scoped read-side section. */
class rcu_read_guard {
public:
	rcu_read_guard() { rcu_read_lock(); }
	~rcu_read_guard() { rcu_read_unlock(); }
	rcu_read_guard(const rcu_read_guard &) = delete;
	rcu_read_guard &operator=(const rcu_read_guard &) = delete;
};

#endif /* _VATOK_RCUPDATE_H */
