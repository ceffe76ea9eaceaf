/*
 * Reader-writer semaphores: sleeping locks that many readers or one
 * writer hold. The implementation belongs to the locking core.
 */
#ifndef _VATOK_RWSEM_H
#define _VATOK_RWSEM_H

#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/osq_lock.h>
#include <vatok/spinlock_types.h>
#include <vatok/types.h>

struct rw_semaphore {
	atomic_long_t count;
	atomic_long_t owner;
	struct optimistic_spin_queue osq;
	raw_spinlock_t wait_lock;
	struct list_head wait_list;
};

#define __RWSEM_INITIALIZER(name)                                                 \
	{ ATOMIC_LONG_INIT(0), ATOMIC_LONG_INIT(0), OSQ_LOCK_UNLOCKED,              \
	  __RAW_SPIN_LOCK_UNLOCKED(name), LIST_HEAD_INIT((name).wait_list) }
#define DECLARE_RWSEM(name) struct rw_semaphore name = __RWSEM_INITIALIZER(name)

struct lock_class_key;
void __init_rwsem(struct rw_semaphore *sem, const char *name, struct lock_class_key *key);
void init_rwsem(struct rw_semaphore *sem);
void down_read(struct rw_semaphore *sem);
[[nodiscard]] int down_read_interruptible(struct rw_semaphore *sem);
[[nodiscard]] int down_read_killable(struct rw_semaphore *sem);
int down_read_trylock(struct rw_semaphore *sem);
void up_read(struct rw_semaphore *sem);
void down_write(struct rw_semaphore *sem);
[[nodiscard]] int down_write_killable(struct rw_semaphore *sem);
int down_write_trylock(struct rw_semaphore *sem);
void up_write(struct rw_semaphore *sem);
/* Turn a write hold into a read hold, letting queued readers in. */
void downgrade_write(struct rw_semaphore *sem);

/* Scoped holds, one per mode. */
class rwsem_read_guard {
public:
	explicit rwsem_read_guard(struct rw_semaphore *s) : s_(s) { down_read(s_); }
	~rwsem_read_guard() { unlock(); }
	void unlock()
	{
		if (s_) {
			up_read(s_);
			s_ = nullptr;
		}
	}
	rwsem_read_guard(const rwsem_read_guard &) = delete;
	rwsem_read_guard &operator=(const rwsem_read_guard &) = delete;

private:
	struct rw_semaphore *s_;
};

class rwsem_write_guard {
public:
	explicit rwsem_write_guard(struct rw_semaphore *s) : s_(s) { down_write(s_); }
	~rwsem_write_guard() { unlock(); }
	void unlock()
	{
		if (s_) {
			up_write(s_);
			s_ = nullptr;
		}
	}
	rwsem_write_guard(const rwsem_write_guard &) = delete;
	rwsem_write_guard &operator=(const rwsem_write_guard &) = delete;

private:
	struct rw_semaphore *s_;
};

#endif
