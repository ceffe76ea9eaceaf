/*
 * The out-of-line side of reference counts: the saturation report (once per
 * kind of broken rule), the decrement-unless-last routine and the
 * dec-and-lock family, which guarantees that a count reaches 0 only with
 * the lock held.
 */
#include <vatok/bug.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/refcount.h>
#include <vatok/spinlock.h>

/* One once-flag per row; the two overflow rows print the same text from separate sites. */
static bool warned_add_not_zero_ovf, warned_add_ovf, warned_add_uaf, warned_sub_uaf, warned_dec_leak,
	warned_unknown, warned_dec_not_one;

static void refcount_report_once(bool *flag, const char *msg)
{
	if (*flag)
		return;
	*flag = true;
	printk(KERN_WARNING "------------[ cut here ]------------\n");
	__warn_printk("%s", msg);
	__WARN_FLAGS(BUGFLAG_NO_CUT_HERE | BUGFLAG_TAINT(TAINT_WARN));
}

void refcount_warn_saturate(refcount_t *r, enum refcount_saturation_type t)
{
	refcount_set(r, REFCOUNT_SATURATED);

	switch (t) {
	case REFCOUNT_ADD_NOT_ZERO_OVF:
		refcount_report_once(&warned_add_not_zero_ovf, "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_OVF:
		refcount_report_once(&warned_add_ovf, "refcount_t: saturated; leaking memory.\n");
		break;
	case REFCOUNT_ADD_UAF:
		refcount_report_once(&warned_add_uaf, "refcount_t: addition on 0; use-after-free.\n");
		break;
	case REFCOUNT_SUB_UAF:
		refcount_report_once(&warned_sub_uaf, "refcount_t: underflow; use-after-free.\n");
		break;
	case REFCOUNT_DEC_LEAK:
		refcount_report_once(&warned_dec_leak, "refcount_t: decrement hit 0; leaking memory.\n");
		break;
	default:
		refcount_report_once(&warned_unknown, "refcount_t: unknown saturation event!?.\n");
	}
}

bool refcount_dec_if_one(refcount_t *r)
{
	int val = 1;

	return __atomic_compare_exchange_n(&r->refs.counter, &val, 0, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED);
}

/* Decrement unless the count is 1; false only then. A saturated count stays put. */
bool refcount_dec_not_one(refcount_t *r)
{
	unsigned int newv, val = atomic_read(&r->refs);

	do {
		if (unlikely(val == (unsigned int)REFCOUNT_SATURATED))
			return true;
		if (val == 1)
			return false;
		newv = val - 1;
		if (newv > val) {
			refcount_report_once(&warned_dec_not_one, "refcount_t: underflow; use-after-free.\n");
			return true;
		}
	} while (!__atomic_compare_exchange_n((unsigned int *)&r->refs.counter, &val, newv, false, __ATOMIC_RELEASE,
					      __ATOMIC_RELAXED));
	return true;
}

bool refcount_dec_and_mutex_lock(refcount_t *r, struct mutex *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	mutex_lock(lock);
	if (!refcount_dec_and_test(r)) {
		mutex_unlock(lock);
		return false;
	}
	return true;
}

bool refcount_dec_and_lock(refcount_t *r, spinlock_t *lock)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock(lock);
	if (!refcount_dec_and_test(r)) {
		spin_unlock(lock);
		return false;
	}
	return true;
}

bool refcount_dec_and_lock_irqsave(refcount_t *r, spinlock_t *lock, unsigned long *flags)
{
	if (refcount_dec_not_one(r))
		return false;

	spin_lock_irqsave(lock, *flags);
	if (!refcount_dec_and_test(r)) {
		spin_unlock_irqrestore(lock, *flags);
		return false;
	}
	return true;
}

/* Decrement without the lock unless this is the last reference. */
static inline bool atomic_dec_unless_one(atomic_t *atomic)
{
	int val = atomic_read(atomic);

	do {
		if (val == 1)
			return false;
	} while (!atomic_try_cmpxchg(atomic, &val, val - 1));
	return true;
}

int _atomic_dec_and_lock(atomic_t *atomic, spinlock_t *lock)
{
	if (atomic_dec_unless_one(atomic))
		return 0;

	spin_lock(lock);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock(lock);
	return 0;
}

int _atomic_dec_and_lock_irqsave(atomic_t *atomic, spinlock_t *lock, unsigned long *flags)
{
	if (atomic_dec_unless_one(atomic))
		return 0;

	spin_lock_irqsave(lock, *flags);
	if (atomic_dec_and_test(atomic))
		return 1;
	spin_unlock_irqrestore(lock, *flags);
	return 0;
}
