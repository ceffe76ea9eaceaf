/*
 * The formatted printer: conversions, flags, width, precision and length
 * modifiers. Output is truncated to the buffer and always terminated when
 * size > 0; the result is the length the full output would have had.
 */
#include <vatok/kernel.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

enum : unsigned int {
	ZEROPAD = 1,
	SIGN = 2,
	PLUS = 4,
	SPACE = 8,
	LEFT = 16,
	SMALL = 32,
	SPECIAL = 64,
};

struct out {
	char *buf;
	char *end;
	void put(char c)
	{
		if (buf < end)
			*buf = c;
		buf++;
	}
};

void number(out &o, unsigned long long num, unsigned int base, int width, int precision, unsigned int flags)
{
	static const char digits[] = "0123456789ABCDEF";
	char tmp[24];
	char sign = 0;
	char locase = (flags & SMALL) ? 0x20 : 0;
	int i = 0;

	if (flags & LEFT)
		flags &= ~ZEROPAD;
	if (flags & SIGN) {
		if ((long long)num < 0) {
			sign = '-';
			num = -(long long)num;
			width--;
		} else if (flags & PLUS) {
			sign = '+';
			width--;
		} else if (flags & SPACE) {
			sign = ' ';
			width--;
		}
	}
	bool special = (flags & SPECIAL) && !(base == 10);
	if (special) {
		width -= base == 16 ? 2 : 1;
	}
	if (num == 0)
		tmp[i++] = '0';
	while (num) {
		tmp[i++] = (char)(digits[num % base] | locase);
		num /= base;
	}
	if (special && base == 8 && tmp[i - 1] == '0')
		special = false, width++;
	if (i > precision)
		precision = i;
	width -= precision;
	if (!(flags & (ZEROPAD | LEFT)))
		while (--width >= 0)
			o.put(' ');
	if (sign)
		o.put(sign);
	if (special) {
		o.put('0');
		if (base == 16)
			o.put((char)('X' | locase));
	}
	if (!(flags & LEFT))
		while (--width >= 0)
			o.put((flags & ZEROPAD) ? '0' : ' ');
	while (i < precision--)
		o.put('0');
	while (--i >= 0)
		o.put(tmp[i]);
	while (--width >= 0)
		o.put(' ');
}

int skip_atoi(const char **s)
{
	int i = 0;

	while (**s >= '0' && **s <= '9')
		i = i * 10 + *((*s)++) - '0';
	return i;
}

} // namespace

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	out o{buf, buf + size};

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			o.put(*fmt);
			continue;
		}
		unsigned int flags = 0;
		for (;;) {
			fmt++;
			if (*fmt == '-')
				flags |= LEFT;
			else if (*fmt == '+')
				flags |= PLUS;
			else if (*fmt == ' ')
				flags |= SPACE;
			else if (*fmt == '#')
				flags |= SPECIAL;
			else if (*fmt == '0')
				flags |= ZEROPAD;
			else
				break;
		}
		int width = -1;
		if (*fmt >= '0' && *fmt <= '9') {
			width = skip_atoi(&fmt);
		} else if (*fmt == '*') {
			fmt++;
			width = va_arg(args, int);
			if (width < 0) {
				width = -width;
				flags |= LEFT;
			}
		}
		int precision = -1;
		if (*fmt == '.') {
			fmt++;
			if (*fmt >= '0' && *fmt <= '9')
				precision = skip_atoi(&fmt);
			else if (*fmt == '*') {
				fmt++;
				precision = va_arg(args, int);
			}
			if (precision < 0)
				precision = 0;
		}
		int qualifier = 0;
		if (*fmt == 'h' || *fmt == 'l' || *fmt == 'z' || *fmt == 't' || *fmt == 'L') {
			qualifier = *fmt++;
			if (qualifier == *fmt && (qualifier == 'l' || qualifier == 'h')) {
				qualifier = qualifier == 'l' ? 'L' : 'H';
				fmt++;
			}
		}
		unsigned int base = 10;
		switch (*fmt) {
		case 'c': {
			if (!(flags & LEFT))
				while (--width > 0)
					o.put(' ');
			o.put((char)va_arg(args, int));
			while (--width > 0)
				o.put(' ');
			continue;
		}
		case 's': {
			const char *s = va_arg(args, const char *);
			if (!s)
				s = "(null)";
			int len = (int)strnlen(s, precision < 0 ? (size_t)-1 : (size_t)precision);
			if (!(flags & LEFT))
				while (len < width--)
					o.put(' ');
			for (int i = 0; i < len; i++)
				o.put(s[i]);
			while (len < width--)
				o.put(' ');
			continue;
		}
		case 'p':
			number(o, (unsigned long)va_arg(args, void *), 16, width < 0 ? 16 : width, precision,
			       flags | SMALL | ZEROPAD);
			continue;
		case '%':
			o.put('%');
			continue;
		case 'o':
			base = 8;
			break;
		case 'x':
			flags |= SMALL;
			fallthrough;
		case 'X':
			base = 16;
			break;
		case 'd':
		case 'i':
			flags |= SIGN;
			break;
		case 'u':
			break;
		default:
			o.put('%');
			if (*fmt)
				o.put(*fmt);
			else
				fmt--;
			continue;
		}
		unsigned long long num;
		if (qualifier == 'L')
			num = va_arg(args, long long);
		else if (qualifier == 'l' || qualifier == 'z' || qualifier == 't')
			num = (flags & SIGN) ? (unsigned long long)va_arg(args, long) : va_arg(args, unsigned long);
		else if (qualifier == 'h')
			num = (flags & SIGN) ? (unsigned long long)(short)va_arg(args, int)
					     : (unsigned short)va_arg(args, unsigned int);
		else if (qualifier == 'H')
			num = (flags & SIGN) ? (unsigned long long)(signed char)va_arg(args, int)
					     : (unsigned char)va_arg(args, unsigned int);
		else
			num = (flags & SIGN) ? (unsigned long long)va_arg(args, int) : va_arg(args, unsigned int);
		number(o, num, base, width, precision, flags);
	}
	if (size > 0) {
		if (o.buf < o.end)
			*o.buf = '\0';
		else
			o.end[-1] = '\0';
	}
	return (int)(o.buf - buf);
}

int snprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vsnprintf(buf, size, fmt, args);
	va_end(args);
	return i;
}

int vscnprintf(char *buf, size_t size, const char *fmt, va_list args)
{
	int i = vsnprintf(buf, size, fmt, args);

	if ((size_t)i < size)
		return i;
	return size ? (int)size - 1 : 0;
}

int scnprintf(char *buf, size_t size, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int i = vscnprintf(buf, size, fmt, args);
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
	va_start(args, fmt);
	int i = vsnprintf(buf, INT_MAX, fmt, args);
	va_end(args);
	return i;
}
