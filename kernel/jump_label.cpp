/*
 * Static keys: the use count and its transitions. The first user to turn a
 * key on and the last to turn it off go through the lock, which is where
 * the branch sites would be rewritten; the others change the count with a
 * compare-exchange. In this build the sites are plain loads of the count,
 * so no code is rewritten and the lock never sleeps.
 *
 * The count never overflows or goes below zero: an increment at INT_MAX
 * and a decrement of a key already at 0 are bugs of the caller, reported
 * with a warning, and leave the key as it was.
 */
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/jump_label.h>
#include <vatok/limits.h>
#include <vatok/spinlock.h>

static DEFINE_RAW_SPINLOCK(jump_label_lock);

/*
 * Set once start-up has reached the point where keys may be switched;
 * code that runs earlier publishes its state some other way.
 */
bool static_key_initialized;

void jump_label_init(void)
{
	static_key_initialized = true;
}

int static_key_count(struct static_key *key)
{
	int n = atomic_read(&key->enabled);

	return n < 0 ? 1 : n;
}

/* Where the sites of key would be rewritten to its new state. */
static void jump_label_update(struct static_key *key)
{
	(void)key;
}

void static_key_slow_inc(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	/* Already on: only the count changes. */
	while (v > 0) {
		if (WARN(v == INT_MAX, "jump label: count overflow!\n"))
			return;
		if (atomic_try_cmpxchg(&key->enabled, &v, v + 1))
			return;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&jump_label_lock, flags);
	v = atomic_read(&key->enabled);
	if (v == 0) {
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		/* Whoever sees the count positive also sees the sites rewritten. */
		atomic_set_release(&key->enabled, 1);
	} else if (!WARN(v == INT_MAX, "jump label: count overflow!\n")) {
		atomic_inc(&key->enabled);
	}
	raw_spin_unlock_irqrestore(&jump_label_lock, flags);
}

void static_key_slow_dec(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	/* Above 1: only the count changes. */
	while (v != 1) {
		if (WARN(v <= 0, "jump label: negative count!\n"))
			return;
		if (atomic_try_cmpxchg(&key->enabled, &v, v - 1))
			return;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&jump_label_lock, flags);
	v = atomic_read(&key->enabled);
	if (v == 1) {
		atomic_set(&key->enabled, 0);
		jump_label_update(key);
	} else if (!WARN(v <= 0, "jump label: negative count!\n")) {
		atomic_dec(&key->enabled);
	}
	raw_spin_unlock_irqrestore(&jump_label_lock, flags);
}

void static_key_enable(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	if (v > 0) {
		WARN_ON_ONCE(v != 1);
		return;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&jump_label_lock, flags);
	if (atomic_read(&key->enabled) == 0) {
		atomic_set(&key->enabled, -1);
		jump_label_update(key);
		atomic_set_release(&key->enabled, 1);
	}
	raw_spin_unlock_irqrestore(&jump_label_lock, flags);
}

void static_key_disable(struct static_key *key)
{
	int v = atomic_read(&key->enabled);

	if (v != 1) {
		WARN_ON_ONCE(v != 0);
		return;
	}

	unsigned long flags;
	raw_spin_lock_irqsave(&jump_label_lock, flags);
	if (atomic_cmpxchg(&key->enabled, 1, 0))
		jump_label_update(key);
	raw_spin_unlock_irqrestore(&jump_label_lock, flags);
}
