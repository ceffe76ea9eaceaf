/* The sleeping mutual-exclusion lock; its functions belong to the locking core. */
#ifndef _VATOK_MUTEX_H
#define _VATOK_MUTEX_H

#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/osq_lock.h>
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

struct lock_class_key {};

struct mutex {
	atomic_long_t owner;
	raw_spinlock_t wait_lock;
	struct optimistic_spin_queue osq;
	struct list_head wait_list;
};

#define __MUTEX_INITIALIZER(name) \
	{ ATOMIC_LONG_INIT(0), __RAW_SPIN_LOCK_UNLOCKED(name), OSQ_LOCK_UNLOCKED, LIST_HEAD_INIT((name).wait_list) }
#define DEFINE_MUTEX(name) struct mutex name = __MUTEX_INITIALIZER(name)

void __mutex_init(struct mutex *lock, const char *name, struct lock_class_key *key);
void mutex_lock(struct mutex *lock);
[[nodiscard]] int mutex_lock_interruptible(struct mutex *lock);
[[nodiscard]] int mutex_lock_killable(struct mutex *lock);
void mutex_lock_io(struct mutex *lock);
int mutex_trylock(struct mutex *lock);
/* Decrement cnt; when it reaches 0 return 1 with the mutex held. */
int atomic_dec_and_mutex_lock(atomic_t *cnt, struct mutex *lock);
void mutex_unlock(struct mutex *lock);
bool mutex_is_locked(struct mutex *lock);
#define mutex_init(m) __mutex_init((m), #m, nullptr)

class mutex_guard {
public:
	explicit mutex_guard(struct mutex *m) : m_(m) { mutex_lock(m_); }
	~mutex_guard() { unlock(); }
	void unlock()
	{
		if (m_) {
			mutex_unlock(m_);
			m_ = nullptr;
		}
	}
	mutex_guard(const mutex_guard &) = delete;
	mutex_guard &operator=(const mutex_guard &) = delete;

private:
	struct mutex *m_;
};

#endif
