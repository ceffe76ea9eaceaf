/*
 * The kernel log's lock-free ring: a descriptor ring of 2^n descriptors,
 * each with a metadata slot, beside a data ring of 2^m bytes holding the
 * text blocks. Writers reserve, fill and commit records without locks in
 * any context; readers read by sequence number and notice records that
 * were overwritten under them. The layout of these records is read by
 * crash-dump tools, so it is fixed (see the size checks below).
 */
#ifndef _VATOK_PRINTK_RINGBUFFER_H
#define _VATOK_PRINTK_RINGBUFFER_H

#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/dev_printk.h>
#include <vatok/stddef.h>
#include <vatok/types.h>

/* Record flags (bits 0..4 of the flags/level byte). */
#define LOG_NEWLINE 2 /* ended with a newline: the message is complete */
#define LOG_CONT 8    /* a continuation fragment */

/* The metadata of one record. */
struct printk_info {
	u64 seq;        /* gap-free over every record ever stored in the ring */
	u64 ts_nsec;    /* local clock when issued */
	u16 text_len;   /* text bytes: no NUL, no trailing newline, no prefix */
	u8 facility;    /* syslog facility */
	u8 flags : 5;   /* LOG_* */
	u8 level : 3;   /* log level 0..7 */
	u32 caller_id;  /* task PID, or 0x80000000 + CPU outside task context */
	struct dev_printk_info dev_info;
};

/* A reader's or writer's view of one record. */
struct printk_record {
	struct printk_info *info;
	char *text_buf;
	unsigned int text_buf_size;
};

/* Where a text block begins and the position just after it. */
struct prb_data_blk_lpos {
	unsigned long begin;
	unsigned long next;
};

/* Bits 63..62 of state_var: the state; bits 61..0: the descriptor id. */
struct prb_desc {
	atomic_long_t state_var;
	struct prb_data_blk_lpos text_blk_lpos;
};

struct prb_data_ring {
	unsigned int size_bits;
	char *data;
	atomic_long_t head_lpos;
	atomic_long_t tail_lpos;
};

struct prb_desc_ring {
	unsigned int count_bits;
	struct prb_desc *descs;
	struct printk_info *infos;
	atomic_long_t head_id;
	atomic_long_t tail_id;
	atomic_long_t last_finalized_id; /* a hint for prb_next_seq */
};

struct printk_ringbuffer {
	struct prb_desc_ring desc_ring;
	struct prb_data_ring text_data_ring;
	atomic_long_t fail; /* reservations that found no descriptor */
};

/* A writer's handle between reservation and commit. */
struct prb_reserved_entry {
	struct printk_ringbuffer *rb;
	unsigned long irqflags;
	unsigned long id;
	unsigned int text_space;
};

enum desc_state {
	desc_miss = -1,     /* the id in state_var is not the one asked for */
	desc_reserved = 0,  /* a writer owns it */
	desc_committed = 1, /* complete, may still be reopened by its writer */
	desc_finalized = 2, /* complete and immutable: visible to readers */
	desc_reusable = 3,  /* free; its text block may be overwritten */
};

/* Fixed layout, read by crash-dump tools. */
static_assert(sizeof(struct dev_printk_info) == 64);
static_assert(offsetof(struct dev_printk_info, device) == 16);
static_assert(sizeof(struct printk_info) == 88);
static_assert(offsetof(struct printk_info, ts_nsec) == 8);
static_assert(offsetof(struct printk_info, text_len) == 16);
static_assert(offsetof(struct printk_info, facility) == 18);
static_assert(offsetof(struct printk_info, caller_id) == 20);
static_assert(offsetof(struct printk_info, dev_info) == 24);
static_assert(sizeof(struct prb_data_blk_lpos) == 16);
static_assert(sizeof(struct prb_desc) == 24 && offsetof(struct prb_desc, text_blk_lpos) == 8);
static_assert(sizeof(struct prb_data_ring) == 32);
static_assert(offsetof(struct prb_data_ring, data) == 8 && offsetof(struct prb_data_ring, head_lpos) == 16 &&
	      offsetof(struct prb_data_ring, tail_lpos) == 24);
static_assert(sizeof(struct prb_desc_ring) == 48);
static_assert(offsetof(struct prb_desc_ring, descs) == 8 && offsetof(struct prb_desc_ring, infos) == 16 &&
	      offsetof(struct prb_desc_ring, head_id) == 24 && offsetof(struct prb_desc_ring, tail_id) == 32 &&
	      offsetof(struct prb_desc_ring, last_finalized_id) == 40);
static_assert(sizeof(struct printk_ringbuffer) == 88);
static_assert(offsetof(struct printk_ringbuffer, text_data_ring) == 48 &&
	      offsetof(struct printk_ringbuffer, fail) == 80);

/* Index arithmetic. */
#define DESC_SV_BITS 64
#define DESC_FLAGS_SHIFT (DESC_SV_BITS - 2)
#define DESC_FLAGS_MASK (3UL << DESC_FLAGS_SHIFT)
#define DESC_STATE(sv) (3UL & ((unsigned long)(sv) >> DESC_FLAGS_SHIFT))
#define DESC_SV(id, state) (((unsigned long)(state) << DESC_FLAGS_SHIFT) | DESC_ID(id))
#define DESC_ID_MASK (~DESC_FLAGS_MASK)
#define DESC_ID(sv) ((unsigned long)(sv) & DESC_ID_MASK)

/* Positions with bit 0 set describe blocks without data. */
#define LPOS_DATA_LOST 0x1UL /* text was requested but is missing */
#define LPOS_NO_DATA 0x3UL   /* the record has no text */
#define LPOS_DATALESS(lpos) ((lpos) & 1UL)

#define _DATA_SIZE(sz_bits) (1UL << (sz_bits))
#define _DESCS_COUNT(ct_bits) (1U << (ct_bits))

/*
 * Bootstrap values: the first reservation takes id DESC0_ID + 1, which
 * lies in slot 0 and gets sequence number 0. The id wraps as a 32-bit
 * value on purpose (it is what tools reading the ring expect).
 */
#define DESC0_ID(ct_bits) DESC_ID((unsigned int)(-(_DESCS_COUNT(ct_bits) + 1)))
#define DESC0_SV(ct_bits) DESC_SV(DESC0_ID(ct_bits), desc_reusable)
#define BLK0_LPOS(sz_bits) (-(_DATA_SIZE(sz_bits)))

/*
 * Define a ring over static arrays, in its bootstrap state from the first
 * instruction on. text_buf must be 2^(avgtextbits + descbits) bytes.
 */
#define _DEFINE_PRINTKRB(name, descbits, avgtextbits, text_buf)                                             \
	static struct prb_desc _##name##_descs[_DESCS_COUNT(descbits)] = {                                  \
		[_DESCS_COUNT(descbits) - 1] = {                                                            \
			.state_var = ATOMIC_LONG_INIT((s64)DESC0_SV(descbits)),                             \
			.text_blk_lpos = { .begin = LPOS_DATA_LOST, .next = LPOS_DATA_LOST },               \
		},                                                                                          \
	};                                                                                                  \
	static struct printk_info _##name##_infos[_DESCS_COUNT(descbits)] = {                               \
		[0] = { .seq = -(u64)_DESCS_COUNT(descbits) },                                              \
		[_DESCS_COUNT(descbits) - 1] = { .seq = 0 },                                                \
	};                                                                                                  \
	struct printk_ringbuffer name = {                                                                   \
		.desc_ring = {                                                                              \
			.count_bits = descbits,                                                             \
			.descs = &_##name##_descs[0],                                                       \
			.infos = &_##name##_infos[0],                                                       \
			.head_id = ATOMIC_LONG_INIT((s64)DESC0_ID(descbits)),                               \
			.tail_id = ATOMIC_LONG_INIT((s64)DESC0_ID(descbits)),                               \
			.last_finalized_id = ATOMIC_LONG_INIT((s64)DESC0_ID(descbits)),                     \
		},                                                                                          \
		.text_data_ring = {                                                                         \
			.size_bits = (avgtextbits) + (descbits),                                            \
			.data = text_buf,                                                                   \
			.head_lpos = ATOMIC_LONG_INIT((s64)BLK0_LPOS((avgtextbits) + (descbits))),          \
			.tail_lpos = ATOMIC_LONG_INIT((s64)BLK0_LPOS((avgtextbits) + (descbits))),          \
		},                                                                                          \
		.fail = ATOMIC_LONG_INIT(0),                                                                \
	}

/* Set up a view for writing: size is the number of text bytes wanted. */
static inline void prb_rec_init_wr(struct printk_record *r, unsigned int text_buf_size)
{
	r->info = nullptr;
	r->text_buf = nullptr;
	r->text_buf_size = text_buf_size;
}

/* Set up a view for reading into the given buffers (either may be null). */
static inline void prb_rec_init_rd(struct printk_record *r, struct printk_info *info, char *text_buf,
				   unsigned int text_buf_size)
{
	r->info = info;
	r->text_buf = text_buf;
	r->text_buf_size = text_buf_size;
}

void prb_init(struct printk_ringbuffer *rb, char *text_buf, unsigned int textbits, struct prb_desc *descs,
	      unsigned int descbits, struct printk_info *infos);

/*
 * Writing. A successful reservation returns with local interrupts off
 * until the commit. The writer fills r->info (seq is set already) and the
 * text, then commits.
 */
[[nodiscard]] bool prb_reserve(struct prb_reserved_entry *e, struct printk_ringbuffer *rb, struct printk_record *r);
[[nodiscard]] bool prb_reserve_in_last(struct prb_reserved_entry *e, struct printk_ringbuffer *rb,
				       struct printk_record *r, u32 caller_id, unsigned int max_size);
void prb_commit(struct prb_reserved_entry *e);
void prb_final_commit(struct prb_reserved_entry *e);
unsigned int prb_record_text_space(struct prb_reserved_entry *e);

/* Reading. r may be null to ask only whether a record exists. */
bool prb_read_valid(struct printk_ringbuffer *rb, u64 seq, struct printk_record *r);
bool prb_read_valid_info(struct printk_ringbuffer *rb, u64 seq, struct printk_info *info, unsigned int *line_count);
u64 prb_first_valid_seq(struct printk_ringbuffer *rb);
u64 prb_next_seq(struct printk_ringbuffer *rb);

/* Every readable record from s on; r must point at a read view with an info. */
#define prb_for_each_record(from, rb, s, r) \
	for ((s) = (from); prb_read_valid(rb, s, r); (s) = (r)->info->seq + 1)

#define prb_for_each_info(from, rb, s, i, lc) \
	for ((s) = (from); prb_read_valid_info(rb, s, i, lc); (s) = (i)->seq + 1)

#endif /* _VATOK_PRINTK_RINGBUFFER_H */
