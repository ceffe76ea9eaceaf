/*
 * String helpers: human-readable sizes, escaping and unescaping of byte
 * strings, quotable copies of names and command lines, and small arrays of
 * formatted strings.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/string_helpers.h>
#include <vatok/uaccess.h>


void string_get_size(u64 size, u64 blk_size, const enum string_size_units units, char *buf, int len)
{
	static const char *const units_10[] = {"B", "kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
	static const char *const units_2[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
	static const char *const *const units_str[] = {units_10, units_2};
	static const unsigned int divisor[] = {1000, 1024};
	static const unsigned int rounding[] = {500, 50, 5};
	int i = 0, j;
	u32 remainder = 0, sf_cap;
	char tmp[8];
	const char *unit;

	tmp[0] = '\0';

	if (blk_size == 0)
		size = 0;
	if (size == 0)
		goto out;

	/* Both factors fit in 32 bits, so their product fits in 64. */
	while (blk_size >> 32) {
		blk_size /= divisor[units];
		i++;
	}
	while (size >> 32) {
		size /= divisor[units];
		i++;
	}
	size *= blk_size;

	while (size >= divisor[units]) {
		remainder = size % divisor[units];
		size /= divisor[units];
		i++;
	}

	/* Three significant figures: j more digits after the point. */
	sf_cap = size;
	for (j = 0; sf_cap * 10 < 1000; j++)
		sf_cap *= 10;

	if (units == STRING_UNITS_2) {
		/* The remainder as thousandths. */
		remainder *= 1000;
		remainder >>= 10;
	}

	remainder += rounding[j];
	if (remainder >= 1000) {
		remainder -= 1000;
		size += 1;
	}

	if (j) {
		snprintf(tmp, sizeof(tmp), ".%03u", remainder);
		tmp[j + 1] = '\0';
	}

out:
	if (i >= (int)ARRAY_SIZE(units_2))
		unit = "UNK";
	else
		unit = units_str[units][i];

	snprintf(buf, len, "%u%s %s", (u32)size, tmp, unit);
}

static bool unescape_space(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case 'n':
		*p = '\n';
		break;
	case 'r':
		*p = '\r';
		break;
	case 't':
		*p = '\t';
		break;
	case 'v':
		*p = '\v';
		break;
	case 'f':
		*p = '\f';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

static bool unescape_octal(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	u8 num;

	if (isodigit(*q) == 0)
		return false;

	num = (*q++) & 7;
	while (num < 32 && isodigit(*q) && (q - *src < 3)) {
		num <<= 3;
		num += (*q++) & 7;
	}
	*p = num;
	*dst += 1;
	*src = q;
	return true;
}

int hex_to_bin(unsigned char ch);

static bool unescape_hex(char **src, char **dst)
{
	char *p = *dst, *q = *src;
	int digit;
	u8 num;

	if (*q++ != 'x')
		return false;

	num = digit = hex_to_bin(*q++);
	if (digit < 0)
		return false;

	digit = hex_to_bin(*q);
	if (digit >= 0) {
		q++;
		num = (num << 4) | digit;
	}
	*p = num;
	*dst += 1;
	*src = q;
	return true;
}

static bool unescape_special(char **src, char **dst)
{
	char *p = *dst, *q = *src;

	switch (*q) {
	case '\"':
		*p = '\"';
		break;
	case '\\':
		*p = '\\';
		break;
	case 'a':
		*p = '\a';
		break;
	case 'e':
		*p = '\e';
		break;
	default:
		return false;
	}
	*dst += 1;
	*src += 1;
	return true;
}

/* size counts dst's NUL; 0 means unlimited. Returns the length written. */
int string_unescape(char *src, char *dst, size_t size, unsigned int flags)
{
	char *out = dst;

	if (!size)
		size = SIZE_MAX;

	while (*src && --size) {
		if (src[0] == '\\' && src[1] != '\0' && size > 1) {
			src++;
			size--;

			if (flags & UNESCAPE_SPACE && unescape_space(&src, &out))
				continue;
			if (flags & UNESCAPE_OCTAL && unescape_octal(&src, &out))
				continue;
			if (flags & UNESCAPE_HEX && unescape_hex(&src, &out))
				continue;
			if (flags & UNESCAPE_SPECIAL && unescape_special(&src, &out))
				continue;

			*out++ = '\\';
		}
		*out++ = *src++;
	}
	*out = '\0';
	return out - dst;
}

static inline char *escape_put(char *dst, const char *end, char c)
{
	if (dst < end)
		*dst = c;
	return dst + 1;
}

static bool escape_passthrough(unsigned char c, char **dst, char *end)
{
	*dst = escape_put(*dst, end, c);
	return true;
}

static bool escape_space(unsigned char c, char **dst, char *end)
{
	unsigned char to;

	switch (c) {
	case '\n':
		to = 'n';
		break;
	case '\r':
		to = 'r';
		break;
	case '\t':
		to = 't';
		break;
	case '\v':
		to = 'v';
		break;
	case '\f':
		to = 'f';
		break;
	default:
		return false;
	}
	*dst = escape_put(*dst, end, '\\');
	*dst = escape_put(*dst, end, to);
	return true;
}

static bool escape_special(unsigned char c, char **dst, char *end)
{
	unsigned char to;

	switch (c) {
	case '\\':
		to = '\\';
		break;
	case '\a':
		to = 'a';
		break;
	case '\e':
		to = 'e';
		break;
	case '"':
		to = '"';
		break;
	default:
		return false;
	}
	*dst = escape_put(*dst, end, '\\');
	*dst = escape_put(*dst, end, to);
	return true;
}

static bool escape_null(unsigned char c, char **dst, char *end)
{
	if (c)
		return false;
	*dst = escape_put(*dst, end, '\\');
	*dst = escape_put(*dst, end, '0');
	return true;
}

static bool escape_octal(unsigned char c, char **dst, char *end)
{
	*dst = escape_put(*dst, end, '\\');
	*dst = escape_put(*dst, end, ((c >> 6) & 0x07) + '0');
	*dst = escape_put(*dst, end, ((c >> 3) & 0x07) + '0');
	*dst = escape_put(*dst, end, ((c >> 0) & 0x07) + '0');
	return true;
}

static bool escape_hex(unsigned char c, char **dst, char *end)
{
	*dst = escape_put(*dst, end, '\\');
	*dst = escape_put(*dst, end, 'x');
	*dst = escape_put(*dst, end, hex_asc_hi(c));
	*dst = escape_put(*dst, end, hex_asc_lo(c));
	return true;
}

/*
 * Output goes only below dst + osz, but the length is counted in full and
 * returned; no NUL is written.
 */
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags, const char *only)
{
	char *p = dst;
	char *end = p + osz;
	bool is_dict = only && *only;
	bool is_append = flags & ESCAPE_APPEND;

	while (isz--) {
		unsigned char c = *src++;
		bool in_dict = is_dict && strchr(only, c);

		/* Only the set is escaped: everything else passes. */
		if (!is_append && is_dict && !in_dict) {
			escape_passthrough(c, &p, end);
			continue;
		}

		/* The keep-rules, unless the appended set claims the character. */
		if (!(is_append && in_dict)) {
			if (isascii(c) && isprint(c) && flags & ESCAPE_NAP) {
				escape_passthrough(c, &p, end);
				continue;
			}
			if (isprint(c) && flags & ESCAPE_NP) {
				escape_passthrough(c, &p, end);
				continue;
			}
			if (isascii(c) && flags & ESCAPE_NA) {
				escape_passthrough(c, &p, end);
				continue;
			}
		}

		if (flags & ESCAPE_SPACE && escape_space(c, &p, end))
			continue;
		if (flags & ESCAPE_SPECIAL && escape_special(c, &p, end))
			continue;
		if (flags & ESCAPE_NULL && escape_null(c, &p, end))
			continue;
		if (flags & ESCAPE_OCTAL && escape_octal(c, &p, end))
			continue;
		if (flags & ESCAPE_HEX && escape_hex(c, &p, end))
			continue;

		escape_passthrough(c, &p, end);
	}
	return p - dst;
}
