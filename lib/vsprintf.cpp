/*
 * The formatted printer, the kernel's one formatting engine. A format is
 * decoded token by token (format_decode keeps its state in the caller's
 * printf_spec, so '*' arguments can be fetched between calls); output is
 * bounded by the buffer but always counted in full. The printer allocates
 * nothing and takes no locks: it runs in any context, NMI included.
 *
 * The lenient simple_strto parsers live here too.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "vsprintf.h"
#include "vsprintf_services.h"

const char hex_asc[] = "0123456789abcdef";
const char hex_asc_upper[] = "0123456789ABCDEF";

const struct printf_spec default_dec_spec = {
	.type = 0, .field_width = 0, .flags = 0, .base = 10, .precision = -1,
};
const struct printf_spec default_dec02_spec = {
	.type = 0, .field_width = 2, .flags = FMT_ZERO_PAD, .base = 10, .precision = -1,
};
const struct printf_spec default_dec04_spec = {
	.type = 0, .field_width = 4, .flags = FMT_ZERO_PAD, .base = 10, .precision = -1,
};
const struct printf_spec default_flag_spec = {
	.type = 0, .field_width = 0, .flags = FMT_ALT_FORM | FMT_LOWER_CASE, .base = 16, .precision = -1,
};
const struct printf_spec default_str_spec = {
	.type = 0, .field_width = -1, .flags = 0, .base = 0, .precision = -1,
};

/* ---- Lenient parsers ---------------------------------------------------- */

unsigned long long simple_strntoull(const char *startp, char **endp, unsigned int base, size_t max_chars)
{
	const char *cp;
	unsigned long long result = 0ULL;
	size_t prefix_chars;
	unsigned int rv;

	cp = _parse_integer_fixup_radix(startp, &base);
	prefix_chars = cp - startp;
	if (prefix_chars < max_chars) {
		rv = _parse_integer_limit(cp, base, &result, max_chars - prefix_chars);
		/* Overflow wraps silently here. */
		cp += (rv & ~KSTRTOX_OVERFLOW);
	} else {
		/* The limit does not even cover the prefix. */
		cp = startp + max_chars;
	}
	if (endp)
		*endp = (char *)cp;
	return result;
}

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoull(cp, endp, base, INT_MAX);
}

unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base)
{
	return simple_strtoull(cp, endp, base);
}

long simple_strtol(const char *cp, char **endp, unsigned int base)
{
	if (*cp == '-')
		return -(long)simple_strtoul(cp + 1, endp, base);
	return simple_strtoul(cp, endp, base);
}

static long long simple_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	/* One character of the limit is the sign. */
	if (*cp == '-' && max_chars > 0)
		return -(long long)simple_strntoull(cp + 1, endp, base, max_chars - 1);
	return simple_strntoull(cp, endp, base, max_chars);
}

long long simple_strtoll(const char *cp, char **endp, unsigned int base)
{
	return simple_strntoll(cp, endp, base, INT_MAX);
}

/* ---- Decimal output without division -------------------------------------- */

/* Pair n is its ones digit followed by its tens digit: numbers are built backwards. */
static const u16 decpair[100] = {
#define _(x) (u16)((((x) % 10) | (((x) / 10) << 8)) + 0x3030)
	_(0),  _(1),  _(2),  _(3),  _(4),  _(5),  _(6),  _(7),  _(8),  _(9),  _(10), _(11), _(12), _(13), _(14),
	_(15), _(16), _(17), _(18), _(19), _(20), _(21), _(22), _(23), _(24), _(25), _(26), _(27), _(28), _(29),
	_(30), _(31), _(32), _(33), _(34), _(35), _(36), _(37), _(38), _(39), _(40), _(41), _(42), _(43), _(44),
	_(45), _(46), _(47), _(48), _(49), _(50), _(51), _(52), _(53), _(54), _(55), _(56), _(57), _(58), _(59),
	_(60), _(61), _(62), _(63), _(64), _(65), _(66), _(67), _(68), _(69), _(70), _(71), _(72), _(73), _(74),
	_(75), _(76), _(77), _(78), _(79), _(80), _(81), _(82), _(83), _(84), _(85), _(86), _(87), _(88), _(89),
	_(90), _(91), _(92), _(93), _(94), _(95), _(96), _(97), _(98), _(99),
#undef _
};

static __always_inline void put_pair(char *buf, unsigned int n)
{
	__builtin_memcpy(buf, &decpair[n], 2);
}

/* 1 <= r < 10^8; no leading zeros. May store one byte past the returned end. */
static char *put_dec_trunc8(char *buf, unsigned int r)
{
	unsigned int q;

	if (r < 100)
		goto out_r;
	q = (r * (u64)0x28f5c29) >> 32;
	put_pair(buf, r - 100 * q);
	buf += 2;
	if (q < 100)
		goto out_q;
	r = (q * (u64)0x28f5c29) >> 32;
	put_pair(buf, q - 100 * r);
	buf += 2;
	if (r < 100)
		goto out_r;
	q = (r * 0x147b) >> 19;
	put_pair(buf, r - 100 * q);
	buf += 2;
out_q:
	r = q;
out_r:
	put_pair(buf, r);
	buf += r < 10 ? 1 : 2;
	return buf;
}

/* 0 <= r < 10^8, always 8 digits. */
static char *put_dec_full8(char *buf, unsigned int r)
{
	unsigned int q;

	q = (r * (u64)0x28f5c29) >> 32;
	put_pair(buf, r - 100 * q);
	buf += 2;
	r = (q * (u64)0x28f5c29) >> 32;
	put_pair(buf, q - 100 * r);
	buf += 2;
	q = (r * 0x147b) >> 19;
	put_pair(buf, r - 100 * q);
	buf += 2;
	put_pair(buf, q);
	buf += 2;
	return buf;
}

/* n / 10^8 for any 64-bit n, by a multiply-and-shift reciprocal. */
static __always_inline unsigned long long div_1e8(unsigned long long n)
{
	return (unsigned long long)(((unsigned __int128)n * 0xabcc77118461cefdULL) >> 90);
}

/* Writes the digits of n (n >= 1 for a non-empty result) least significant first. */
char *put_dec(char *buf, unsigned long long n)
{
	if (n >= 100 * 1000 * 1000) {
		unsigned long long q = div_1e8(n);

		buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000ULL));
		n = q;
	}
	if (n >= 100 * 1000 * 1000) {
		unsigned long long q = div_1e8(n);

		buf = put_dec_full8(buf, (unsigned int)(n - q * 100000000ULL));
		n = q;
	}
	return put_dec_trunc8(buf, (unsigned int)n);
}

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width)
{
	char tmp[sizeof(num) * 3] __aligned(2);
	int idx, len;

	if (num <= 9) {
		tmp[0] = '0' + num;
		len = 1;
	} else {
		len = put_dec(tmp, num) - tmp;
	}
	if (len > size || width > (unsigned int)size)
		return 0;
	if (width > (unsigned int)len) {
		width = width - len;
		for (idx = 0; idx < (int)width; idx++)
			buf[idx] = ' ';
	} else {
		width = 0;
	}
	for (idx = 0; idx < len; ++idx)
		buf[idx + width] = tmp[len - idx - 1];
	return len + width;
}

/* ---- Integer and string output ---------------------------------------------- */

char *number(char *buf, char *end, unsigned long long num, struct printf_spec spec)
{
	char tmp[3 * sizeof(num)] __aligned(2);
	char sign;
	char locase;
	int need_pfx = ((spec.flags & FMT_ALT_FORM) && spec.base != 10);
	int i;
	bool is_zero = num == 0LL;
	int field_width = spec.field_width;
	int precision = spec.precision;

	locase = (spec.flags & FMT_LOWER_CASE);
	if (spec.flags & FMT_LEFT_ALIGN)
		spec.flags &= ~FMT_ZERO_PAD;
	sign = 0;
	if (spec.flags & FMT_SIGNED) {
		if ((signed long long)num < 0) {
			sign = '-';
			num = -num;
			field_width--;
		} else if (spec.flags & FMT_PLUS_SIGN) {
			sign = '+';
			field_width--;
		} else if (spec.flags & FMT_SPACE_SIGN) {
			sign = ' ';
			field_width--;
		}
	}
	if (need_pfx) {
		if (spec.base == 16)
			field_width -= 2;
		else if (!is_zero)
			field_width--;
	}

	i = 0;
	if (num < spec.base) {
		tmp[i++] = hex_asc_upper[num] | locase;
	} else if (spec.base != 10) {
		int mask = spec.base - 1;
		int shift = spec.base == 16 ? 4 : 3;

		do {
			tmp[i++] = (hex_asc_upper[((unsigned char)num) & mask] | locase);
			num >>= shift;
		} while (num);
	} else {
		i = put_dec(tmp, num) - tmp;
	}

	/* The precision is a minimum digit count. */
	if (i > precision)
		precision = i;
	field_width -= precision;
	if (!(spec.flags & (FMT_ZERO_PAD | FMT_LEFT_ALIGN))) {
		while (--field_width >= 0) {
			if (buf < end)
				*buf = ' ';
			++buf;
		}
	}
	if (sign) {
		if (buf < end)
			*buf = sign;
		++buf;
	}
	if (need_pfx) {
		if (spec.base == 16 || !is_zero) {
			if (buf < end)
				*buf = '0';
			++buf;
		}
		if (spec.base == 16) {
			if (buf < end)
				*buf = ('X' | locase);
			++buf;
		}
	}
	if (!(spec.flags & FMT_LEFT_ALIGN)) {
		char c = ' ' + (spec.flags & FMT_ZERO_PAD);

		while (--field_width >= 0) {
			if (buf < end)
				*buf = c;
			++buf;
		}
	}
	while (i <= --precision) {
		if (buf < end)
			*buf = '0';
		++buf;
	}
	while (--i >= 0) {
		if (buf < end)
			*buf = tmp[i];
		++buf;
	}
	while (--field_width >= 0) {
		if (buf < end)
			*buf = ' ';
		++buf;
	}
	return buf;
}

/* '0x' and 2 * size lower-case hex digits, zero-padded. */
char *special_hex_number(char *buf, char *end, unsigned long long num, int size)
{
	struct printf_spec spec;

	spec.type = FORMAT_TYPE_PTR;
	spec.field_width = 2 + 2 * size;
	spec.flags = FMT_ALT_FORM | FMT_ZERO_PAD | FMT_LOWER_CASE;
	spec.base = 16;
	spec.precision = -1;
	return number(buf, end, num, spec);
}

/* Moves the len bytes at buf right by spaces columns, dropping what passes end, and fills the gap. */
static void move_right(char *buf, char *end, unsigned int len, unsigned int spaces)
{
	size_t size;

	if (buf >= end)
		return;
	size = end - buf;
	if (size <= spaces) {
		memset(buf, ' ', size);
		return;
	}
	if (len) {
		if (len > size - spaces)
			len = size - spaces;
		memmove(buf + spaces, buf, len);
	}
	memset(buf, ' ', spaces);
}

/* Pads the n characters just written before buf to the field width. */
char *widen_string(char *buf, int n, char *end, struct printf_spec spec)
{
	unsigned int spaces;

	if (likely(n >= spec.field_width))
		return buf;
	spaces = spec.field_width - n;
	if (!(spec.flags & FMT_LEFT_ALIGN)) {
		move_right(buf - n, end, n, spaces);
		return buf + spaces;
	}
	while (spaces--) {
		if (buf < end)
			*buf = ' ';
		++buf;
	}
	return buf;
}

char *string_nocheck(char *buf, char *end, const char *s, struct printf_spec spec)
{
	int len = 0;
	int lim = spec.precision;

	while (lim--) {
		char c = *s++;

		if (!c)
			break;
		if (buf < end)
			*buf = c;
		++buf;
		++len;
	}
	return widen_string(buf, len, end, spec);
}

/* Error texts are cut to 16 characters unless the conversion has a precision. */
char *error_string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (spec.precision == -1)
		spec.precision = 2 * sizeof(void *);
	return string_nocheck(buf, end, s, spec);
}

const char *check_pointer_msg(const void *ptr)
{
	if (!ptr)
		return "(null)";
	/* The first page, or an error code disguised as a pointer. */
	if ((unsigned long)ptr < 4096 || IS_ERR_VALUE(ptr))
		return "(efault)";
	return nullptr;
}

int check_pointer(char **buf, char *end, const void *ptr, struct printf_spec spec)
{
	const char *err_msg = check_pointer_msg(ptr);

	if (err_msg) {
		*buf = error_string(*buf, end, err_msg, spec);
		return -EFAULT;
	}
	return 0;
}

char *string(char *buf, char *end, const char *s, struct printf_spec spec)
{
	if (check_pointer(&buf, end, s, spec))
		return buf;
	return string_nocheck(buf, end, s, spec);
}

/* ---- The format decoder --------------------------------------------------------- */

static int skip_atoi(const char **s)
{
	int i = 0;

	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

int format_decode(const char *fmt, struct printf_spec *spec)
{
	const char *start = fmt;
	char qualifier;

	/* A '*' width was just fetched. */
	if (spec->type == FORMAT_TYPE_WIDTH) {
		if (spec->field_width < 0) {
			spec->field_width = -spec->field_width;
			spec->flags |= FMT_LEFT_ALIGN;
		}
		spec->type = FORMAT_TYPE_NONE;
		goto precision;
	}

	/* A '*' precision was just fetched. */
	if (spec->type == FORMAT_TYPE_PRECISION) {
		if (spec->precision < 0)
			spec->precision = 0;
		spec->type = FORMAT_TYPE_NONE;
		goto qualifier;
	}

	spec->type = FORMAT_TYPE_NONE;
	for (; *fmt; ++fmt) {
		if (*fmt == '%')
			break;
	}
	/* A run of literal text, or the end of the format. */
	if (fmt != start || !*fmt)
		return fmt - start;

	spec->flags = 0;
	while (1) {
		bool found = true;

		++fmt;
		switch (*fmt) {
		case '-':
			spec->flags |= FMT_LEFT_ALIGN;
			break;
		case '+':
			spec->flags |= FMT_PLUS_SIGN;
			break;
		case ' ':
			spec->flags |= FMT_SPACE_SIGN;
			break;
		case '#':
			spec->flags |= FMT_ALT_FORM;
			break;
		case '0':
			spec->flags |= FMT_ZERO_PAD;
			break;
		default:
			found = false;
		}
		if (!found)
			break;
	}

	spec->field_width = -1;
	if (isdigit(*fmt)) {
		spec->field_width = skip_atoi(&fmt);
	} else if (*fmt == '*') {
		spec->type = FORMAT_TYPE_WIDTH;
		return ++fmt - start;
	}

precision:
	spec->precision = -1;
	if (*fmt == '.') {
		++fmt;
		if (isdigit(*fmt)) {
			spec->precision = skip_atoi(&fmt);
			if (spec->precision < 0)
				spec->precision = 0;
		} else if (*fmt == '*') {
			spec->type = FORMAT_TYPE_PRECISION;
			return ++fmt - start;
		}
	}

qualifier:
	qualifier = 0;
	if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z' || *fmt == 't') {
		qualifier = *fmt++;
		if (unlikely(qualifier == *fmt)) {
			if (qualifier == 'l') {
				qualifier = 'L';
				++fmt;
			} else if (qualifier == 'h') {
				qualifier = 'H';
				++fmt;
			}
		}
	}

	spec->base = 10;
	switch (*fmt) {
	case 'c':
		spec->type = FORMAT_TYPE_CHAR;
		return ++fmt - start;
	case 's':
		spec->type = FORMAT_TYPE_STR;
		return ++fmt - start;
	case 'p':
		spec->type = FORMAT_TYPE_PTR;
		return ++fmt - start;
	case '%':
		spec->type = FORMAT_TYPE_PERCENT_CHAR;
		return ++fmt - start;
	case 'o':
		spec->base = 8;
		break;
	case 'x':
		spec->flags |= FMT_LOWER_CASE;
		fallthrough;
	case 'X':
		spec->base = 16;
		break;
	case 'd':
	case 'i':
		spec->flags |= FMT_SIGNED;
		break;
	case 'u':
		break;
	case 'n':
		/* Writing through an argument is never allowed. */
		fallthrough;
	default:
		WARN_ONCE(1, "Please remove unsupported %%%c in format string\n", *fmt);
		spec->type = FORMAT_TYPE_INVALID;
		return fmt - start;
	}

	if (qualifier == 'L')
		spec->type = FORMAT_TYPE_LONG_LONG;
	else if (qualifier == 'l')
		spec->type = FORMAT_TYPE_ULONG + (spec->flags & FMT_SIGNED);
	else if (qualifier == 'z')
		spec->type = FORMAT_TYPE_SIZE_T;
	else if (qualifier == 't')
		spec->type = FORMAT_TYPE_PTRDIFF;
	else if (qualifier == 'H')
		spec->type = FORMAT_TYPE_UBYTE + (spec->flags & FMT_SIGNED);
	else if (qualifier == 'h')
		spec->type = FORMAT_TYPE_USHORT + (spec->flags & FMT_SIGNED);
	else
		spec->type = FORMAT_TYPE_UINT + (spec->flags & FMT_SIGNED);

	return ++fmt - start;
}

void set_field_width(struct printf_spec *spec, int width)
{
	spec->field_width = width;
	if (WARN_ONCE(spec->field_width != width, "field width %d too large", width))
		spec->field_width = clamp(width, -FIELD_WIDTH_MAX, FIELD_WIDTH_MAX);
}

void set_precision(struct printf_spec *spec, int prec)
{
	spec->precision = prec;
	if (WARN_ONCE(spec->precision != prec, "precision %d too large", prec))
		spec->precision = clamp(prec, 0, PRECISION_MAX);
}

/* ---- The printers ------------------------------------------------------------------ */

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	unsigned long long num;
	char *str, *end;
	struct printf_spec spec = {};

	/* A negative int passed as the size would be a huge buffer: refuse it. */
	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	str = buf;
	end = (char *)((unsigned long)buf + size);
	/* Wrapped past the top of the address space: behave as unbounded. */
	if ((unsigned long)end < (unsigned long)buf) {
		end = (char *)-1UL;
		size = (unsigned long)end - (unsigned long)buf;
	}

	while (*fmt) {
		const char *old_fmt = fmt;
		int read = format_decode(fmt, &spec);

		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE: {
			int copy = read;

			if (str < end) {
				if (copy > end - str)
					copy = end - str;
				memcpy(str, old_fmt, copy);
			}
			str += read;
			break;
		}

		case FORMAT_TYPE_WIDTH:
			set_field_width(&spec, va_arg(args, int));
			break;

		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, va_arg(args, int));
			break;

		case FORMAT_TYPE_CHAR: {
			char c;

			if (!(spec.flags & FMT_LEFT_ALIGN)) {
				while (--spec.field_width > 0) {
					if (str < end)
						*str = ' ';
					++str;
				}
			}
			c = (unsigned char)va_arg(args, int);
			if (str < end)
				*str = c;
			++str;
			while (--spec.field_width > 0) {
				if (str < end)
					*str = ' ';
				++str;
			}
			break;
		}

		case FORMAT_TYPE_STR:
			str = string(str, end, va_arg(args, char *), spec);
			break;

		case FORMAT_TYPE_PTR:
			str = pointer(fmt, str, end, va_arg(args, void *), spec);
			/* Extension letters are consumed whether or not they were understood. */
			while (isalnum(*fmt))
				fmt++;
			break;

		case FORMAT_TYPE_PERCENT_CHAR:
			if (str < end)
				*str = '%';
			++str;
			break;

		case FORMAT_TYPE_INVALID:
			/* Stop here: the arguments no longer match the format. */
			goto out;

		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = va_arg(args, long long);
				break;
			case FORMAT_TYPE_ULONG:
				num = va_arg(args, unsigned long);
				break;
			case FORMAT_TYPE_LONG:
				num = va_arg(args, long);
				break;
			case FORMAT_TYPE_SIZE_T:
				if (spec.flags & FMT_SIGNED)
					num = va_arg(args, ssize_t);
				else
					num = va_arg(args, size_t);
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = va_arg(args, ptrdiff_t);
				break;
			case FORMAT_TYPE_UBYTE:
				num = (unsigned char)va_arg(args, int);
				break;
			case FORMAT_TYPE_BYTE:
				num = (signed char)va_arg(args, int);
				break;
			case FORMAT_TYPE_USHORT:
				num = (unsigned short)va_arg(args, int);
				break;
			case FORMAT_TYPE_SHORT:
				num = (short)va_arg(args, int);
				break;
			case FORMAT_TYPE_INT:
				num = (int)va_arg(args, int);
				break;
			default:
				num = va_arg(args, unsigned int);
			}
			str = number(str, end, num, spec);
		}
	}

out:
	if (size > 0) {
		if (str < end)
			*str = '\0';
		else
			end[-1] = '\0';
	}
	return str - buf;
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i;

	if (unlikely(!size))
		return 0;
	i = vsnprintf(buf, size, fmt, args);
	if (likely(i < (ssize_t)size))
		return i;
	return size - 1;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vscnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vsprintf(char *buf, const char *fmt, va_list args)
{
	return vsnprintf(buf, INT_MAX, fmt, args);
}

int sprintf(char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}
