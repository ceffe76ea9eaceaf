/*
 * Sequence counts: a writer makes the count odd while it updates, readers
 * retry when the count was odd or changed across their read.
 */
#ifndef _VATOK_SEQLOCK_H
#define _VATOK_SEQLOCK_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>

typedef struct seqcount {
	unsigned sequence;
} seqcount_t;

static inline void seqcount_init(seqcount_t *s)
{
	s->sequence = 0;
}

/* Waits (spinning) until no write is in progress; returns the count to check. */
static inline unsigned read_seqcount_begin(const seqcount_t *s)
{
	unsigned seq;

	while ((seq = __atomic_load_n(&s->sequence, __ATOMIC_ACQUIRE)) & 1)
		cpu_relax();
	return seq;
}

static inline bool read_seqcount_retry(const seqcount_t *s, unsigned start)
{
	smp_rmb();
	return __atomic_load_n(&s->sequence, __ATOMIC_RELAXED) != start;
}

/* Writers are serialised by the caller. */
static inline void write_seqcount_begin(seqcount_t *s)
{
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELAXED);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	__atomic_store_n(&s->sequence, s->sequence + 1, __ATOMIC_RELEASE);
}

#endif /* _VATOK_SEQLOCK_H */
