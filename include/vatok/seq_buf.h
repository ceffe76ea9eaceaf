/*
 * Sequence buffers: text accumulated into a fixed buffer the caller owns.
 * A write that does not fit marks the buffer overflowed by setting len to
 * size + 1; from then on every write fails until the owner resets it, so
 * a single check at the end tells whether anything was lost. The buffer
 * has no lock: its owner serialises writers.
 */
#ifndef _VATOK_SEQ_BUF_H
#define _VATOK_SEQ_BUF_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

struct path;
struct seq_file;

struct seq_buf {
	char *buffer;
	size_t size;
	size_t len;
	loff_t readpos;
};

static inline void seq_buf_clear(struct seq_buf *s)
{
	s->len = 0;
	s->readpos = 0;
}

static inline void seq_buf_init(struct seq_buf *s, char *buf, unsigned int size)
{
	s->buffer = buf;
	s->size = size;
	seq_buf_clear(s);
}

static inline bool seq_buf_has_overflowed(struct seq_buf *s)
{
	return s->len > s->size;
}

static inline void seq_buf_set_overflow(struct seq_buf *s)
{
	s->len = s->size + 1;
}

/* Space left; 0 once overflowed. */
static inline unsigned int seq_buf_buffer_left(struct seq_buf *s)
{
	if (seq_buf_has_overflowed(s))
		return 0;
	return s->size - s->len;
}

/* Bytes used; size once overflowed. */
static inline unsigned int seq_buf_used(struct seq_buf *s)
{
	return s->len < s->size ? s->len : s->size;
}

__printf(2, 3) int seq_buf_printf(struct seq_buf *s, const char *fmt, ...);
__printf(2, 0) int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args);
int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary);
int seq_buf_puts(struct seq_buf *s, const char *str);
int seq_buf_putc(struct seq_buf *s, unsigned char c);
int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len);
int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc);
int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s);
int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, size_t cnt);
int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii);

#endif /* _VATOK_SEQ_BUF_H */
