/*
 * The formatted scanner: parses text against a format and stores each
 * converted value through the matching pointer argument. Scanning stops at
 * the first mismatch; the result is the number of conversions assigned,
 * and nothing is written for a conversion that did not complete. Integer
 * fields use the same prefix-aware digit reader as the kstrto family, so
 * a field width limits the characters read, base prefix included.
 */
#include <vatok/bitmap.h>
#include <vatok/bitops.h>
#include <vatok/ctype.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/limits.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

/* A plain decimal accumulation; the caller keeps only the low 16 bits. */
int scan_atoi(const char **s)
{
	int i = 0;

	do {
		i = i * 10 + *((*s)++) - '0';
	} while (isdigit(**s));
	return i;
}

/* A '-' takes one character of the field's limit. */
long long scan_strntoll(const char *cp, char **endp, unsigned int base, size_t max_chars)
{
	if (*cp == '-' && max_chars > 0)
		return -(long long)simple_strntoull(cp + 1, endp, base, max_chars - 1);
	return simple_strntoull(cp, endp, base, max_chars);
}

bool first_digit_ok(char digit, unsigned int base)
{
	switch (base) {
	case 16:
		return isxdigit(digit);
	case 8:
		return digit >= '0' && digit <= '7';
	default: /* 10, and 0 whose prefix starts with a decimal digit */
		return isdigit(digit);
	}
}

} // namespace

int vsscanf(const char *buf, const char *fmt, va_list args)
{
	const char *str = buf;
	char *next;
	char digit;
	int num = 0;
	char qualifier;
	unsigned int base;
	union {
		long long s;
		unsigned long long u;
	} val;
	s16 field_width;
	bool is_sign;

	while (*fmt) {
		/* White space in the format matches any amount, none included. */
		if (isspace(*fmt)) {
			fmt = skip_spaces(++fmt);
			str = skip_spaces(str);
		}

		/* Literal text must match exactly. */
		if (*fmt != '%' && *fmt) {
			if (*fmt++ != *str++)
				break;
			continue;
		}
		if (!*fmt)
			break;
		++fmt;

		/* '%*': skip one field in both strings, up to white space. */
		if (*fmt == '*') {
			if (!*str)
				break;
			while (!isspace(*fmt) && *fmt != '%' && *fmt) {
				/* A skipped scan set is not supported. */
				if (*fmt == '[')
					return num;
				fmt++;
			}
			while (!isspace(*str) && *str)
				str++;
			continue;
		}

		field_width = -1;
		if (isdigit(*fmt)) {
			field_width = (s16)scan_atoi(&fmt);
			if (field_width <= 0)
				break;
		}

		qualifier = 0;
		if (*fmt == 'h' || _tolower(*fmt) == 'l' || *fmt == 'z') {
			qualifier = *fmt++;
			if (unlikely(qualifier == *fmt)) {
				if (qualifier == 'h') {
					qualifier = 'H';
					fmt++;
				} else if (qualifier == 'l') {
					qualifier = 'L';
					fmt++;
				}
			}
		}

		if (!*fmt)
			break;

		if (*fmt == 'n') {
			/* Not a conversion: reports how far the input has been read. */
			*va_arg(args, int *) = str - buf;
			++fmt;
			continue;
		}

		if (!*str)
			break;

		base = 10;
		is_sign = false;

		switch (*fmt++) {
		case 'c': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = 1;
			do {
				*s++ = *str++;
			} while (--field_width > 0 && *str);
			num++;
			continue;
		}
		case 's': {
			char *s = va_arg(args, char *);

			if (field_width == -1)
				field_width = SHRT_MAX;
			str = skip_spaces(str);
			while (*str && !isspace(*str) && field_width--)
				*s++ = *str++;
			*s = '\0';
			num++;
			continue;
		}
		case '[': {
			char *s = va_arg(args, char *);
			DECLARE_BITMAP(set, 256) = {};
			unsigned int len = 0;
			bool negate = (*fmt == '^');

			/* An unbounded scan set could overrun the destination. */
			if (field_width == -1)
				return num;
			if (negate)
				++fmt;
			for (; *fmt && *fmt != ']'; ++fmt, ++len)
				__set_bit((u8)*fmt, set);
			if (!*fmt || !len)
				return num;
			++fmt;
			if (negate) {
				bitmap_complement(set, set, 256);
				/* The end of the input never matches. */
				__clear_bit(0, set);
			}
			if (!test_bit((u8)*str, set))
				return num;
			while (test_bit((u8)*str, set) && field_width--)
				*s++ = *str++;
			*s = '\0';
			++num;
			continue;
		}
		case 'o':
			base = 8;
			break;
		case 'x':
		case 'X':
			base = 16;
			break;
		case 'i':
			base = 0;
			fallthrough;
		case 'd':
			is_sign = true;
			fallthrough;
		case 'u':
			break;
		case '%':
			if (*str++ != '%')
				return num;
			continue;
		default:
			return num;
		}

		str = skip_spaces(str);
		digit = *str;
		if (is_sign && digit == '-') {
			/* No room for a digit after the sign. */
			if (field_width == 1)
				break;
			digit = *(str + 1);
		}
		if (!digit || !first_digit_ok(digit, base))
			break;

		if (is_sign)
			val.s = scan_strntoll(str, &next, base, field_width >= 0 ? field_width : INT_MAX);
		else
			val.u = simple_strntoull(str, &next, base, field_width >= 0 ? field_width : INT_MAX);

		switch (qualifier) {
		case 'H':
			if (is_sign)
				*va_arg(args, signed char *) = val.s;
			else
				*va_arg(args, unsigned char *) = val.u;
			break;
		case 'h':
			if (is_sign)
				*va_arg(args, short *) = val.s;
			else
				*va_arg(args, unsigned short *) = val.u;
			break;
		case 'l':
			if (is_sign)
				*va_arg(args, long *) = val.s;
			else
				*va_arg(args, unsigned long *) = val.u;
			break;
		case 'L':
			if (is_sign)
				*va_arg(args, long long *) = val.s;
			else
				*va_arg(args, unsigned long long *) = val.u;
			break;
		case 'z':
			*va_arg(args, size_t *) = val.u;
			break;
		default:
			if (is_sign)
				*va_arg(args, int *) = val.s;
			else
				*va_arg(args, unsigned int *) = val.u;
			break;
		}
		num++;

		if (!next)
			break;
		str = next;
	}

	return num;
}

int sscanf(const char *buf, const char *fmt, ...)
{
	va_list args;
	int i;

	va_start(args, fmt);
	i = vsscanf(buf, fmt, args);
	va_end(args);
	return i;
}
