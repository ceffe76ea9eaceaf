/*
 * Scalable bitmaps: bitmaps for handing out small integers (tags) from many
 * processors at once. The bits are spread over words that each sit in
 * cache lines of their own, every processor starts its search at its own
 * remembered position, and freed bits are parked in a per-word "cleared"
 * mask that is folded back lazily. A scalable bitmap queue adds sleeping:
 * allocators that find nothing wait on one of eight wait queues, and frees
 * wake them in batches.
 */
#ifndef _VATOK_SBITMAP_H
#define _VATOK_SBITMAP_H

#include <vatok/atomic.h>
#include <vatok/bitops.h>
#include <vatok/compiler.h>
#include <vatok/find.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/slab.h>
#include <vatok/types.h>
#include <vatok/wait.h>

struct seq_file;

#define SBQ_WAIT_QUEUES 8
#define SBQ_WAKE_BATCH 8

/*
 * One word of a scalable bitmap. word and cleared each fill a 64-byte line
 * of their own (the word array is allocated at least line-aligned), so a
 * free, which writes only cleared, does not disturb allocators of the word.
 */
struct sbitmap_word {
	unsigned long word;
	unsigned long word_pad_[7];
	unsigned long cleared;
	unsigned long cleared_pad_[7];
};
static_assert(sizeof(struct sbitmap_word) == 128, "one line each for word and cleared");

struct sbitmap {
	unsigned int depth;
	unsigned int shift;
	unsigned int map_nr;
	bool round_robin;
	struct sbitmap_word *map;
	/* Each processor's next starting bit; null when hints were not asked for. */
	unsigned int __percpu *alloc_hint;
};

/* One wait queue, padded to a cache line so that queues do not share lines. */
struct sbq_wait_state {
	wait_queue_head_t wait;
	char pad_[(sizeof(wait_queue_head_t) + 63) / 64 * 64 - sizeof(wait_queue_head_t)];
};

struct sbitmap_queue {
	struct sbitmap sb;
	unsigned int wake_batch;
	atomic_t wake_index;
	struct sbq_wait_state *ws;
	atomic_t ws_active;
	unsigned int min_shallow_depth;
	atomic_t completion_cnt;
	atomic_t wakeup_cnt;
};

struct sbq_wait {
	/* The queue this entry is counted in; null while not registered. */
	struct sbitmap_queue *sbq;
	struct wait_queue_entry wait;
};

/* Bitmaps. */
[[nodiscard]] int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node,
				    bool round_robin, bool alloc_hint);
void sbitmap_resize(struct sbitmap *sb, unsigned int depth);
int sbitmap_get(struct sbitmap *sb);
int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth);
bool sbitmap_any_bit_set(const struct sbitmap *sb);
unsigned int sbitmap_weight(const struct sbitmap *sb);
void sbitmap_show(struct sbitmap *sb, struct seq_file *m);
void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m);

/* Queues. */
[[nodiscard]] int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin,
					  gfp_t flags, int node);
void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth);
int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth);
unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset);
void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth);
void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users);
void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu);
void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags);
void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr);
void sbitmap_queue_wake_all(struct sbitmap_queue *sbq);
void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m);

/* Waiting. */
void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);
void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait);
void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state);
void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait);

/* Prepare an on-stack entry for the current task, not yet registered. */
static inline void sbq_wait_init(struct sbq_wait *sbq_wait)
{
	sbq_wait->sbq = nullptr;
	init_wait_entry(&sbq_wait->wait, 0);
}

static inline unsigned int __map_depth(const struct sbitmap *sb, int index)
{
	if (index == (int)sb->map_nr - 1)
		return sb->depth - (index << sb->shift);
	return 1U << sb->shift;
}

static inline unsigned int SB_NR_TO_INDEX(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr >> sb->shift;
}

static inline unsigned int SB_NR_TO_BIT(const struct sbitmap *sb, unsigned int bitnr)
{
	return bitnr & ((1U << sb->shift) - 1U);
}

static inline void sbitmap_free(struct sbitmap *sb)
{
	free_percpu(sb->alloc_hint);
	kvfree(sb->map);
	sb->alloc_hint = nullptr;
	sb->map = nullptr;
}

static inline int sbitmap_init(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, bool round_robin)
{
	return sbitmap_init_node(sb, depth, shift, flags, -1, round_robin, true);
}

static inline unsigned long *__sbitmap_word(struct sbitmap *sb, unsigned int bitnr)
{
	return &sb->map[SB_NR_TO_INDEX(sb, bitnr)].word;
}

static inline void sbitmap_set_bit(struct sbitmap *sb, unsigned int bitnr)
{
	set_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

static inline void sbitmap_clear_bit(struct sbitmap *sb, unsigned int bitnr)
{
	clear_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

static inline int sbitmap_test_bit(struct sbitmap *sb, unsigned int bitnr)
{
	return test_bit(SB_NR_TO_BIT(sb, bitnr), __sbitmap_word(sb, bitnr));
}

/* Free a bit lazily: it stays set in word until the next fold. */
static inline void sbitmap_deferred_clear_bit(struct sbitmap *sb, unsigned int bitnr)
{
	unsigned long *addr = &sb->map[SB_NR_TO_INDEX(sb, bitnr)].cleared;

	set_bit(SB_NR_TO_BIT(sb, bitnr), addr);
}

typedef bool (*sb_for_each_fn)(struct sbitmap *, unsigned int, void *);

/*
 * Call fn for every bit in use, starting at start and wrapping, each bit at
 * most once; stop early when fn returns false.
 */
static inline void __sbitmap_for_each_set(struct sbitmap *sb, unsigned int start, sb_for_each_fn fn, void *data)
{
	unsigned int index, nr, scanned = 0;

	if (start >= sb->depth)
		start = 0;
	index = SB_NR_TO_INDEX(sb, start);
	nr = SB_NR_TO_BIT(sb, start);

	while (scanned < sb->depth) {
		unsigned long word;
		unsigned int depth = min_t(unsigned int, __map_depth(sb, index) - nr, sb->depth - scanned);

		scanned += depth;
		word = READ_ONCE(sb->map[index].word) & ~READ_ONCE(sb->map[index].cleared);
		if (word) {
			/* Scan only the bits of this pass: depth bits from nr. */
			depth += nr;
			for (;;) {
				nr = find_next_bit(&word, depth, nr);
				if (nr >= depth)
					break;
				if (!fn(sb, (index << sb->shift) + nr, data))
					return;
				nr++;
			}
		}
		nr = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
}

static inline void sbitmap_for_each_set(struct sbitmap *sb, sb_for_each_fn fn, void *data)
{
	__sbitmap_for_each_set(sb, 0, fn, data);
}

static inline void sbitmap_queue_free(struct sbitmap_queue *sbq)
{
	kfree(sbq->ws);
	sbq->ws = nullptr;
	sbitmap_free(&sbq->sb);
}

static inline int __sbitmap_queue_get(struct sbitmap_queue *sbq)
{
	return sbitmap_get(&sbq->sb);
}

/* Advance a caller-owned wait index by one, modulo the queue count; one attempt. */
static inline void sbq_index_atomic_inc(atomic_t *index)
{
	int old = atomic_read(index);
	int nw = (old + 1) & (SBQ_WAIT_QUEUES - 1);

	atomic_cmpxchg(index, old, nw);
}

static inline struct sbq_wait_state *sbq_wait_ptr(struct sbitmap_queue *sbq, atomic_t *wait_index)
{
	struct sbq_wait_state *ws = &sbq->ws[atomic_read(wait_index)];

	sbq_index_atomic_inc(wait_index);
	return ws;
}

#endif /* _VATOK_SBITMAP_H */
