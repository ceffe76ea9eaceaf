/*
 * The deferred ("binary") printer. vbin_printf records the arguments of a
 * format into a buffer of 32-bit words, cheaply enough for hot paths and
 * NMI context; bstr_printf formats them later with the same format. The
 * buffer is little-endian memory filled by a byte cursor: each value is
 * aligned to its own size (64-bit values only to 4), strings are stored
 * with their NUL, and pointer extensions that read memory are rendered at
 * packing time because that memory may be gone by the time of printing.
 * Nothing is written past the buffer, but the cursor always advances, so
 * the returned word count is exactly what the arguments need.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "vsprintf.h"

namespace {

/* Writer side: a byte cursor over the word buffer. */
struct bin_writer {
	char *start;
	size_t cap;	/* bytes */
	size_t pos;	/* advances even past cap */

	void align(size_t a) { pos = ALIGN(pos, a); }

	bool fits(size_t n) const { return pos <= cap && n <= cap - pos; }

	template <typename T> void put(T value)
	{
		/* 64-bit values are kept 4-aligned, two words low first. */
		align(sizeof(T) == 8 ? 4 : sizeof(T));
		if (fits(sizeof(T)))
			__builtin_memcpy(start + pos, &value, sizeof(T));
		pos += sizeof(T);
	}
};

/* Reader side: the same alignment rules, reading back in order. */
template <typename T> T get_arg(const char **args, const char *base)
{
	T value;
	size_t off = *args - base;

	off = ALIGN(off, sizeof(T) == 8 ? 4 : sizeof(T));
	__builtin_memcpy(&value, base + off, sizeof(T));
	*args = base + off + sizeof(T);
	return value;
}

/* Extensions kept as the raw pointer and rendered at print time. */
bool ptr_kept_raw(char c)
{
	switch (c) {
	case 'S':
	case 's':
	case 'x':
	case 'K':
	case 'e':
		return true;
	default:
		return !isalnum(c);
	}
}

} // namespace

int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args)
{
	struct printf_spec spec = {};
	struct bin_writer w = { .start = (char *)bin_buf, .cap = size * sizeof(u32), .pos = 0 };

	while (*fmt) {
		int read = format_decode(fmt, &spec);

		fmt += read;

		switch (spec.type) {
		case FORMAT_TYPE_NONE:
		case FORMAT_TYPE_PERCENT_CHAR:
			break;
		case FORMAT_TYPE_INVALID:
			goto out;

		case FORMAT_TYPE_WIDTH:
		case FORMAT_TYPE_PRECISION: {
			int value = va_arg(args, int);

			w.put<int>(value);
			/* An extension rendered now (a '%*pb' bitmap) needs the value too. */
			if (*fmt == 'p') {
				if (spec.type == FORMAT_TYPE_WIDTH)
					set_field_width(&spec, value);
				else
					set_precision(&spec, value);
			}
			break;
		}

		case FORMAT_TYPE_CHAR:
			w.put<char>((char)va_arg(args, int));
			break;

		case FORMAT_TYPE_STR: {
			const char *save_str = va_arg(args, char *);
			const char *err_msg = check_pointer_msg(save_str);
			size_t len;

			if (err_msg)
				save_str = err_msg;
			len = strlen(save_str) + 1;
			/*
			 * Stored whenever it fits: the word count returned must be
			 * enough to hold every argument.
			 */
			if (w.fits(len))
				memcpy(w.start + w.pos, save_str, len);
			w.pos += len;
			break;
		}

		case FORMAT_TYPE_PTR:
			if (ptr_kept_raw(*fmt)) {
				w.put<void *>(va_arg(args, void *));
			} else {
				char *end = w.start + w.cap;
				char *cur = w.pos < w.cap ? w.start + w.pos : end;
				char *after = pointer(fmt, cur, end, va_arg(args, void *), spec);

				/* pointer() counts past end; keep the cursor in full. */
				w.pos += after - cur;
				if (w.pos < w.cap)
					w.start[w.pos] = '\0';
				else if (w.cap)
					end[-1] = '\0';
				/* The NUL is part of the need, stored or not. */
				w.pos++;
			}
			while (isalnum(*fmt))
				fmt++;
			break;

		default:
			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				w.put<long long>(va_arg(args, long long));
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
				w.put<unsigned long>(va_arg(args, unsigned long));
				break;
			case FORMAT_TYPE_SIZE_T:
				w.put<size_t>(va_arg(args, size_t));
				break;
			case FORMAT_TYPE_PTRDIFF:
				w.put<ptrdiff_t>(va_arg(args, ptrdiff_t));
				break;
			case FORMAT_TYPE_UBYTE:
			case FORMAT_TYPE_BYTE:
				w.put<char>((char)va_arg(args, int));
				break;
			case FORMAT_TYPE_USHORT:
			case FORMAT_TYPE_SHORT:
				w.put<short>((short)va_arg(args, int));
				break;
			default:
				w.put<int>(va_arg(args, int));
			}
		}
	}

out:
	return ALIGN(w.pos, sizeof(u32)) / sizeof(u32);
}

int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...)
{
	va_list args;
	int ret;

	va_start(args, fmt);
	ret = vbin_printf(bin_buf, size, fmt, args);
	va_end(args);
	return ret;
}

int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf)
{
	struct printf_spec spec = {};
	const char *base = (const char *)bin_buf;
	const char *args = base;
	char *str, *end;

	if (WARN_ON_ONCE(size > INT_MAX))
		return 0;

	str = buf;
	end = (char *)((unsigned long)buf + size);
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
			set_field_width(&spec, get_arg<int>(&args, base));
			break;

		case FORMAT_TYPE_PRECISION:
			set_precision(&spec, get_arg<int>(&args, base));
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
			c = (unsigned char)get_arg<char>(&args, base);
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

		case FORMAT_TYPE_STR: {
			const char *str_arg = args;

			args += strlen(str_arg) + 1;
			str = string(str, end, str_arg, spec);
			break;
		}

		case FORMAT_TYPE_PTR:
			if (ptr_kept_raw(*fmt)) {
				str = pointer(fmt, str, end, get_arg<void *>(&args, base), spec);
			} else {
				/* Rendered at packing time: copy what fits, count it all. */
				size_t len = strlen(args);

				if (str < end)
					memcpy(str, args, min(len, (size_t)(end - str)));
				str += len;
				args += len + 1;
			}
			while (isalnum(*fmt))
				fmt++;
			break;

		case FORMAT_TYPE_PERCENT_CHAR:
			if (str < end)
				*str = '%';
			++str;
			break;

		case FORMAT_TYPE_INVALID:
			goto out;

		default: {
			unsigned long long num;

			switch (spec.type) {
			case FORMAT_TYPE_LONG_LONG:
				num = get_arg<long long>(&args, base);
				break;
			case FORMAT_TYPE_ULONG:
			case FORMAT_TYPE_LONG:
				num = get_arg<unsigned long>(&args, base);
				break;
			case FORMAT_TYPE_SIZE_T:
				num = get_arg<size_t>(&args, base);
				break;
			case FORMAT_TYPE_PTRDIFF:
				num = get_arg<ptrdiff_t>(&args, base);
				break;
			case FORMAT_TYPE_UBYTE:
				num = get_arg<unsigned char>(&args, base);
				break;
			case FORMAT_TYPE_BYTE:
				num = get_arg<signed char>(&args, base);
				break;
			case FORMAT_TYPE_USHORT:
				num = get_arg<unsigned short>(&args, base);
				break;
			case FORMAT_TYPE_SHORT:
				num = get_arg<short>(&args, base);
				break;
			case FORMAT_TYPE_UINT:
				num = get_arg<unsigned int>(&args, base);
				break;
			default:
				num = get_arg<int>(&args, base);
			}
			str = number(str, end, num, spec);
		}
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
