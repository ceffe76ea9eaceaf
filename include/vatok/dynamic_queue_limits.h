/*
 * Dynamic queue limits: an adaptive limit on how much may be outstanding in
 * a device's transmit queue. It grows when the queue runs dry while over
 * the limit (starvation) and shrinks slowly when there is slack for a whole
 * hold period. One enqueuer and one completer; counters are free-running
 * 32-bit values compared by signed difference.
 */
#ifndef _VATOK_DYNAMIC_QUEUE_LIMITS_H
#define _VATOK_DYNAMIC_QUEUE_LIMITS_H

#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

#define DQL_MAX_OBJECT (0x0fffffffU)
#define DQL_MAX_LIMIT ((0xffffffffU / 2) - DQL_MAX_OBJECT)

struct dql {
	/* Enqueue side. */
	unsigned int num_queued;
	unsigned int adj_limit;
	unsigned int last_obj_cnt;

	/* Completion side, on its own cache line. */
	unsigned int limit __aligned(64);
	unsigned int num_completed;
	unsigned int prev_ovlimit;
	unsigned int prev_num_queued;
	unsigned int prev_last_obj_cnt;
	unsigned int lowest_slack;
	unsigned long slack_start_time;
	unsigned int max_limit;
	unsigned int min_limit;
	unsigned int slack_hold_time;
};

static_assert(DQL_MAX_LIMIT == 0x70000000U, "limit cap");

static inline void dql_queued(struct dql *dql, unsigned int count)
{
	BUG_ON(count > DQL_MAX_OBJECT);

	dql->last_obj_cnt = count;
	/* Order the object count before the total the completer reads. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	dql->num_queued += count;
}

/* How much more may be queued; negative when over the limit. */
static inline int dql_avail(const struct dql *dql)
{
	return (int)(READ_ONCE(dql->adj_limit) - READ_ONCE(dql->num_queued));
}

void dql_completed(struct dql *dql, unsigned int count);
void dql_reset(struct dql *dql);
int dql_init(struct dql *dql, unsigned int hold_time);

#endif /* _VATOK_DYNAMIC_QUEUE_LIMITS_H */
