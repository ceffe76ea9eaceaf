/*
 * Scalable bitmaps and scalable bitmap queues.
 *
 * Allocation and freeing take no lock: a bit is claimed with an atomic
 * test-and-set (acquire) and freed by setting it in its word's cleared
 * mask; a word whose free bits ran out folds its cleared mask back with an
 * exchange followed by an atomic and-not. The per-processor hints are
 * plain stores: a stale or out-of-range hint only costs a longer search.
 * Resizing and the wake-batch settings are not synchronised with
 * allocations; callers quiesce the bitmap first.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/random.h>
#include <vatok/sbitmap.h>
#include <vatok/seq_file.h>

namespace {

/* Spread small depths over at least four words where possible. */
int sbitmap_calculate_shift(unsigned int depth)
{
	int shift = 6; /* ilog2(BITS_PER_LONG) */

	if (depth >= 4) {
		while ((4U << shift) > depth)
			shift--;
	}
	return shift;
}

unsigned int update_alloc_hint_before_get(struct sbitmap *sb, unsigned int depth)
{
	unsigned int hint = this_cpu_read(*sb->alloc_hint);

	if (unlikely(hint >= depth)) {
		hint = depth ? get_random_u32_below(depth) : 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
	return hint;
}

void update_alloc_hint_after_get(struct sbitmap *sb, unsigned int depth, unsigned int hint, int nr)
{
	if (nr == -1) {
		/* Everything was taken: start over at the beginning next time. */
		this_cpu_write(*sb->alloc_hint, 0);
	} else if ((unsigned int)nr == hint || unlikely(sb->round_robin)) {
		/* Only a hint that was used moves on, so processors keep apart. */
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
		this_cpu_write(*sb->alloc_hint, hint);
	}
}

/* Fold the bits freed lazily back into word; false when there were none. */
bool sbitmap_deferred_clear(struct sbitmap_word *map)
{
	unsigned long mask;

	if (!READ_ONCE(map->cleared))
		return false;
	mask = xchg(&map->cleared, 0UL);
	__atomic_fetch_and(&map->word, ~mask, __ATOMIC_SEQ_CST);
	return true;
}

int __sbitmap_get_word(unsigned long *word, unsigned long depth, unsigned int hint, bool wrap)
{
	int nr;

	/* Starting at 0 already covers the whole word. */
	wrap = wrap && hint;

	for (;;) {
		nr = (int)find_next_zero_bit(word, depth, hint);
		if (unlikely((unsigned long)nr >= depth)) {
			if (hint && wrap) {
				hint = 0;
				continue;
			}
			return -1;
		}
		if (!test_and_set_bit_lock(nr, word))
			break;
		/* Another processor took it first: try past it. */
		hint = nr + 1;
		if (hint >= depth - 1)
			hint = 0;
	}
	return nr;
}

int sbitmap_find_bit_in_word(struct sbitmap_word *map, unsigned int depth, unsigned int alloc_hint, bool wrap)
{
	int nr;

	do {
		nr = __sbitmap_get_word(&map->word, depth, alloc_hint, wrap);
		if (nr != -1)
			break;
		if (!sbitmap_deferred_clear(map))
			break;
	} while (1);
	return nr;
}

int sbitmap_find_bit(struct sbitmap *sb, unsigned int depth, unsigned int index, unsigned int alloc_hint, bool wrap)
{
	int nr = -1;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		nr = sbitmap_find_bit_in_word(&sb->map[index], min_t(unsigned int, __map_depth(sb, index), depth),
					      alloc_hint, wrap);
		if (nr != -1) {
			nr += index << sb->shift;
			break;
		}
		alloc_hint = 0;
		if (++index >= sb->map_nr)
			index = 0;
	}
	return nr;
}

unsigned long word_depth_mask(unsigned int depth)
{
	return depth >= BITS_PER_LONG ? ~0UL : (1UL << depth) - 1;
}

unsigned int __sbitmap_weight(const struct sbitmap *sb, bool set)
{
	unsigned int weight = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		const struct sbitmap_word *w = &sb->map[i];
		unsigned long bits = set ? READ_ONCE(w->word) : READ_ONCE(w->cleared);

		weight += hweight_long(bits & word_depth_mask(__map_depth(sb, i)));
	}
	return weight;
}

void emit_byte(struct seq_file *m, unsigned int offset, u8 byte)
{
	if ((offset & 0xf) == 0) {
		if (offset != 0)
			seq_putc(m, '\n');
		seq_printf(m, "%08x:", offset);
	}
	if ((offset & 0x1) == 0)
		seq_putc(m, ' ');
	seq_printf(m, "%02x", byte);
}

unsigned int sbq_calc_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sbq->sb.shift;
	unsigned int shallow_depth = min(bits_per_word, sbq->min_shallow_depth);
	unsigned int usable;

	/*
	 * With a shallow limit only part of each word can ever be allocated;
	 * batching by the full depth could leave sleepers waiting for frees
	 * that never come.
	 */
	usable = (depth >> sbq->sb.shift) * shallow_depth + min(depth & (bits_per_word - 1), shallow_depth);
	return clamp_t(unsigned int, usable / SBQ_WAIT_QUEUES, 1, SBQ_WAKE_BATCH);
}

void sbitmap_queue_update_wake_batch(struct sbitmap_queue *sbq, unsigned int depth)
{
	unsigned int wake_batch = sbq_calc_wake_batch(sbq, depth);

	if (sbq->wake_batch != wake_batch)
		WRITE_ONCE(sbq->wake_batch, wake_batch);
}

void sbitmap_update_cpu_hint(struct sbitmap *sb, int cpu, int tag)
{
	/* Re-using the bit just freed keeps this processor on its line. */
	if (likely(!sb->round_robin && (unsigned int)tag < sb->depth))
		WRITE_ONCE(*per_cpu_ptr(sb->alloc_hint, cpu), (unsigned int)tag);
}

int sbq_index_inc(int index)
{
	return (index + 1) & (SBQ_WAIT_QUEUES - 1);
}

void __sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	int wake_index;

	if (!atomic_read(&sbq->ws_active))
		return;

	wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		wake_index = sbq_index_inc(wake_index);
		if (waitqueue_active(&ws->wait) && wake_up_nr(&ws->wait, nr))
			break;
	}
	if (wake_index != atomic_read(&sbq->wake_index))
		atomic_set(&sbq->wake_index, wake_index);
}

} // namespace

int sbitmap_init_node(struct sbitmap *sb, unsigned int depth, int shift, gfp_t flags, int node, bool round_robin,
		      bool alloc_hint)
{
	unsigned int bits_per_word;
	unsigned int __percpu *hints = nullptr;

	if (shift < 0)
		shift = sbitmap_calculate_shift(depth);
	if (shift > 6)
		return -EINVAL;
	bits_per_word = 1U << shift;

	sb->shift = shift;
	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(depth, bits_per_word);
	sb->round_robin = round_robin;
	/* Never leave the pointers undefined, even for an empty bitmap. */
	sb->map = nullptr;
	sb->alloc_hint = nullptr;

	if (depth == 0)
		return 0;

	if (alloc_hint) {
		hints = alloc_percpu_gfp(unsigned int, flags);
		if (!hints)
			return -ENOMEM;
		if (!round_robin) {
			unsigned int cpu;

			for_each_possible_cpu(cpu)
				*per_cpu_ptr(hints, cpu) = get_random_u32_below(depth);
		}
	}

	sb->map = (struct sbitmap_word *)kvmalloc_node(sb->map_nr * sizeof(*sb->map), flags | __GFP_ZERO, node);
	if (!sb->map) {
		free_percpu(hints);
		return -ENOMEM;
	}
	sb->alloc_hint = hints;
	return 0;
}

void sbitmap_resize(struct sbitmap *sb, unsigned int depth)
{
	unsigned int bits_per_word = 1U << sb->shift;

	for (unsigned int i = 0; i < sb->map_nr; i++)
		sbitmap_deferred_clear(&sb->map[i]);

	sb->depth = depth;
	sb->map_nr = DIV_ROUND_UP(sb->depth, bits_per_word);
}

int sbitmap_get(struct sbitmap *sb)
{
	unsigned int hint, depth, index;
	int nr;

	if (unlikely(!sb->depth))
		return -1;
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	depth = READ_ONCE(sb->depth);
	hint = update_alloc_hint_before_get(sb, depth);

	index = SB_NR_TO_INDEX(sb, hint);
	/*
	 * Round-robin mode must hand out bits strictly in order, so it starts
	 * at the hint itself and does not wrap inside the word; otherwise the
	 * word is searched from its start.
	 */
	nr = sbitmap_find_bit(sb, UINT_MAX, index, sb->round_robin ? SB_NR_TO_BIT(sb, hint) : 0, !sb->round_robin);

	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

int sbitmap_get_shallow(struct sbitmap *sb, unsigned long shallow_depth)
{
	unsigned int hint, depth;
	int nr;

	if (unlikely(!sb->depth))
		return -1;
	if (WARN_ON_ONCE(unlikely(!sb->alloc_hint)))
		return -1;

	depth = READ_ONCE(sb->depth);
	hint = update_alloc_hint_before_get(sb, depth);
	nr = sbitmap_find_bit(sb, (unsigned int)min_t(unsigned long, shallow_depth, UINT_MAX), SB_NR_TO_INDEX(sb, hint),
			      SB_NR_TO_BIT(sb, hint), true);
	update_alloc_hint_after_get(sb, depth, hint, nr);
	return nr;
}

bool sbitmap_any_bit_set(const struct sbitmap *sb)
{
	for (unsigned int i = 0; i < sb->map_nr; i++) {
		if (READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared))
			return true;
	}
	return false;
}

unsigned int sbitmap_weight(const struct sbitmap *sb)
{
	return __sbitmap_weight(sb, true) - __sbitmap_weight(sb, false);
}

void sbitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	seq_printf(m, "depth=%u\n", sb->depth);
	seq_printf(m, "busy=%u\n", sbitmap_weight(sb));
	seq_printf(m, "cleared=%u\n", __sbitmap_weight(sb, false));
	seq_printf(m, "bits_per_word=%u\n", 1U << sb->shift);
	seq_printf(m, "map_nr=%u\n", sb->map_nr);
}

void sbitmap_bitmap_show(struct sbitmap *sb, struct seq_file *m)
{
	u8 byte = 0;
	unsigned int byte_bits = 0;
	unsigned int offset = 0;

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		unsigned long word = READ_ONCE(sb->map[i].word) & ~READ_ONCE(sb->map[i].cleared);
		unsigned int word_bits = __map_depth(sb, i);

		while (word_bits > 0) {
			unsigned int bits = min(8 - byte_bits, word_bits);

			byte |= (u8)((word & ((1UL << bits) - 1)) << byte_bits);
			byte_bits += bits;
			if (byte_bits == 8) {
				emit_byte(m, offset, byte);
				byte = 0;
				byte_bits = 0;
				offset++;
			}
			word >>= bits;
			word_bits -= bits;
		}
	}
	if (byte_bits) {
		emit_byte(m, offset, byte);
		offset++;
	}
	if (offset)
		seq_putc(m, '\n');
}

int sbitmap_queue_init_node(struct sbitmap_queue *sbq, unsigned int depth, int shift, bool round_robin, gfp_t flags,
			    int node)
{
	int ret;

	ret = sbitmap_init_node(&sbq->sb, depth, shift, flags, node, round_robin, true);
	if (ret)
		return ret;

	sbq->min_shallow_depth = UINT_MAX;
	sbq->wake_batch = sbq_calc_wake_batch(sbq, depth);
	atomic_set(&sbq->wake_index, 0);
	atomic_set(&sbq->ws_active, 0);
	atomic_set(&sbq->completion_cnt, 0);
	atomic_set(&sbq->wakeup_cnt, 0);

	sbq->ws = (struct sbq_wait_state *)kzalloc_node(SBQ_WAIT_QUEUES * sizeof(*sbq->ws), flags, node);
	if (!sbq->ws) {
		sbitmap_free(&sbq->sb);
		return -ENOMEM;
	}
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
		init_waitqueue_head(&sbq->ws[i].wait);
	return 0;
}

void sbitmap_queue_recalculate_wake_batch(struct sbitmap_queue *sbq, unsigned int users)
{
	unsigned int depth;

	/* No users yet counts as one rather than dividing by zero. */
	users = max(users, 1U);
	depth = (sbq->sb.depth + users - 1) / users;
	WRITE_ONCE(sbq->wake_batch, clamp_t(unsigned int, depth / SBQ_WAIT_QUEUES, 1, SBQ_WAKE_BATCH));
}

void sbitmap_queue_resize(struct sbitmap_queue *sbq, unsigned int depth)
{
	sbitmap_queue_update_wake_batch(sbq, depth);
	sbitmap_resize(&sbq->sb, depth);
}

int sbitmap_queue_get_shallow(struct sbitmap_queue *sbq, unsigned int shallow_depth)
{
	WARN_ON_ONCE(shallow_depth < sbq->min_shallow_depth);
	return sbitmap_get_shallow(&sbq->sb, shallow_depth);
}

unsigned long __sbitmap_queue_get_batch(struct sbitmap_queue *sbq, int nr_tags, unsigned int *offset)
{
	struct sbitmap *sb = &sbq->sb;
	unsigned int hint, depth, index;

	if (unlikely(sb->round_robin) || nr_tags <= 0 || !sb->depth)
		return 0;
	if (nr_tags > BITS_PER_LONG)
		nr_tags = BITS_PER_LONG;

	depth = READ_ONCE(sb->depth);
	hint = update_alloc_hint_before_get(sb, depth);
	index = SB_NR_TO_INDEX(sb, hint);

	for (unsigned int i = 0; i < sb->map_nr; i++) {
		struct sbitmap_word *map = &sb->map[index];
		unsigned int map_depth = __map_depth(sb, index);
		unsigned long val, nr;

		sbitmap_deferred_clear(map);
		val = READ_ONCE(map->word);
		nr = find_first_zero_bit(&val, map_depth);
		if (nr < map_depth && nr + nr_tags <= map_depth) {
			unsigned long get_mask = word_depth_mask(nr_tags) << nr;

			val = READ_ONCE(map->word);
			while (!__atomic_compare_exchange_n(&map->word, &val, val | get_mask, false, __ATOMIC_SEQ_CST,
							    __ATOMIC_SEQ_CST))
				;
			/* Holes are tags another processor held already. */
			get_mask = (get_mask & ~val) >> nr;
			if (get_mask) {
				*offset = nr + (index << sb->shift);
				update_alloc_hint_after_get(sb, depth, hint, *offset + nr_tags - 1);
				return get_mask;
			}
		}
		if (++index >= sb->map_nr)
			index = 0;
	}
	return 0;
}

void sbitmap_queue_min_shallow_depth(struct sbitmap_queue *sbq, unsigned int min_shallow_depth)
{
	sbq->min_shallow_depth = min_shallow_depth;
	sbitmap_queue_update_wake_batch(sbq, sbq->sb.depth);
}

void sbitmap_queue_wake_up(struct sbitmap_queue *sbq, int nr)
{
	unsigned int wake_batch = READ_ONCE(sbq->wake_batch);
	int wakeups;

	/* Nobody waits: frees are not even counted. */
	if (!atomic_read(&sbq->ws_active))
		return;

	atomic_add(nr, &sbq->completion_cnt);
	wakeups = atomic_read(&sbq->wakeup_cnt);

	/* Exactly one freer claims each batch of frees. */
	do {
		if ((unsigned int)(atomic_read(&sbq->completion_cnt) - wakeups) < wake_batch)
			return;
	} while (!atomic_try_cmpxchg(&sbq->wakeup_cnt, &wakeups, wakeups + (int)wake_batch));

	__sbitmap_queue_wake_up(sbq, wake_batch);
}

void sbitmap_queue_clear(struct sbitmap_queue *sbq, unsigned int nr, unsigned int cpu)
{
	/*
	 * Free lazily through cleared so the allocators' line stays
	 * untouched; the barrier orders the free before the waiter check.
	 */
	sbitmap_deferred_clear_bit(&sbq->sb, nr);
	smp_mb();
	sbitmap_queue_wake_up(sbq, 1);
	sbitmap_update_cpu_hint(&sbq->sb, cpu, nr);
}

void sbitmap_queue_clear_batch(struct sbitmap_queue *sbq, int offset, int *tags, int nr_tags)
{
	struct sbitmap *sb = &sbq->sb;
	unsigned long *addr = nullptr;
	unsigned long mask = 0;

	if (nr_tags <= 0)
		return;

	smp_mb();
	for (int i = 0; i < nr_tags; i++) {
		const unsigned int tag = tags[i] - offset;
		unsigned long *this_addr = &sb->map[SB_NR_TO_INDEX(sb, tag)].word;

		if (addr && addr != this_addr) {
			__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
			mask = 0;
		}
		addr = this_addr;
		mask |= 1UL << SB_NR_TO_BIT(sb, tag);
	}
	if (mask)
		__atomic_fetch_and(addr, ~mask, __ATOMIC_SEQ_CST);
	smp_mb();

	sbitmap_queue_wake_up(sbq, nr_tags);
	sbitmap_update_cpu_hint(&sbq->sb, raw_smp_processor_id(), tags[nr_tags - 1] - offset);
}

void sbitmap_queue_wake_all(struct sbitmap_queue *sbq)
{
	int wake_index;

	/* Pairs with the waiters' check of the bitmap after queueing. */
	smp_mb();
	wake_index = atomic_read(&sbq->wake_index);
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++) {
		struct sbq_wait_state *ws = &sbq->ws[wake_index];

		if (waitqueue_active(&ws->wait))
			wake_up(&ws->wait);
		wake_index = sbq_index_inc(wake_index);
	}
}

void sbitmap_queue_show(struct sbitmap_queue *sbq, struct seq_file *m)
{
	bool first = true;
	unsigned int cpu;

	sbitmap_show(&sbq->sb, m);

	seq_puts(m, "alloc_hint={");
	for_each_possible_cpu(cpu) {
		if (!first)
			seq_puts(m, ", ");
		first = false;
		seq_printf(m, "%u", sbq->sb.alloc_hint ? *per_cpu_ptr(sbq->sb.alloc_hint, cpu) : 0);
	}
	seq_puts(m, "}\n");

	seq_printf(m, "wake_batch=%u\n", sbq->wake_batch);
	seq_printf(m, "wake_index=%d\n", atomic_read(&sbq->wake_index));
	seq_printf(m, "ws_active=%d\n", atomic_read(&sbq->ws_active));

	seq_puts(m, "ws={\n");
	for (int i = 0; i < SBQ_WAIT_QUEUES; i++)
		seq_printf(m, "\t{.wait=%s},\n", waitqueue_active(&sbq->ws[i].wait) ? "active" : "inactive");
	seq_puts(m, "}\n");

	seq_printf(m, "round_robin=%d\n", sbq->sb.round_robin);
	seq_printf(m, "min_shallow_depth=%u\n", sbq->min_shallow_depth);
}

void sbitmap_add_wait_queue(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	if (!sbq_wait->sbq) {
		sbq_wait->sbq = sbq;
		atomic_inc(&sbq->ws_active);
		add_wait_queue(&ws->wait, &sbq_wait->wait);
	}
}

void sbitmap_del_wait_queue(struct sbq_wait *sbq_wait)
{
	list_del_init(&sbq_wait->wait.entry);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq_wait->sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}

void sbitmap_prepare_to_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait,
			     int state)
{
	if (!sbq_wait->sbq) {
		atomic_inc(&sbq->ws_active);
		sbq_wait->sbq = sbq;
	}
	prepare_to_wait_exclusive(&ws->wait, &sbq_wait->wait, state);
}

void sbitmap_finish_wait(struct sbitmap_queue *sbq, struct sbq_wait_state *ws, struct sbq_wait *sbq_wait)
{
	finish_wait(&ws->wait, &sbq_wait->wait);
	if (sbq_wait->sbq) {
		atomic_dec(&sbq->ws_active);
		sbq_wait->sbq = nullptr;
	}
}
