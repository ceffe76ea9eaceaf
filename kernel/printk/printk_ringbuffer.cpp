/*
 * The lock-free ring behind the kernel log. Every shared change is one
 * compare-and-exchange on a descriptor's state, the head or tail id, or the
 * head or tail position of the data ring; ids and positions only grow, so
 * an exchange never confuses two uses of one slot.
 *
 * A record's life: reserved (a writer fills it, interrupts off) ->
 * committed (complete, its writer may reopen it to append) -> finalized
 * (immutable, readable) -> reusable (its text may be overwritten). Readers
 * copy a record and then check that its descriptor still shows the same
 * finalized sequence number; a copy taken while the slot was recycled is
 * thrown away.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/printk_ringbuffer.h>
#include <vatok/string.h>

#include "irqsave.h"

/*
 * Readers copy records that a writer may be recycling at the same moment;
 * the copy is validated afterwards and dropped if it raced. Those copies go
 * through these helpers: single volatile loads for words, and for text a
 * plain copy. The race detector is told not to check them (it would report
 * exactly the races the validation is there for); under it the text copy
 * is done byte by byte so that no checked memcpy sees it either.
 */
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PRB_SPECULATIVE_BYTEWISE 1
#define __prb_speculative __attribute__((no_sanitize("thread")))
#endif
#endif
#ifndef __prb_speculative
#define __prb_speculative
#endif

static __prb_speculative void prb_copy_speculative(void *dst, const void *src, size_t len)
{
#ifdef PRB_SPECULATIVE_BYTEWISE
	u8 *d = (u8 *)dst;
	const volatile u8 *s = (const volatile u8 *)src;

	for (size_t i = 0; i < len; i++)
		d[i] = s[i];
#else
	memcpy(dst, src, len);
#endif
}

#define PRB_LOAD_SPECULATIVE(name, type)                                 \
	static __prb_speculative type name(const type *p)                \
	{                                                                \
		return *(const volatile type *)p;                        \
	}
PRB_LOAD_SPECULATIVE(prb_load_speculative, unsigned long)
PRB_LOAD_SPECULATIVE(prb_load64_speculative, u64)
PRB_LOAD_SPECULATIVE(prb_load32_speculative, u32)
PRB_LOAD_SPECULATIVE(prb_load16_speculative, u16)

static __prb_speculative unsigned int prb_count_lines(const char *text, unsigned int len)
{
	const volatile char *t = text;
	unsigned int lines = 1;

	for (unsigned int i = 0; i < len; i++)
		if (t[i] == '\n')
			lines++;
	return lines;
}

/*
 * The atomics hold unsigned ids and positions in signed words. Every load
 * of them acquires: free on x86, and it states the ordering the algorithm
 * relies on (a position or id read is ordered before what is done with
 * it) in terms the race detector sees, where the kernel's full barriers
 * alone are invisible to it.
 */
static inline unsigned long prb_read_ul(atomic_long_t *v)
{
	return (unsigned long)atomic64_read_acquire(v);
}

static inline unsigned long prb_read_ul_acquire(atomic_long_t *v)
{
	return (unsigned long)atomic64_read_acquire(v);
}

static inline bool prb_try_cmpxchg_ul(atomic_long_t *v, unsigned long *old, unsigned long nv)
{
	return atomic_long_try_cmpxchg(v, (s64 *)old, (s64)nv);
}

/* A text block inside the data area: the owner's id, then the text. */
struct prb_data_block {
	unsigned long id;
	char data[];
};

#define DESC_COUNT(desc_ring) _DESCS_COUNT((desc_ring)->count_bits)
#define DESC_INDEX(desc_ring, n) ((n) & (DESC_COUNT(desc_ring) - 1))
#define DESC_ID_PREV_WRAP(desc_ring, id) DESC_ID((id) - DESC_COUNT(desc_ring))

#define DATA_SIZE(data_ring) _DATA_SIZE((data_ring)->size_bits)
#define DATA_SIZE_MASK(data_ring) (DATA_SIZE(data_ring) - 1)
#define DATA_INDEX(data_ring, lpos) ((lpos) & DATA_SIZE_MASK(data_ring))
#define DATA_WRAPS(data_ring, lpos) ((lpos) >> (data_ring)->size_bits)
#define DATA_THIS_WRAP_START_LPOS(data_ring, lpos) ((lpos) & ~DATA_SIZE_MASK(data_ring))

#define BLK_DATALESS(blk) (LPOS_DATALESS((blk)->begin) && LPOS_DATALESS((blk)->next))

static struct prb_desc *to_desc(struct prb_desc_ring *desc_ring, u64 n)
{
	return &desc_ring->descs[DESC_INDEX(desc_ring, n)];
}

static struct printk_info *to_info(struct prb_desc_ring *desc_ring, u64 n)
{
	return &desc_ring->infos[DESC_INDEX(desc_ring, n)];
}

static struct prb_data_block *to_block(struct prb_data_ring *data_ring, unsigned long begin_lpos)
{
	return (struct prb_data_block *)&data_ring->data[DATA_INDEX(data_ring, begin_lpos)];
}

/*
 * Bytes of the data area a block of size text bytes takes: the id word,
 * the text, rounded up to the id's alignment. Computed in 64 bits so that
 * no requested size can wrap around to a small block.
 */
static unsigned long to_blk_size(unsigned long size)
{
	size += sizeof(unsigned long);
	return ALIGN(size, sizeof(unsigned long));
}

/* Whether a block for size text bytes can ever fit; 0 bytes always can. */
static bool data_check_size(struct prb_data_ring *data_ring, unsigned long size)
{
	if (size == 0)
		return true;
	return to_blk_size(size) <= DATA_SIZE(data_ring) - sizeof(unsigned long);
}

static enum desc_state get_desc_state(unsigned long id, unsigned long state_val)
{
	if (id != DESC_ID(state_val))
		return desc_miss;
	return (enum desc_state)DESC_STATE(state_val);
}

/*
 * Read one descriptor: its state, and for a state that is not reserved a
 * copy of its block positions and, as asked, its sequence number and
 * caller id. The copy is only valid for the state returned, which is read
 * again after the copy. desc_out always receives the raw state value.
 */
static enum desc_state desc_read(struct prb_desc_ring *desc_ring, unsigned long id, struct prb_desc *desc_out,
				 u64 *seq_out, u32 *caller_id_out)
{
	struct printk_info *info = to_info(desc_ring, id);
	struct prb_desc *desc = to_desc(desc_ring, id);
	atomic_long_t *state_var = &desc->state_var;
	enum desc_state d_state;
	unsigned long state_val;

	state_val = prb_read_ul_acquire(state_var);
	d_state = get_desc_state(id, state_val);
	if (d_state == desc_miss || d_state == desc_reserved)
		goto out;

	/* Contents after the state: pairs with the writer's full-barrier commit. */
	smp_rmb();
	if (desc_out) {
		desc_out->text_blk_lpos.begin = prb_load_speculative(&desc->text_blk_lpos.begin);
		desc_out->text_blk_lpos.next = prb_load_speculative(&desc->text_blk_lpos.next);
	}
	if (seq_out)
		*seq_out = prb_load64_speculative(&info->seq);
	if (caller_id_out)
		*caller_id_out = prb_load32_speculative(&info->caller_id);

	/* The state again, after the contents: the copy holds only if it did not change. */
	smp_rmb();
	state_val = prb_read_ul_acquire(state_var);
	d_state = get_desc_state(id, state_val);
out:
	if (desc_out)
		atomic_long_set(&desc_out->state_var, (s64)state_val);
	return d_state;
}

/* Finalized -> reusable; nothing happens in any other state. */
static void desc_make_reusable(struct prb_desc_ring *desc_ring, unsigned long id)
{
	unsigned long val_finalized = DESC_SV(id, desc_finalized);
	struct prb_desc *desc = to_desc(desc_ring, id);

	prb_try_cmpxchg_ul(&desc->state_var, &val_finalized, DESC_SV(id, desc_reusable));
}

/*
 * Make reusable every record whose block lies from lpos_begin up to
 * lpos_end. Fails on a record still being written, or when the area was
 * recycled under us. On success *lpos_out is where the walk stopped.
 */
static bool data_make_reusable(struct printk_ringbuffer *rb, unsigned long lpos_begin, unsigned long lpos_end,
			       unsigned long *lpos_out)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct prb_data_blk_lpos *blk_lpos;
	struct prb_data_block *blk;
	enum desc_state d_state;
	struct prb_desc desc;
	unsigned long id;

	blk_lpos = &desc.text_blk_lpos;
	while ((lpos_end - lpos_begin) - 1 < DATA_SIZE(data_ring)) {
		blk = to_block(data_ring, lpos_begin);

		/* The id may be half-way through being rewritten: it is checked against the descriptor. */
		id = prb_load_speculative(&blk->id);
		d_state = desc_read(desc_ring, id, &desc, nullptr, nullptr);

		switch (d_state) {
		case desc_miss:
		case desc_reserved:
		case desc_committed:
			return false;
		case desc_finalized:
			if (blk_lpos->begin != lpos_begin)
				return false;
			desc_make_reusable(desc_ring, id);
			break;
		case desc_reusable:
			if (blk_lpos->begin != lpos_begin)
				return false;
			break;
		}
		lpos_begin = blk_lpos->next;
	}
	*lpos_out = lpos_begin;
	return true;
}

/* Move the data tail to at least lpos, releasing the records in the way. */
static bool data_push_tail(struct printk_ringbuffer *rb, unsigned long lpos)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	unsigned long tail_lpos_new;
	unsigned long tail_lpos;
	unsigned long next_lpos;

	if (LPOS_DATALESS(lpos))
		return true;

	tail_lpos = prb_read_ul(&data_ring->tail_lpos);
	while ((lpos - tail_lpos) - 1 < DATA_SIZE(data_ring)) {
		if (!data_make_reusable(rb, tail_lpos, lpos, &next_lpos)) {
			/* Did another CPU move the tail meanwhile? Then retry from there. */
			smp_rmb();
			tail_lpos_new = prb_read_ul(&data_ring->tail_lpos);
			if (tail_lpos_new == tail_lpos)
				return false;
			tail_lpos = tail_lpos_new;
			continue;
		}
		/* Full barrier: the reusable states are visible before the tail moves. */
		if (prb_try_cmpxchg_ul(&data_ring->tail_lpos, &tail_lpos, next_lpos))
			break;
	}
	return true;
}

/* Recycle the oldest descriptor, tail_id, so the head can move into its slot. */
static bool desc_push_tail(struct printk_ringbuffer *rb, unsigned long tail_id)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	enum desc_state d_state;
	struct prb_desc desc;

	d_state = desc_read(desc_ring, tail_id, &desc, nullptr, nullptr);
	switch (d_state) {
	case desc_miss:
		/* Still the previous wrap's id: a writer has not finished reserving it. */
		if (DESC_ID(atomic_long_read(&desc.state_var)) == DESC_ID_PREV_WRAP(desc_ring, tail_id))
			return false;
		/* Someone else recycled it already. */
		return true;
	case desc_reserved:
	case desc_committed:
		return false;
	case desc_finalized:
		desc_make_reusable(desc_ring, tail_id);
		break;
	case desc_reusable:
		break;
	}

	if (!data_push_tail(rb, desc.text_blk_lpos.next))
		return false;

	d_state = desc_read(desc_ring, DESC_ID(tail_id + 1), &desc, nullptr, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		unsigned long expected = tail_id;

		/* No retry: failure means another CPU moved the tail already. */
		prb_try_cmpxchg_ul(&desc_ring->tail_id, &expected, DESC_ID(tail_id + 1));
	} else {
		smp_rmb();
		if (prb_read_ul(&desc_ring->tail_id) == tail_id)
			return false;
	}
	return true;
}

/* Take the next descriptor id and mark it reserved. */
static bool desc_reserve(struct printk_ringbuffer *rb, unsigned long *id_out)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long prev_state_val;
	unsigned long id_prev_wrap;
	struct prb_desc *desc;
	unsigned long head_id;
	unsigned long id;

	head_id = prb_read_ul(&desc_ring->head_id);
	do {
		id = DESC_ID(head_id + 1);
		id_prev_wrap = DESC_ID_PREV_WRAP(desc_ring, id);

		/* The ring is full: the oldest descriptor must be recycled first. */
		if (id_prev_wrap == prb_read_ul(&desc_ring->tail_id)) {
			if (!desc_push_tail(rb, id_prev_wrap))
				return false;
		}
	} while (!prb_try_cmpxchg_ul(&desc_ring->head_id, &head_id, id));

	desc = to_desc(desc_ring, id);

	/* The slot must be never used, or reusable from the previous wrap. */
	prev_state_val = prb_read_ul(&desc->state_var);
	if (prev_state_val && get_desc_state(id_prev_wrap, prev_state_val) != desc_reusable) {
		WARN_ON_ONCE(1);
		return false;
	}
	if (!prb_try_cmpxchg_ul(&desc->state_var, &prev_state_val, DESC_SV(id, desc_reserved))) {
		WARN_ON_ONCE(1);
		return false;
	}
	*id_out = id;
	return true;
}

/* Where a block of size bytes starting at lpos ends; it never straddles the end of the area. */
static unsigned long get_next_lpos(struct prb_data_ring *data_ring, unsigned long lpos, unsigned long size)
{
	unsigned long begin_lpos = lpos;
	unsigned long next_lpos = lpos + size;

	if (DATA_WRAPS(data_ring, begin_lpos) == DATA_WRAPS(data_ring, next_lpos))
		return next_lpos;
	/* Skip the rest of this wrap: the block starts at the beginning of the area. */
	return DATA_THIS_WRAP_START_LPOS(data_ring, next_lpos) + size;
}

static void blk_set_id(struct prb_data_block *blk, unsigned long id)
{
	__atomic_store_n(&blk->id, id, __ATOMIC_RELAXED);
}

/* Allocate a block for size text bytes; null (with data-less positions) when there is none. */
static char *data_alloc(struct printk_ringbuffer *rb, unsigned long size, struct prb_data_blk_lpos *blk_lpos,
			unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_data_block *blk;
	unsigned long begin_lpos;
	unsigned long next_lpos;

	if (size == 0) {
		blk_lpos->begin = LPOS_NO_DATA;
		blk_lpos->next = LPOS_NO_DATA;
		return nullptr;
	}

	size = to_blk_size(size);
	begin_lpos = prb_read_ul(&data_ring->head_lpos);
	do {
		next_lpos = get_next_lpos(data_ring, begin_lpos, size);

		/* Release everything older than one full area before the new end. */
		if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring))) {
			blk_lpos->begin = LPOS_DATA_LOST;
			blk_lpos->next = LPOS_DATA_LOST;
			return nullptr;
		}
	} while (!prb_try_cmpxchg_ul(&data_ring->head_lpos, &begin_lpos, next_lpos));

	blk = to_block(data_ring, begin_lpos);
	blk_set_id(blk, id);

	if (DATA_WRAPS(data_ring, begin_lpos) != DATA_WRAPS(data_ring, next_lpos)) {
		/* Wrapped: the text lives at the start of the area, with its own id word. */
		blk = to_block(data_ring, 0);
		blk_set_id(blk, id);
	}

	blk_lpos->begin = begin_lpos;
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/*
 * Grow the block of a reopened record to size text bytes. Only the newest
 * block can grow. Returns the start of the (possibly moved) text or null.
 */
static char *data_realloc(struct printk_ringbuffer *rb, unsigned long size, struct prb_data_blk_lpos *blk_lpos,
			  unsigned long id)
{
	struct prb_data_ring *data_ring = &rb->text_data_ring;
	struct prb_data_block *blk;
	unsigned long head_lpos;
	unsigned long next_lpos;
	bool wrapped;

	head_lpos = prb_read_ul(&data_ring->head_lpos);
	if (head_lpos != blk_lpos->next)
		return nullptr;

	wrapped = DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, blk_lpos->next);

	size = to_blk_size(size);
	next_lpos = get_next_lpos(data_ring, blk_lpos->begin, size);

	/* The block already reaches that far. */
	if (head_lpos - next_lpos < DATA_SIZE(data_ring)) {
		if (wrapped)
			blk = to_block(data_ring, 0);
		else
			blk = to_block(data_ring, blk_lpos->begin);
		return &blk->data[0];
	}

	if (!data_push_tail(rb, next_lpos - DATA_SIZE(data_ring)))
		return nullptr;
	if (!prb_try_cmpxchg_ul(&data_ring->head_lpos, &head_lpos, next_lpos))
		return nullptr;

	blk = to_block(data_ring, blk_lpos->begin);
	if (DATA_WRAPS(data_ring, blk_lpos->begin) != DATA_WRAPS(data_ring, next_lpos)) {
		struct prb_data_block *old_blk = blk;

		/* The grown block would cross the end: move the text to the start of the area. */
		blk = to_block(data_ring, 0);
		blk_set_id(blk, id);
		if (!wrapped)
			memmove(&blk->data[0], &old_blk->data[0],
				(blk_lpos->next - blk_lpos->begin) - sizeof(blk->id));
	}
	blk_lpos->next = next_lpos;
	return &blk->data[0];
}

/* Bytes of the area a block takes, counting what a wrap skipped. */
static unsigned int space_used(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos)
{
	if (BLK_DATALESS(blk_lpos))
		return 0;
	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next))
		return (unsigned int)(DATA_INDEX(data_ring, blk_lpos->next) - DATA_INDEX(data_ring, blk_lpos->begin));
	return (unsigned int)(DATA_INDEX(data_ring, blk_lpos->next) + DATA_SIZE(data_ring) -
			      DATA_INDEX(data_ring, blk_lpos->begin));
}

/* The text of a block and its usable size, or null for an impossible description. */
static const char *get_data(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos,
			    unsigned int *data_size)
{
	struct prb_data_block *db;

	if (BLK_DATALESS(blk_lpos)) {
		if (blk_lpos->begin == LPOS_NO_DATA && blk_lpos->next == LPOS_NO_DATA) {
			*data_size = 0;
			return "";
		}
		return nullptr;
	}

	if (DATA_WRAPS(data_ring, blk_lpos->begin) == DATA_WRAPS(data_ring, blk_lpos->next) &&
	    blk_lpos->begin < blk_lpos->next) {
		db = to_block(data_ring, blk_lpos->begin);
		*data_size = (unsigned int)(blk_lpos->next - blk_lpos->begin);
	} else if (DATA_WRAPS(data_ring, blk_lpos->begin + DATA_SIZE(data_ring)) ==
		   DATA_WRAPS(data_ring, blk_lpos->next)) {
		db = to_block(data_ring, 0);
		*data_size = (unsigned int)DATA_INDEX(data_ring, blk_lpos->next);
	} else {
		WARN_ON_ONCE(1);
		return nullptr;
	}

	if (WARN_ON_ONCE((blk_lpos->begin | blk_lpos->next) & (sizeof(db->id) - 1)))
		return nullptr;
	if (WARN_ON_ONCE(*data_size < sizeof(db->id)))
		return nullptr;

	*data_size -= sizeof(db->id);
	return &db->data[0];
}

static void info_clear(struct printk_info *info)
{
	u64 *w = (u64 *)info;

	/* Word stores: readers may be copying the slot at the same time. */
	for (size_t i = 0; i < sizeof(*info) / sizeof(u64); i++)
		__atomic_store_n(&w[i], (u64)0, __ATOMIC_RELAXED);
}

static void desc_make_final(struct printk_ringbuffer *rb, unsigned long id)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	unsigned long prev_state_val = DESC_SV(id, desc_committed);
	struct prb_desc *d = to_desc(desc_ring, id);

	prb_try_cmpxchg_ul(&d->state_var, &prev_state_val, DESC_SV(id, desc_finalized));
	atomic_long_set(&desc_ring->last_finalized_id, (s64)id);
}

bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	struct prb_desc *d;
	unsigned long id;
	u64 seq;

	if (!data_check_size(&rb->text_data_ring, r->text_buf_size))
		goto fail;

	/* Interrupts stay off until the commit, so this CPU finishes the record before it can reserve again. */
	e->irqflags = printk_irq_save();

	if (!desc_reserve(rb, &id)) {
		atomic_long_inc(&rb->fail);
		printk_irq_restore(e->irqflags);
		goto fail;
	}

	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);

	/* The previous sequence number of this slot gives the new one. */
	seq = __atomic_load_n(&info->seq, __ATOMIC_RELAXED);
	info_clear(info);

	e->rb = rb;
	e->id = id;

	if (seq == 0 && DESC_INDEX(desc_ring, id) != 0)
		seq = DESC_INDEX(desc_ring, id); /* never used: the bootstrap phase */
	else
		seq += DESC_COUNT(desc_ring);
	__atomic_store_n(&info->seq, seq, __ATOMIC_RELAXED);

	/* A newer record exists now: the previous one can no longer be reopened. */
	if (seq > 0)
		desc_make_final(rb, DESC_ID(id - 1));

	r->text_buf = data_alloc(rb, r->text_buf_size, &d->text_blk_lpos, id);
	if (r->text_buf_size && !r->text_buf) {
		/* A record without its text: readers see it as lost. */
		prb_commit(e);
		goto fail;
	}

	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

static void _prb_commit(struct prb_reserved_entry *e, unsigned long state)
{
	struct prb_desc_ring *desc_ring = &e->rb->desc_ring;
	struct prb_desc *d = to_desc(desc_ring, e->id);
	unsigned long prev_state_val = DESC_SV(e->id, desc_reserved);

	/* Full barrier: the record's contents are visible before its new state. */
	if (!prb_try_cmpxchg_ul(&d->state_var, &prev_state_val, DESC_SV(e->id, state)))
		WARN_ON_ONCE(1);

	printk_irq_restore(e->irqflags);
}

void prb_commit(struct prb_reserved_entry *e)
{
	struct prb_desc_ring *desc_ring = &e->rb->desc_ring;

	_prb_commit(e, desc_committed);

	/* A newer record was reserved meanwhile and could not finalize this one. */
	if (prb_read_ul(&desc_ring->head_id) != e->id)
		desc_make_final(e->rb, e->id);
}

void prb_final_commit(struct prb_reserved_entry *e)
{
	_prb_commit(e, desc_finalized);
	atomic_long_set(&e->rb->desc_ring.last_finalized_id, (s64)e->id);
}

unsigned int prb_record_text_space(struct prb_reserved_entry *e)
{
	return e->text_space;
}

/* Take the newest record back from committed to reserved, if it is the caller's. */
static bool desc_reopen_last(struct prb_desc_ring *desc_ring, u32 caller_id, unsigned long *id_out)
{
	unsigned long prev_state_val;
	enum desc_state d_state;
	struct prb_desc desc;
	struct prb_desc *d;
	unsigned long id;
	u32 cid;

	id = prb_read_ul(&desc_ring->head_id);

	d_state = desc_read(desc_ring, id, &desc, nullptr, &cid);
	if (d_state != desc_committed || cid != caller_id)
		return false;

	d = to_desc(desc_ring, id);
	prev_state_val = DESC_SV(id, desc_committed);
	if (!prb_try_cmpxchg_ul(&d->state_var, &prev_state_val, DESC_SV(id, desc_reserved)))
		return false;

	*id_out = id;
	return true;
}

bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r,
			 u32 caller_id, unsigned int max_size)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info;
	unsigned int data_size;
	unsigned long total;
	struct prb_desc *d;
	unsigned long id;

	e->irqflags = printk_irq_save();

	if (!desc_reopen_last(desc_ring, caller_id, &id)) {
		printk_irq_restore(e->irqflags);
		goto fail;
	}

	/* The record is ours again: from here on failure commits it back unchanged. */
	d = to_desc(desc_ring, id);
	info = to_info(desc_ring, id);

	e->rb = rb;
	e->id = id;

	if (caller_id != info->caller_id)
		goto fail_reopened;

	if (BLK_DATALESS(&d->text_blk_lpos)) {
		if (WARN_ON_ONCE(info->text_len != 0)) {
			pr_warn_once("wrong text_len value (%hu, expecting 0)\n", info->text_len);
			info->text_len = 0;
		}
		total = r->text_buf_size;
		if (!data_check_size(&rb->text_data_ring, total) || total > max_size)
			goto fail_reopened;
		r->text_buf = data_alloc(rb, total, &d->text_blk_lpos, id);
	} else {
		if (!get_data(&rb->text_data_ring, &d->text_blk_lpos, &data_size))
			goto fail_reopened;

		if (WARN_ON_ONCE(info->text_len > data_size)) {
			pr_warn_once("wrong text_len value (%hu, expecting <=%u)\n", info->text_len, data_size);
			info->text_len = (u16)data_size;
		}
		/* In 64 bits: a huge request must not wrap into a small one. */
		total = (unsigned long)r->text_buf_size + info->text_len;
		if (!data_check_size(&rb->text_data_ring, total) || total > max_size)
			goto fail_reopened;
		r->text_buf_size = (unsigned int)total;
		r->text_buf = data_realloc(rb, total, &d->text_blk_lpos, id);
	}

	if (total && !r->text_buf)
		goto fail_reopened;
	r->text_buf_size = (unsigned int)total;

	r->info = info;
	e->text_space = space_used(&rb->text_data_ring, &d->text_blk_lpos);
	return true;

fail_reopened:
	prb_commit(e);
fail:
	memset(r, 0, sizeof(*r));
	return false;
}

/*
 * Is the record in slot id the finalized record seq? 0 if so, -ENOENT if
 * it exists but its text is gone, -EINVAL if it does not exist (yet).
 */
static int desc_read_finalized_seq(struct prb_desc_ring *desc_ring, unsigned long id, u64 seq,
				   struct prb_desc *desc_out)
{
	struct prb_data_blk_lpos *blk_lpos = &desc_out->text_blk_lpos;
	enum desc_state d_state;
	u64 s;

	d_state = desc_read(desc_ring, id, desc_out, &s, nullptr);
	if (d_state == desc_miss || d_state == desc_reserved || d_state == desc_committed || s != seq)
		return -EINVAL;
	if (d_state == desc_reusable || (blk_lpos->begin == LPOS_DATA_LOST && blk_lpos->next == LPOS_DATA_LOST))
		return -ENOENT;
	return 0;
}

/* Copy up to buf_size of len text bytes; false when the text is gone. */
static bool copy_data(struct prb_data_ring *data_ring, struct prb_data_blk_lpos *blk_lpos, u16 len, char *buf,
		      unsigned int buf_size, unsigned int *line_count)
{
	unsigned int data_size;
	const char *data;

	if ((!buf || !buf_size) && !line_count)
		return true;

	data = get_data(data_ring, blk_lpos, &data_size);
	if (!data)
		return false;
	/* A length the block cannot hold comes from a slot recycled under us. */
	if (data_size < len)
		return false;

	if (line_count)
		*line_count = prb_count_lines(data, len);

	if (buf && buf_size)
		prb_copy_speculative(buf, data, min_t(unsigned int, buf_size, len));
	return true;
}

/* Read record seq; 0, -ENOENT (lost) or -EINVAL (not there). */
static int prb_read(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r, unsigned int *line_count)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	struct printk_info *info = to_info(desc_ring, seq);
	struct prb_desc *rdesc = to_desc(desc_ring, seq);
	struct prb_desc desc;
	unsigned long id;
	u16 text_len;
	int err;

	id = DESC_ID(prb_read_ul(&rdesc->state_var));

	err = desc_read_finalized_seq(desc_ring, id, seq, &desc);
	if (err || !r)
		return err;

	if (r->info)
		prb_copy_speculative(r->info, info, sizeof(*r->info));

	text_len = prb_load16_speculative(&info->text_len);
	if (!copy_data(&rb->text_data_ring, &desc.text_blk_lpos, text_len, r->text_buf, r->text_buf_size,
		       line_count))
		return -ENOENT;

	/* Everything was copied while the record stayed what it was? */
	return desc_read_finalized_seq(desc_ring, id, seq, &desc);
}

/* The sequence number of the oldest record (finalized or reusable) still in the ring. */
static u64 prb_first_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	enum desc_state d_state;
	unsigned long id;
	u64 seq;

	for (;;) {
		id = prb_read_ul(&desc_ring->tail_id);
		d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
		if (d_state == desc_finalized || d_state == desc_reusable)
			break;
		/* The tail moved while we looked: look again. */
		smp_rmb();
	}
	return seq;
}

static bool _prb_read_valid(struct printk_ringbuffer *rb, u64 *seq, struct printk_record *r,
			    unsigned int *line_count)
{
	u64 tail_seq;
	int err;

	while ((err = prb_read(rb, *seq, r, line_count))) {
		tail_seq = prb_first_seq(rb);
		if (*seq < tail_seq) {
			/* Overwritten: continue with the oldest record. */
			*seq = tail_seq;
		} else if (err == -ENOENT) {
			/* The record exists but lost its text: skip it. */
			(*seq)++;
		} else {
			/* Not there yet, or not finalized. */
			return false;
		}
	}
	return true;
}

bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r)
{
	return _prb_read_valid(rb, &seq, r, nullptr);
}

bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info, unsigned int *line_count)
{
	struct printk_record r;

	prb_rec_init_rd(&r, info, nullptr, 0);
	return _prb_read_valid(rb, &seq, &r, line_count);
}

u64 prb_first_valid_seq(struct printk_ringbuffer *rb)
{
	u64 seq = 0;

	if (!_prb_read_valid(rb, &seq, nullptr, nullptr))
		return 0;
	return seq;
}

u64 prb_next_seq(struct printk_ringbuffer *rb)
{
	struct prb_desc_ring *desc_ring = &rb->desc_ring;
	enum desc_state d_state;
	unsigned long id;
	u64 seq;

	id = prb_read_ul(&desc_ring->last_finalized_id);
	d_state = desc_read(desc_ring, id, nullptr, &seq, nullptr);
	if (d_state == desc_finalized || d_state == desc_reusable) {
		/* Whether record 0 exists is unknown during the bootstrap phase. */
		if (seq != 0)
			seq++;
	} else {
		seq = 0;
	}

	while (_prb_read_valid(rb, &seq, nullptr, nullptr))
		seq++;
	return seq;
}

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos)
{
	unsigned int count = _DESCS_COUNT(descbits);

	memset(descs, 0, count * sizeof(descs[0]));
	memset(infos, 0, count * sizeof(infos[0]));

	rb->desc_ring.count_bits = descbits;
	rb->desc_ring.descs = descs;
	rb->desc_ring.infos = infos;
	atomic_long_set(&rb->desc_ring.head_id, (s64)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.tail_id, (s64)DESC0_ID(descbits));
	atomic_long_set(&rb->desc_ring.last_finalized_id, (s64)DESC0_ID(descbits));

	rb->text_data_ring.size_bits = textbits;
	rb->text_data_ring.data = text_buf;
	atomic_long_set(&rb->text_data_ring.head_lpos, (s64)BLK0_LPOS(textbits));
	atomic_long_set(&rb->text_data_ring.tail_lpos, (s64)BLK0_LPOS(textbits));

	atomic_long_set(&rb->fail, 0);

	atomic_long_set(&descs[count - 1].state_var, (s64)DESC0_SV(descbits));
	descs[count - 1].text_blk_lpos.begin = LPOS_DATA_LOST;
	descs[count - 1].text_blk_lpos.next = LPOS_DATA_LOST;

	infos[0].seq = -(u64)count;
	infos[count - 1].seq = 0;
}
