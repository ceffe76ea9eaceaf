/*
 * Bit and variable waits on one shared table of 256 wait queues. The
 * wake functions compare the waiter's key with the waker's, so collisions
 * in the table cost a call but never a wrong wake-up.
 */
#include <vatok/bitops.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/wait_bit.h>

#include "sched.h"

#define WAIT_TABLE_BITS 8
#define WAIT_TABLE_SIZE (1 << WAIT_TABLE_BITS)

static struct wait_queue_head bit_wait_table[WAIT_TABLE_SIZE] __aligned(64);

static unsigned int wait_hash(u64 val)
{
	return (unsigned int)((val * 0x61c8864680b583ebULL) >> (64 - WAIT_TABLE_BITS));
}

struct wait_queue_head *bit_waitqueue(void *word, int bit)
{
	const int shift = 6;
	unsigned long val = ((unsigned long)word << shift) | (unsigned long)bit;

	return bit_wait_table + wait_hash(val);
}

struct wait_queue_head *__var_waitqueue(void *p)
{
	return bit_wait_table + wait_hash((u64)(unsigned long)p);
}

int wake_bit_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wait_bit = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wait_bit->key.flags != key->flags || wait_bit->key.bit_nr != key->bit_nr ||
	    test_bit((unsigned long)key->bit_nr, (unsigned long *)key->flags))
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

int var_wake_function(struct wait_queue_entry *wq_entry, unsigned mode, int sync, void *arg)
{
	struct wait_bit_key *key = (struct wait_bit_key *)arg;
	struct wait_bit_queue_entry *wbq_entry = container_of(wq_entry, struct wait_bit_queue_entry, wq_entry);

	if (wbq_entry->key.flags != key->flags || wbq_entry->key.bit_nr != key->bit_nr)
		return 0;
	return autoremove_wake_function(wq_entry, mode, sync, key);
}

void init_wait_var_entry(struct wait_bit_queue_entry *wbq_entry, void *var, int flags)
{
	wbq_entry->key.flags = var;
	wbq_entry->key.bit_nr = -1;
	wbq_entry->key.timeout = 0;
	wbq_entry->wq_entry.flags = (unsigned int)flags;
	wbq_entry->wq_entry.private_ = get_current();
	wbq_entry->wq_entry.func = var_wake_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static void init_wait_bit_entry(struct wait_bit_queue_entry *wbq_entry, void *word, int bit)
{
	wbq_entry->key.flags = word;
	wbq_entry->key.bit_nr = bit;
	wbq_entry->key.timeout = 0;
	wbq_entry->wq_entry.flags = 0;
	wbq_entry->wq_entry.private_ = get_current();
	wbq_entry->wq_entry.func = wake_bit_function;
	INIT_LIST_HEAD(&wbq_entry->wq_entry.entry);
}

static bool bit_is_set(struct wait_bit_queue_entry *wbq_entry)
{
	return test_bit((unsigned long)wbq_entry->key.bit_nr, (unsigned long *)wbq_entry->key.flags);
}

int __wait_on_bit(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		  wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	do {
		prepare_to_wait(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (bit_is_set(wbq_entry))
			ret = action(&wbq_entry->key, (int)mode);
	} while (bit_is_set(wbq_entry) && !ret);
	finish_wait(wq_head, &wbq_entry->wq_entry);
	return ret;
}

int __wait_on_bit_lock(struct wait_queue_head *wq_head, struct wait_bit_queue_entry *wbq_entry,
		       wait_bit_action_f *action, unsigned int mode)
{
	int ret = 0;

	for (;;) {
		prepare_to_wait_exclusive(wq_head, &wbq_entry->wq_entry, (int)mode);
		if (bit_is_set(wbq_entry)) {
			ret = action(&wbq_entry->key, (int)mode);
			/* Leave the queue before failing, so no wake-up is lost on us. */
			if (ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
		}
		if (!test_and_set_bit((unsigned long)wbq_entry->key.bit_nr, (unsigned long *)wbq_entry->key.flags)) {
			if (!ret)
				finish_wait(wq_head, &wbq_entry->wq_entry);
			return 0;
		} else if (ret) {
			return ret;
		}
	}
}

int out_of_line_wait_on_bit(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

int out_of_line_wait_on_bit_timeout(void *word, int bit, wait_bit_action_f *action, unsigned int mode,
				    unsigned long timeout)
{
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	wq_entry.key.timeout = jiffies + timeout;
	return __wait_on_bit(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

int out_of_line_wait_on_bit_lock(void *word, int bit, wait_bit_action_f *action, unsigned int mode)
{
	struct wait_bit_queue_entry wq_entry;

	init_wait_bit_entry(&wq_entry, word, bit);
	return __wait_on_bit_lock(bit_waitqueue(word, bit), &wq_entry, action, mode);
}

void __wake_up_bit(struct wait_queue_head *wq_head, void *word, int bit)
{
	struct wait_bit_key key = { word, bit, 0 };

	if (waitqueue_active(wq_head))
		__wake_up(wq_head, TASK_NORMAL, 1, &key);
}

void wake_up_bit(void *word, int bit)
{
	__wake_up_bit(bit_waitqueue(word, bit), word, bit);
}

void wake_up_var(void *var)
{
	__wake_up_bit(__var_waitqueue(var), var, -1);
}

int bit_wait(struct wait_bit_key *word, int mode)
{
	schedule();
	return signal_pending_state((unsigned int)mode, get_current()) ? -EINTR : 0;
}

int bit_wait_io(struct wait_bit_key *word, int mode)
{
	io_schedule();
	return signal_pending_state((unsigned int)mode, get_current()) ? -EINTR : 0;
}

int bit_wait_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	schedule_timeout((long)(word->timeout - now));
	return signal_pending_state((unsigned int)mode, get_current()) ? -EINTR : 0;
}

int bit_wait_io_timeout(struct wait_bit_key *word, int mode)
{
	unsigned long now = READ_ONCE(jiffies);

	if (time_after_eq(now, word->timeout))
		return -EAGAIN;
	io_schedule_timeout((long)(word->timeout - now));
	return signal_pending_state((unsigned int)mode, get_current()) ? -EINTR : 0;
}

void __init wait_bit_init(void)
{
	for (int i = 0; i < WAIT_TABLE_SIZE; i++)
		init_waitqueue_head(bit_wait_table + i);
}
