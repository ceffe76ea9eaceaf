/*
 * The two text forms of a stored record: plain lines with an optional
 * syslog prefix and time stamp (consoles, dumpers, the syslog call), and
 * the extended form with a header and escaped body (extended consoles and
 * the device reader).
 */
#include <vatok/ctype.h>
#include <vatok/kernel.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internal.h"

static size_t print_syslog(unsigned int level, char *buf)
{
	return sprintf(buf, "<%u>", level);
}

static size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec = (unsigned long)(ts % 1000000000ULL);

	return sprintf(buf, "[%5lu.%06lu]", (unsigned long)(ts / 1000000000ULL), rem_nsec / 1000);
}

/* The prefix of every line of a record; at most PREFIX_MAX bytes. */
static size_t info_print_prefix(const struct printk_info *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = print_syslog((info->facility << 3) | info->level, buf);
	if (time) {
		len += print_time(info->ts_nsec, buf + len);
		buf[len++] = ' ';
	}
	buf[len] = '\0';
	return len;
}

/*
 * Format a record read into r->text_buf in place: every line gets the
 * prefix and a newline (the last line's was taken off when it was stored).
 * Lines go out in order while each, with its prefix, newline and the
 * terminator, still fits; the first that does not ends the output. Text
 * cut off by the size of the buffer ends in a partial line, which is
 * dropped. Returns the length without the terminator.
 */
size_t record_print_text(struct printk_record *r, bool syslog, bool time)
{
	size_t text_len = r->info->text_len;
	size_t buf_size = r->text_buf_size;
	char *text = r->text_buf;
	char prefix[PREFIX_MAX];
	size_t prefix_len;
	size_t lines = 0;
	size_t used = 0;
	size_t len = 0;
	size_t pos = 0;
	bool cut;

	if (!buf_size)
		return 0;

	cut = text_len > buf_size;
	if (cut)
		text_len = buf_size;

	prefix_len = info_print_prefix(r->info, syslog, time, prefix);

	/* Which whole lines go out. */
	for (;;) {
		const char *nl = (const char *)memchr(text + pos, '\n', text_len - pos);
		size_t line_len = nl ? (size_t)(nl - (text + pos)) : text_len - pos;

		if (!nl && cut)
			break;
		if (len + prefix_len + line_len + 1 + 1 > buf_size)
			break;
		len += prefix_len + line_len + 1;
		lines++;
		used = pos + line_len;
		if (!nl)
			break;
		pos += line_len + 1;
	}

	/*
	 * Spread them out from the last to the first: each line moves up by
	 * the prefixes before it, never over a line not yet moved.
	 */
	for (size_t end = used, k = lines; k-- > 0;) {
		size_t start = end;
		size_t dst;

		while (start > 0 && text[start - 1] != '\n')
			start--;
		dst = start + (k + 1) * prefix_len;
		memmove(text + dst, text + start, end - start);
		memcpy(text + dst - prefix_len, prefix, prefix_len);
		text[dst + end - start] = '\n';
		end = start ? start - 1 : 0;
	}

	text[len] = '\0';
	return len;
}

/* The printed size of a record of line_count lines, without formatting it. */
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time)
{
	char prefix[PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, syslog, time, prefix);

	return (prefix_len * line_count) + info->text_len + 1;
}

size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info)
{
	u64 ts_usec = info->ts_nsec / 1000;

	return scnprintf(buf, size, "%u,%llu,%llu,%c%s;", (info->facility << 3) | info->level,
			 (unsigned long long)info->seq, (unsigned long long)ts_usec,
			 (info->flags & LOG_CONT) ? 'c' : '-', "");
}

/* Append text to buf[len..size), escaping control bytes, bytes >= 0x7f and the backslash. */
static size_t append_escaped(char *buf, size_t len, size_t size, const char *text, size_t text_len)
{
	for (size_t i = 0; i < text_len; i++) {
		unsigned char c = text[i];

		if (c < ' ' || c >= 127 || c == '\\')
			len += scnprintf(buf + len, size - len, "\\x%02x", c);
		else if (len + 1 < size)
			buf[len++] = c;
	}
	if (len < size)
		buf[len] = '\0';
	return len;
}

static size_t append_char(char *buf, size_t len, size_t size, char c)
{
	if (len + 1 < size) {
		buf[len++] = c;
		buf[len] = '\0';
	}
	return len;
}

static size_t append_dict_line(char *buf, size_t len, size_t size, const char *key, const char *value,
			       size_t max)
{
	size_t value_len = strnlen(value, max);

	if (!value_len)
		return len;
	len = append_char(buf, len, size, ' ');
	len = append_escaped(buf, len, size, key, strlen(key));
	len = append_char(buf, len, size, '=');
	len = append_escaped(buf, len, size, value, value_len);
	return append_char(buf, len, size, '\n');
}

/* The body of the extended form: escaped text, newline, then device lines. Cut at the buffer end. */
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info)
{
	size_t len;

	if (!size)
		return 0;
	buf[0] = '\0';
	len = append_escaped(buf, 0, size, text, text_len);
	len = append_char(buf, len, size, '\n');

	if (dev_info) {
		len = append_dict_line(buf, len, size, "SUBSYSTEM", dev_info->subsystem,
				       sizeof(dev_info->subsystem));
		len = append_dict_line(buf, len, size, "DEVICE", dev_info->device, sizeof(dev_info->device));
	}
	return len;
}
