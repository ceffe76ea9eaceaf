/*
 * Sequence buffers. Every writer checks the room it needs first and
 * either writes in full or marks the overflow; nothing ever lands past
 * size. The byte writers keep no NUL; the string and formatted writers
 * need room for one and leave it after the text.
 */
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fs.h>
#include <vatok/hexdump.h>
#include <vatok/kernel.h>
#include <vatok/seq_buf.h>
#include <vatok/seq_file.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

namespace {

bool seq_buf_can_fit(struct seq_buf *s, size_t len)
{
	return s->len + len <= s->size;
}

/* The free space to render into directly; 0 when none is left. */
size_t seq_buf_get_buf(struct seq_buf *s, char **bufp)
{
	if (s->len < s->size) {
		*bufp = s->buffer + s->len;
		return s->size - s->len;
	}
	*bufp = nullptr;
	return 0;
}

/* Account for num bytes rendered by seq_buf_get_buf's user; negative marks overflow. */
void seq_buf_commit(struct seq_buf *s, int num)
{
	if (num < 0) {
		seq_buf_set_overflow(s);
	} else {
		/* Writing past the space handed out would already be corruption. */
		BUG_ON(s->len + num > s->size);
		s->len += num;
	}
}

constexpr unsigned int MAX_MEMHEX_BYTES = 8;
constexpr unsigned int HEX_CHARS = MAX_MEMHEX_BYTES * 2 + 1;

} // namespace

int seq_buf_print_seq(struct seq_file *m, struct seq_buf *s)
{
	unsigned int len = seq_buf_used(s);

	return seq_write(m, s->buffer, len);
}

int seq_buf_vprintf(struct seq_buf *s, const char *fmt, va_list args)
{
	int len;

	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		len = vsnprintf(s->buffer + s->len, s->size - s->len, fmt, args);
		/* The text and its NUL must fit. */
		if (s->len + len < s->size) {
			s->len += len;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_printf(struct seq_buf *s, const char *fmt, ...)
{
	va_list ap;
	int ret;

	va_start(ap, fmt);
	ret = seq_buf_vprintf(s, fmt, ap);
	va_end(ap);
	return ret;
}

int seq_buf_bprintf(struct seq_buf *s, const char *fmt, const u32 *binary)
{
	unsigned int len = seq_buf_buffer_left(s);
	int ret;

	WARN_ON(s->size == 0);

	if (s->len < s->size) {
		ret = bstr_printf(s->buffer + s->len, len, fmt, binary);
		if (s->len + ret < s->size) {
			s->len += ret;
			return 0;
		}
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_puts(struct seq_buf *s, const char *str)
{
	size_t len = strlen(str);

	WARN_ON(s->size == 0);

	/* The NUL must fit too, though it is not counted. */
	len += 1;
	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, str, len);
		s->len += len - 1;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putc(struct seq_buf *s, unsigned char c)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, 1)) {
		s->buffer[s->len++] = c;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem(struct seq_buf *s, const void *mem, unsigned int len)
{
	WARN_ON(s->size == 0);

	if (seq_buf_can_fit(s, len)) {
		memcpy(s->buffer + s->len, mem, len);
		s->len += len;
		return 0;
	}
	seq_buf_set_overflow(s);
	return -1;
}

int seq_buf_putmem_hex(struct seq_buf *s, const void *mem, unsigned int len)
{
	unsigned char hex[HEX_CHARS];
	const unsigned char *data = (const unsigned char *)mem;
	unsigned int start_len;
	unsigned int i, j;

	WARN_ON(s->size == 0);

	while (len) {
		start_len = min(len, MAX_MEMHEX_BYTES);
		/* Last byte first, so a little-endian value reads most significant first. */
		for (i = 0, j = 0; i < start_len; i++) {
			hex[j++] = hex_asc_hi(data[start_len - i - 1]);
			hex[j++] = hex_asc_lo(data[start_len - i - 1]);
		}
		len -= start_len;
		data += start_len;
		hex[j++] = ' ';

		seq_buf_putmem(s, hex, j);
		if (seq_buf_has_overflowed(s))
			return -1;
	}
	return 0;
}

int seq_buf_path(struct seq_buf *s, const struct path *path, const char *esc)
{
	char *buf;
	size_t size = seq_buf_get_buf(s, &buf);
	int res = -1;

	WARN_ON(s->size == 0);

	if (size) {
		char *p = d_path(path, buf, (int)min(size, (size_t)INT_MAX));

		if (!IS_ERR(p)) {
			char *end = mangle_path(buf, p, esc);

			if (end)
				res = end - buf;
		}
	}
	seq_buf_commit(s, res);
	return res;
}

/*
 * The count is unsigned: whatever a caller passes, the copy is bounded by
 * the unread part of the buffer.
 */
int seq_buf_to_user(struct seq_buf *s, char __user *ubuf, size_t cnt)
{
	size_t len;
	unsigned long not_copied;

	if (!cnt)
		return 0;

	len = seq_buf_used(s);
	if ((loff_t)len <= s->readpos)
		return -EBUSY;

	len -= s->readpos;
	if (cnt > len)
		cnt = len;
	not_copied = _copy_to_user(ubuf, s->buffer + s->readpos, cnt);
	if (not_copied == cnt)
		return -EFAULT;

	cnt -= not_copied;
	s->readpos += cnt;
	return (int)cnt;
}

int seq_buf_hex_dump(struct seq_buf *s, const char *prefix_str, int prefix_type, int rowsize,
		     int groupsize, const void *buf, size_t len, bool ascii)
{
	const u8 *ptr = (const u8 *)buf;
	size_t i, linelen, remaining = len;
	/* The longest line: 32 bytes as hex with spaces, the gap and the ASCII column. */
	char linebuf[32 * 3 + 2 + 32 + 1];
	int ret;

	if (rowsize != 16 && rowsize != 32)
		rowsize = 16;

	for (i = 0; i < len; i += rowsize) {
		linelen = min(remaining, (size_t)rowsize);
		remaining -= linelen;

		hex_dump_to_buffer(ptr + i, linelen, rowsize, groupsize, linebuf, sizeof(linebuf), ascii);

		switch (prefix_type) {
		case DUMP_PREFIX_ADDRESS:
			ret = seq_buf_printf(s, "%s%p: %s\n", prefix_str, ptr + i, linebuf);
			break;
		case DUMP_PREFIX_OFFSET:
			ret = seq_buf_printf(s, "%s%.8x: %s\n", prefix_str, (unsigned int)i, linebuf);
			break;
		default:
			ret = seq_buf_printf(s, "%s%s\n", prefix_str, linebuf);
			break;
		}
		if (ret)
			return ret;
	}
	return 0;
}
