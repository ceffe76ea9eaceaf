/*
 * A spin lock and a reference count in one 64-bit word: while nobody holds
 * the lock the count changes with a compare-and-exchange of the whole word;
 * a holder of the lock sees a stable count. A negative count means dead.
 */
#ifndef _VATOK_LOCKREF_H
#define _VATOK_LOCKREF_H

#include <vatok/spinlock.h>
#include <vatok/types.h>

struct lockref {
	union {
		__u64 lock_count __aligned(8);
		struct {
			spinlock_t lock;
			int count;
		};
	};
};
static_assert(sizeof(struct lockref) == 8, "lock and count share one word");

void lockref_get(struct lockref *lockref);
int lockref_put_return(struct lockref *lockref);
int lockref_get_not_zero(struct lockref *lockref);
int lockref_put_not_zero(struct lockref *lockref);
int lockref_put_or_lock(struct lockref *lockref);
void lockref_mark_dead(struct lockref *lockref);
int lockref_get_not_dead(struct lockref *lockref);

static inline bool __lockref_is_dead(const struct lockref *l)
{
	return (int)l->count < 0;
}

#endif /* _VATOK_LOCKREF_H */
