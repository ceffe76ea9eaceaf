/*
 * Lockref operations: up to 100 compare-and-exchange attempts on the whole
 * word while the lock half reads unlocked, then the spin lock.
 */
#include <vatok/bug.h>
#include <vatok/lockref.h>

#define LOCKREF_DEAD (-128)
#define LOCKREF_RETRIES 100

static inline bool lockref_unlocked(const struct lockref &l)
{
	return atomic_read(&l.lock.rlock.raw_lock.val) == 0;
}

/*
 * Run body on a copy of the word while the lock half is 0. body returns
 * 1 to commit the new value, 0 to leave with result ret set, or -1 to give
 * up and fall back to the lock. Returns true when the operation finished.
 */
template <class Body> static inline bool lockref_cmpxchg_loop(struct lockref *lockref, Body body)
{
	struct lockref old;
	int retry = LOCKREF_RETRIES;

	old.lock_count = READ_ONCE(lockref->lock_count);
	while (lockref_unlocked(old)) {
		struct lockref newv = old;
		int r = body(newv);

		if (r == 0)
			return true;
		if (r < 0)
			return false;
		if (__atomic_compare_exchange_n(&lockref->lock_count, &old.lock_count, newv.lock_count, false,
						__ATOMIC_RELAXED, __ATOMIC_RELAXED))
			return true;
		if (!--retry)
			break;
	}
	return false;
}

void lockref_get(struct lockref *lockref)
{
	if (lockref_cmpxchg_loop(lockref, [](struct lockref &n) {
		    n.count++;
		    return 1;
	    }))
		return;

	spin_lock(&lockref->lock);
	lockref->count++;
	spin_unlock(&lockref->lock);
}

int lockref_get_not_zero(struct lockref *lockref)
{
	int retval = 0;

	if (lockref_cmpxchg_loop(lockref, [&](struct lockref &n) {
		    n.count++;
		    if (n.count - 1 <= 0) {
			    retval = 0;
			    return 0;
		    }
		    retval = 1;
		    return 1;
	    }))
		return retval;

	spin_lock(&lockref->lock);
	retval = 0;
	if (lockref->count > 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

int lockref_put_not_zero(struct lockref *lockref)
{
	int retval = 0;

	if (lockref_cmpxchg_loop(lockref, [&](struct lockref &n) {
		    n.count--;
		    if (n.count + 1 <= 1) {
			    retval = 0;
			    return 0;
		    }
		    retval = 1;
		    return 1;
	    }))
		return retval;

	spin_lock(&lockref->lock);
	retval = 0;
	if (lockref->count > 1) {
		lockref->count--;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}

/* Never takes the lock: -1 (count unchanged) whenever the lock-free attempt cannot finish. */
int lockref_put_return(struct lockref *lockref)
{
	int result = -1;

	if (lockref_cmpxchg_loop(lockref, [&](struct lockref &n) {
		    n.count--;
		    if (n.count + 1 <= 0) {
			    result = -1;
			    return 0;
		    }
		    result = n.count;
		    return 1;
	    }))
		return result;
	return -1;
}

/* 1 when a reference was dropped; 0 leaves the lock held for the caller's last-reference decision. */
int lockref_put_or_lock(struct lockref *lockref)
{
	if (lockref_cmpxchg_loop(lockref, [](struct lockref &n) {
		    n.count--;
		    if (n.count + 1 <= 1)
			    return -1;
		    return 1;
	    }))
		return 1;

	spin_lock(&lockref->lock);
	if (lockref->count <= 1)
		return 0;
	lockref->count--;
	spin_unlock(&lockref->lock);
	return 1;
}

void lockref_mark_dead(struct lockref *lockref)
{
	/* The caller holds the lock; marking without it would race with the lock-free updates. */
	BUG_ON(!spin_is_locked(&lockref->lock));
	lockref->count = LOCKREF_DEAD;
}

int lockref_get_not_dead(struct lockref *lockref)
{
	int retval = 0;

	if (lockref_cmpxchg_loop(lockref, [&](struct lockref &n) {
		    n.count++;
		    if (n.count - 1 < 0) {
			    retval = 0;
			    return 0;
		    }
		    retval = 1;
		    return 1;
	    }))
		return retval;

	spin_lock(&lockref->lock);
	retval = 0;
	if (lockref->count >= 0) {
		lockref->count++;
		retval = 1;
	}
	spin_unlock(&lockref->lock);
	return retval;
}
