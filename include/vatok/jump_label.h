/*
 * Static keys: a flag that code tests on a hot path and that changes
 * rarely, with a count of the users that want it on. This is the plain
 * form: the test is a load of the count and no code is patched. Callers
 * use the same names a patching implementation would take over.
 */
#ifndef _VATOK_JUMP_LABEL_H
#define _VATOK_JUMP_LABEL_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>

struct static_key {
	atomic_t enabled;
};

struct static_key_true {
	struct static_key key;
};

struct static_key_false {
	struct static_key key;
};

#define STATIC_KEY_INIT_TRUE { .enabled = ATOMIC_INIT(1) }
#define STATIC_KEY_INIT_FALSE { .enabled = ATOMIC_INIT(0) }
#define STATIC_KEY_TRUE_INIT { .key = STATIC_KEY_INIT_TRUE }
#define STATIC_KEY_FALSE_INIT { .key = STATIC_KEY_INIT_FALSE }

#define DEFINE_STATIC_KEY_TRUE(name) struct static_key_true name = STATIC_KEY_TRUE_INIT
#define DEFINE_STATIC_KEY_FALSE(name) struct static_key_false name = STATIC_KEY_FALSE_INIT

/* -1 means the first enabling is in progress: readers count it as on. */
static inline bool static_key_enabled_raw(const struct static_key *key)
{
	return atomic_read(&key->enabled) != 0;
}

#define static_key_enabled(x) static_key_enabled_raw(&(x)->key)
#define static_branch_likely(x) likely(static_key_enabled(x))
#define static_branch_unlikely(x) unlikely(static_key_enabled(x))

/*
 * Counted users: the key is on while any user holds it. An increment at
 * INT_MAX and a decrement at 0 warn and change nothing. May sleep in a
 * patching implementation: call from process context.
 */
int static_key_count(struct static_key *key);
void static_key_slow_inc(struct static_key *key);
void static_key_slow_dec(struct static_key *key);
/* Exactly on (count 1) or off (count 0); a key with other users warns and stays. */
void static_key_enable(struct static_key *key);
void static_key_disable(struct static_key *key);

#define static_branch_inc(x) static_key_slow_inc(&(x)->key)
#define static_branch_dec(x) static_key_slow_dec(&(x)->key)
#define static_branch_enable(x) static_key_enable(&(x)->key)
#define static_branch_disable(x) static_key_disable(&(x)->key)

#endif /* _VATOK_JUMP_LABEL_H */
