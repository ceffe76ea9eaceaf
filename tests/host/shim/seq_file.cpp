/*
 * Host stand-in for appending to sequential files: text goes into the
 * caller's buffer; an append that does not fit marks the file full.
 */
#include <vatok/seq_file.h>
#include <vatok/sprintf.h>
#include <vatok/stdarg.h>
#include <vatok/string.h>

namespace {

void seq_set_overflow(struct seq_file *m)
{
	m->count = m->size;
}

} // namespace

void seq_printf(struct seq_file *m, const char *fmt, ...)
{
	va_list args;
	int len;

	if (m->count >= m->size)
		return;
	va_start(args, fmt);
	len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
	va_end(args);
	if (m->count + len < m->size)
		m->count += len;
	else
		seq_set_overflow(m);
}

int seq_write(struct seq_file *seq, const void *data, size_t len)
{
	if (seq->count + len < seq->size) {
		memcpy(seq->buf + seq->count, data, len);
		seq->count += len;
		return 0;
	}
	seq_set_overflow(seq);
	return -1;
}

void seq_puts(struct seq_file *m, const char *s)
{
	(void)seq_write(m, s, strlen(s));
}

void seq_putc(struct seq_file *m, char c)
{
	(void)seq_write(m, &c, 1);
}
