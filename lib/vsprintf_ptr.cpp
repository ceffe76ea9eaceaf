/*
 * The pointer conversion '%p' and its extension letters: the dispatcher
 * and the extensions for code symbols, resources, raw buffers, bitmaps,
 * escaped strings, nested formats, restricted and raw pointers, error
 * codes and strings. Every extension that reads through its pointer checks
 * it first, so a bad pointer prints "(null)" or "(efault)" rather than
 * faulting; each keeps its scratch text on its own frame.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errname.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/preempt.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/string_helpers.h>

#include "vsprintf.h"
#include "vsprintf_services.h"

int kptr_restrict __read_mostly;

/* The raw address in hex: 16 zero-padded digits unless the conversion has a width. */
char *pointer_string(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	spec.base = 16;
	spec.flags |= FMT_LOWER_CASE;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= FMT_ZERO_PAD;
	}
	return number(buf, end, (unsigned long)ptr, spec);
}

static char *symbol_string(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt)
{
	unsigned long value = (unsigned long)ptr;
	char sym[KSYM_SYMBOL_LEN];

	/* Without the module loader's symbol tables every address is "no symbol". */
	if (!sprint_symbol || !sprint_symbol_no_offset || !sprint_backtrace || !sprint_symbol_build_id ||
	    !sprint_backtrace_build_id) {
		snprintf(sym, sizeof(sym), "0x%lx", value);
		return string_nocheck(buf, end, sym, spec);
	}
	/* A return address ('R') is used unchanged on this architecture. */
	if (fmt[0] == 'B' && fmt[1] == 'b')
		sprint_backtrace_build_id(sym, value);
	else if (fmt[0] == 'B')
		sprint_backtrace(sym, value);
	else if (fmt[0] == 'S' && (fmt[1] == 'b' || (fmt[1] == 'R' && fmt[2] == 'b')))
		sprint_symbol_build_id(sym, value);
	else if (fmt[0] != 's')
		sprint_symbol(sym, value);
	else
		sprint_symbol_no_offset(sym, value);
	return string_nocheck(buf, end, sym, spec);
}

static const struct printf_spec io_spec = {
	.type = 0, .field_width = 6, .flags = FMT_ALT_FORM | FMT_LOWER_CASE | FMT_ZERO_PAD, .base = 16,
	.precision = -1,
};
static const struct printf_spec mem_spec = {
	.type = 0, .field_width = 10, .flags = FMT_ALT_FORM | FMT_LOWER_CASE | FMT_ZERO_PAD, .base = 16,
	.precision = -1,
};
static const struct printf_spec bus_spec = {
	.type = 0, .field_width = 2, .flags = FMT_LOWER_CASE | FMT_ZERO_PAD, .base = 16, .precision = -1,
};
static const struct printf_spec str_spec = {
	.type = 0, .field_width = -1, .flags = FMT_LEFT_ALIGN, .base = 0, .precision = 10,
};

static char *resource_string(char *buf, char *end, struct resource *res, struct printf_spec spec,
			     const char *fmt)
{
	/* '[', the type, two numbers with their '-', the longest flag words, ']' and the NUL. */
	char sym[75];
	char *p = sym, *pend = sym + sizeof(sym);
	bool decode = fmt[0] == 'R';
	const struct printf_spec *specp;

	if (check_pointer(&buf, end, res, spec))
		return buf;

	*p++ = '[';
	if (res->flags & IORESOURCE_IO) {
		p = string_nocheck(p, pend, "io  ", str_spec);
		specp = &io_spec;
	} else if (res->flags & IORESOURCE_MEM) {
		p = string_nocheck(p, pend, "mem ", str_spec);
		specp = &mem_spec;
	} else if (res->flags & IORESOURCE_IRQ) {
		p = string_nocheck(p, pend, "irq ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_DMA) {
		p = string_nocheck(p, pend, "dma ", str_spec);
		specp = &default_dec_spec;
	} else if (res->flags & IORESOURCE_BUS) {
		p = string_nocheck(p, pend, "bus ", str_spec);
		specp = &bus_spec;
	} else {
		p = string_nocheck(p, pend, "??? ", str_spec);
		specp = &mem_spec;
		decode = false;
	}
	if (decode && (res->flags & IORESOURCE_UNSET)) {
		p = string_nocheck(p, pend, "size ", str_spec);
		p = number(p, pend, resource_size(res), *specp);
	} else {
		p = number(p, pend, res->start, *specp);
		if (res->start != res->end) {
			*p++ = '-';
			p = number(p, pend, res->end, *specp);
		}
	}
	if (decode) {
		if (res->flags & IORESOURCE_MEM_64)
			p = string_nocheck(p, pend, " 64bit", str_spec);
		if (res->flags & IORESOURCE_PREFETCH)
			p = string_nocheck(p, pend, " pref", str_spec);
		if (res->flags & IORESOURCE_WINDOW)
			p = string_nocheck(p, pend, " window", str_spec);
		if (res->flags & IORESOURCE_DISABLED)
			p = string_nocheck(p, pend, " disabled", str_spec);
	} else {
		p = string_nocheck(p, pend, " flags ", str_spec);
		p = number(p, pend, res->flags, default_flag_spec);
	}
	*p++ = ']';
	*p = '\0';
	return string_nocheck(buf, end, sym, spec);
}

/* '%*ph': the width is the byte count (at most 64); precision and padding do not apply. */
char *hex_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	int i, len = 1;
	char separator;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'C':
		separator = ':';
		break;
	case 'D':
		separator = '-';
		break;
	case 'N':
		separator = 0;
		break;
	default:
		separator = ' ';
		break;
	}
	if (spec.field_width > 0)
		len = min(spec.field_width, 64);

	for (i = 0; i < len; ++i) {
		if (buf < end)
			*buf = hex_asc_hi(addr[i]);
		++buf;
		if (buf < end)
			*buf = hex_asc_lo(addr[i]);
		++buf;
		if (separator && i != len - 1) {
			if (buf < end)
				*buf = separator;
			++buf;
		}
	}
	return buf;
}

static inline bool bitmap_bit(const unsigned long *bitmap, int nr)
{
	return (bitmap[nr / BITS_PER_LONG] >> (nr % BITS_PER_LONG)) & 1;
}

/* '%*pb': 32-bit chunks in hex, most significant first; the first chunk holds the odd bits. */
static char *bitmap_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec,
			   const char *fmt)
{
	const int CHUNKSZ = 32;
	int nr_bits = max(spec.field_width, 0);
	int i, chunksz;
	bool first = true;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	spec.flags = FMT_LOWER_CASE | FMT_ZERO_PAD;
	spec.base = 16;
	spec.precision = -1;

	chunksz = nr_bits & (CHUNKSZ - 1);
	if (chunksz == 0)
		chunksz = CHUNKSZ;

	i = ALIGN(nr_bits, CHUNKSZ) - CHUNKSZ;
	for (; i >= 0; i -= CHUNKSZ) {
		u32 chunkmask = (u32)((1ULL << chunksz) - 1);
		u32 val = (u32)(bitmap[i / BITS_PER_LONG] >> (i % BITS_PER_LONG)) & chunkmask;

		if (!first) {
			if (buf < end)
				*buf = ',';
			buf++;
		}
		first = false;
		spec.field_width = DIV_ROUND_UP(chunksz, 4);
		buf = number(buf, end, val, spec);
		chunksz = CHUNKSZ;
	}
	return buf;
}

/* '%*pbl': set bits as a list of numbers and ranges "a-b". */
static char *bitmap_list_string(char *buf, char *end, const unsigned long *bitmap, struct printf_spec spec,
				const char *fmt)
{
	int nr_bits = max(spec.field_width, 0);
	bool first = true;
	int rbot = 0;

	if (check_pointer(&buf, end, bitmap, spec))
		return buf;

	while (rbot < nr_bits) {
		int rtop;

		if (!bitmap_bit(bitmap, rbot)) {
			rbot++;
			continue;
		}
		for (rtop = rbot + 1; rtop < nr_bits && bitmap_bit(bitmap, rtop); rtop++)
			;
		if (!first) {
			if (buf < end)
				*buf = ',';
			buf++;
		}
		first = false;
		buf = number(buf, end, rbot, default_dec_spec);
		if (rtop > rbot + 1) {
			if (buf < end)
				*buf = '-';
			buf++;
			buf = number(buf, end, rtop - 1, default_dec_spec);
		}
		rbot = rtop;
	}
	return buf;
}

/* '%*pE': the width is the byte count; the position advances by the full escaped length. */
static char *escaped_string(char *buf, char *end, u8 *addr, struct printf_spec spec, const char *fmt)
{
	bool found = true;
	int count = 1;
	unsigned int flags = 0;
	int len;

	if (spec.field_width == 0)
		return buf;
	if (check_pointer(&buf, end, addr, spec))
		return buf;

	do {
		switch (fmt[count++]) {
		case 'a':
			flags |= ESCAPE_ANY;
			break;
		case 'c':
			flags |= ESCAPE_SPECIAL;
			break;
		case 'h':
			flags |= ESCAPE_HEX;
			break;
		case 'n':
			flags |= ESCAPE_NULL;
			break;
		case 'o':
			flags |= ESCAPE_OCTAL;
			break;
		case 'p':
			flags |= ESCAPE_NP;
			break;
		case 's':
			flags |= ESCAPE_SPACE;
			break;
		default:
			found = false;
			break;
		}
	} while (found);

	if (!flags)
		flags = ESCAPE_ANY_NP;

	len = spec.field_width < 0 ? 1 : spec.field_width;
	buf += string_escape_mem((const char *)addr, len, buf, buf < end ? end - buf : 0, flags, nullptr);
	return buf;
}

/* '%pV': the outer width and precision do not apply. */
static char *va_format(char *buf, char *end, struct va_format *va_fmt, struct printf_spec spec,
		       const char *fmt)
{
	va_list va;

	if (check_pointer(&buf, end, va_fmt, spec))
		return buf;
	va_copy(va, *va_fmt->va);
	buf += vsnprintf(buf, end > buf ? end - buf : 0, va_fmt->fmt, va);
	va_end(va);
	return buf;
}

char *default_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec);

static char *restricted_pointer(char *buf, char *end, const void *ptr, struct printf_spec spec)
{
	switch (READ_ONCE(kptr_restrict)) {
	case 0:
		return default_pointer(buf, end, ptr, spec);
	case 1:
		/* No task's privileges tell anything in interrupt context. */
		if (in_hardirq() || in_serving_softirq() || in_nmi()) {
			if (spec.field_width == -1)
				spec.field_width = 2 * sizeof(ptr);
			return error_string(buf, end, "pK-error", spec);
		}
		/*
		 * Only a reader privileged on its own behalf sees the address: a
		 * set-id program opened by an unprivileged user must not leak it.
		 */
		if (!has_capability_noaudit || !get_current || !current_uid || !current_euid || !current_gid ||
		    !current_egid || !has_capability_noaudit(get_current(), CAP_SYSLOG) ||
		    current_euid() != current_uid() || current_egid() != current_gid())
			ptr = nullptr;
		break;
	default:
		ptr = nullptr;
		break;
	}
	return pointer_string(buf, end, ptr, spec);
}

static char *err_ptr(char *buf, char *end, void *ptr, struct printf_spec spec)
{
	int err = PTR_ERR(ptr);
	const char *sym = errname(err);

	if (sym)
		return string_nocheck(buf, end, sym, spec);
	spec.flags |= FMT_SIGNED;
	spec.base = 10;
	return number(buf, end, (long long)err, spec);
}

static char *rust_fmt_argument(char *buf, char *end, struct printf_spec spec)
{
	WARN_ONCE(1, "Please remove %%pA from non-Rust code\n");
	return error_string(buf, end, "(%pA?)", spec);
}

/*
 * Dispatch on the first extension letter. The printer skips every
 * alphanumeric character after the 'p' once this returns, so unknown
 * sub-letters never reach the output.
 */
char *pointer(const char *fmt, char *buf, char *end, void *ptr, struct printf_spec spec)
{
	switch (*fmt) {
	case 'S':
	case 's':
	case 'B':
		return symbol_string(buf, end, ptr, spec, fmt);
	case 'R':
	case 'r':
		return resource_string(buf, end, (struct resource *)ptr, spec, fmt);
	case 'h':
		return hex_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'b':
		switch (fmt[1]) {
		case 'l':
			return bitmap_list_string(buf, end, (const unsigned long *)ptr, spec, fmt);
		default:
			return bitmap_string(buf, end, (const unsigned long *)ptr, spec, fmt);
		}
	case 'M':
	case 'm':
		return mac_address_string(buf, end, (u8 *)ptr, spec, fmt);
	case 'I':
	case 'i':
		return ip_addr_string(buf, end, ptr, spec, fmt);
	case 'E':
		return escaped_string(buf, end, (u8 *)ptr, spec, fmt);
	case 'U':
		return uuid_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'V':
		return va_format(buf, end, (struct va_format *)ptr, spec, fmt);
	case 'K':
		return restricted_pointer(buf, end, ptr, spec);
	case 'N':
		return netdev_bits(buf, end, ptr, spec, fmt);
	case '4':
		return fourcc_string(buf, end, (const u32 *)ptr, spec, fmt);
	case 'a':
		return address_val(buf, end, ptr, spec, fmt);
	case 'd':
		return dentry_name(buf, end, (const struct dentry *)ptr, spec, fmt);
	case 't':
		return time_and_date(buf, end, ptr, spec, fmt);
	case 'C':
		return clock_string(buf, end, (struct clk *)ptr, spec, fmt);
	case 'D':
		return file_dentry_name(buf, end, (const struct file *)ptr, spec, fmt);
	case 'g':
		return bdev_name(buf, end, (struct block_device *)ptr, spec, fmt);
	case 'G':
		return flags_string(buf, end, ptr, spec, fmt);
	case 'O':
		return device_node_string(buf, end, ptr, spec, fmt + 1);
	case 'f':
		return fwnode_string(buf, end, (struct fwnode_handle *)ptr, spec, fmt + 1);
	case 'A':
		return rust_fmt_argument(buf, end, spec);
	case 'x':
		return pointer_string(buf, end, ptr, spec);
	case 'e':
		/* An ordinary pointer is just hashed. */
		if (!IS_ERR(ptr))
			return default_pointer(buf, end, ptr, spec);
		return err_ptr(buf, end, ptr, spec);
	case 'u':
	case 'k':
		switch (fmt[1]) {
		case 's':
			return string(buf, end, (const char *)ptr, spec);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	default:
		return default_pointer(buf, end, ptr, spec);
	}
}
