/* Number and string formatting into a bounded buffer. */
#include <vuser.h>

struct out {
	char *buf;
	size_t size, len;
};

static void put(struct out *o, char c)
{
	if (o->len + 1 < o->size)
		o->buf[o->len] = c;
	o->len++;
}

static void put_unsigned(struct out *o, unsigned long v, unsigned int base)
{
	char digits[24];
	int n = 0;

	do {
		digits[n++] = "0123456789abcdef"[v % base];
		v /= base;
	} while (v);
	while (n)
		put(o, digits[--n]);
}

int vsnprintf_user(char *buf, size_t size, const char *fmt, __builtin_va_list ap)
{
	struct out o = { buf, size, 0 };

	for (; *fmt; fmt++) {
		if (*fmt != '%') {
			put(&o, *fmt);
			continue;
		}
		fmt++;
		int is_long = 0;
		if (*fmt == 'l') {
			is_long = 1;
			fmt++;
		}
		switch (*fmt) {
		case 'd': {
			long v = is_long ? __builtin_va_arg(ap, long) : __builtin_va_arg(ap, int);
			if (v < 0) {
				put(&o, '-');
				put_unsigned(&o, 0UL - (unsigned long)v, 10);
			} else {
				put_unsigned(&o, (unsigned long)v, 10);
			}
			break;
		}
		case 'u':
			put_unsigned(&o, is_long ? __builtin_va_arg(ap, unsigned long) : __builtin_va_arg(ap, unsigned int), 10);
			break;
		case 'x':
			put_unsigned(&o, is_long ? __builtin_va_arg(ap, unsigned long) : __builtin_va_arg(ap, unsigned int), 16);
			break;
		case 'p':
			put(&o, '0');
			put(&o, 'x');
			put_unsigned(&o, (unsigned long)__builtin_va_arg(ap, void *), 16);
			break;
		case 's': {
			const char *s = __builtin_va_arg(ap, const char *);
			if (!s)
				s = "(null)";
			while (*s)
				put(&o, *s++);
			break;
		}
		case 'c':
			put(&o, (char)__builtin_va_arg(ap, int));
			break;
		case '%':
			put(&o, '%');
			break;
		case '\0':
			fmt--;
			break;
		default:
			put(&o, '%');
			put(&o, *fmt);
			break;
		}
	}
	if (size)
		buf[o.len < size ? o.len : size - 1] = '\0';
	return (int)o.len;
}

int snprintf_user(char *buf, size_t size, const char *fmt, ...)
{
	__builtin_va_list ap;
	int n;

	__builtin_va_start(ap, fmt);
	n = vsnprintf_user(buf, size, fmt, ap);
	__builtin_va_end(ap);
	return n;
}
