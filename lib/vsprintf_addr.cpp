/*
 * Pointer extensions for addresses, names and times: MAC and IP addresses,
 * UUIDs, device feature words, four-character codes, physical addresses,
 * dates and times, flag words, clock and firmware-node names. Each builds
 * its text in a local buffer sized for its longest form, then prints it
 * with the conversion's precision and width unless said otherwise.
 */
#include <vatok/ctype.h>
#include <vatok/kernel.h>
#include <vatok/rtc.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uuid.h>

#include "vsprintf.h"
#include "vsprintf_services.h"

namespace {

/* Socket address layouts of the user ABI. */
struct sockaddr_in_v {
	u16 sin_family;
	__be16 sin_port;
	u8 sin_addr[4];
	u8 pad[8];
};

struct sockaddr_in6_v {
	u16 sin6_family;
	__be16 sin6_port;
	__be32 sin6_flowinfo;
	u8 sin6_addr[16];
	u32 sin6_scope_id;
};

constexpr u16 AF_INET_V = 2;
constexpr u16 AF_INET6_V = 10;

inline u16 be16_to_host(__be16 v)
{
	return __builtin_bswap16(v);
}

inline u32 be32_to_host(__be32 v)
{
	return __builtin_bswap32(v);
}

/*
 * Appends a separator and a number in plain decimal to a socket-address
 * text. The conversion's width and precision belong to the whole text, as
 * for any other string; given to the numbers they would ask for more digits
 * than the local text holds and cut the port, flow or scope away.
 */
char *sa_number(char *p, char sep, unsigned long long num)
{
	*p++ = sep;
	char digits[24];
	char *d = number(digits, digits + sizeof(digits) - 1, num, default_dec_spec);
	size_t n = d - digits;

	memcpy(p, digits, n);
	return p + n;
}

} // namespace

char *mac_address_string(char *buf, char *end, u8 *addr, struct printf_spec spec, const char *fmt)
{
	char mac_addr[sizeof("xx:xx:xx:xx:xx:xx")];
	char *p = mac_addr;
	int i;
	char separator;
	bool reversed = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (fmt[1]) {
	case 'F':
		separator = '-';
		break;
	case 'R':
		reversed = true;
		fallthrough;
	default:
		separator = ':';
		break;
	}

	for (i = 0; i < 6; i++) {
		p = hex_byte_pack(p, reversed ? addr[5 - i] : addr[i]);
		if (fmt[0] == 'M' && i != 5)
			*p++ = separator;
	}
	*p = '\0';
	return string_nocheck(buf, end, mac_addr, spec);
}

/* fmt is "I4" or "i4" and an optional byte-order letter: h/l host order, else network order. */
static char *ip4_string(char *p, const u8 *addr, const char *fmt)
{
	bool leading_zeros = (fmt[0] == 'i');
	int index, step;

	switch (fmt[2]) {
	case 'h':
	case 'l':
		index = 3;
		step = -1;
		break;
	default:
		index = 0;
		step = 1;
		break;
	}
	for (int i = 0; i < 4; i++) {
		char temp[4] __aligned(2);
		int digits = put_dec(temp, addr[index]) - temp;

		if (leading_zeros) {
			if (digits < 3)
				*p++ = '0';
			if (digits < 2)
				*p++ = '0';
		}
		while (digits--)
			*p++ = temp[digits];
		if (i < 3)
			*p++ = '.';
		index += step;
	}
	*p = '\0';
	return p;
}

static inline u16 ip6_group(const u8 *addr, int i)
{
	return (u16)(addr[2 * i] << 8 | addr[2 * i + 1]);
}

/* The longest run of zero groups (the first of equal runs) becomes "::"; a single one never does. */
static char *ip6_compressed_string(char *p, const u8 *addr)
{
	int i, j, range;
	unsigned char zerolength[8] = {};
	int longest = 1;
	int colonpos = -1;
	bool needcolon = false;
	bool v4mapped = true;
	bool use_ipv4;

	for (i = 0; i < 10; i++)
		if (addr[i])
			v4mapped = false;
	v4mapped = v4mapped && addr[10] == 0xff && addr[11] == 0xff;
	use_ipv4 = v4mapped || ((addr[8] | 0x02) == 0x02 && addr[9] == 0 && addr[10] == 0x5e && addr[11] == 0xfe);

	range = use_ipv4 ? 6 : 8;

	for (i = 0; i < range; i++) {
		for (j = i; j < range; j++) {
			if (ip6_group(addr, j) != 0)
				break;
			zerolength[i]++;
		}
	}
	for (i = 0; i < range; i++) {
		if (zerolength[i] > longest) {
			longest = zerolength[i];
			colonpos = i;
		}
	}
	if (longest == 1)
		colonpos = -1;

	for (i = 0; i < range; i++) {
		if (i == colonpos) {
			if (needcolon || i == 0)
				*p++ = ':';
			*p++ = ':';
			needcolon = false;
			i += longest - 1;
			continue;
		}
		if (needcolon) {
			*p++ = ':';
			needcolon = false;
		}
		u16 word = ip6_group(addr, i);
		u8 hi = word >> 8, lo = word;

		if (hi) {
			if (hi > 0x0f)
				p = hex_byte_pack(p, hi);
			else
				*p++ = hex_asc_lo(hi);
			p = hex_byte_pack(p, lo);
		} else if (lo > 0x0f) {
			p = hex_byte_pack(p, lo);
		} else {
			*p++ = hex_asc_lo(lo);
		}
		needcolon = true;
	}

	if (use_ipv4) {
		if (needcolon)
			*p++ = ':';
		p = ip4_string(p, &addr[12], "I4");
	}
	*p = '\0';
	return p;
}

static char *ip6_string(char *p, const u8 *addr, const char *fmt)
{
	for (int i = 0; i < 8; i++) {
		p = hex_byte_pack(p, *addr++);
		p = hex_byte_pack(p, *addr++);
		if (fmt[0] == 'I' && i != 7)
			*p++ = ':';
	}
	*p = '\0';
	return p;
}

static char *ip6_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip6_addr[sizeof("xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255")];

	if (fmt[0] == 'I' && fmt[2] == 'c')
		ip6_compressed_string(ip6_addr, addr);
	else
		ip6_string(ip6_addr, addr, fmt);
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char ip4_addr[sizeof("255.255.255.255")];

	ip4_string(ip4_addr, addr, fmt);
	return string_nocheck(buf, end, ip4_addr, spec);
}

static char *ip6_addr_string_sa(char *buf, char *end, const struct sockaddr_in6_v *sa, struct printf_spec spec,
				const char *fmt)
{
	bool have_p = false, have_s = false, have_f = false, have_c = false;
	char ip6_addr[sizeof("[xxxx:xxxx:xxxx:xxxx:xxxx:xxxx:255.255.255.255]") + sizeof(":12345") +
		      sizeof("/123456789") + sizeof("%1234567890")];
	char *p = ip6_addr;
	const u8 *addr = sa->sin6_addr;
	char fmt6[2] = {fmt[0], '6'};
	u8 off = 0;

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'f':
			have_f = true;
			break;
		case 's':
			have_s = true;
			break;
		case 'c':
			have_c = true;
			break;
		}
	}

	if (have_p || have_s || have_f) {
		*p = '[';
		off = 1;
	}
	if (fmt6[0] == 'I' && have_c)
		p = ip6_compressed_string(ip6_addr + off, addr);
	else
		p = ip6_string(ip6_addr + off, addr, fmt6);
	if (have_p || have_s || have_f)
		*p++ = ']';
	if (have_p)
		p = sa_number(p, ':', be16_to_host(sa->sin6_port));
	if (have_f)
		p = sa_number(p, '/', be32_to_host(sa->sin6_flowinfo) & 0x0fffffff);
	if (have_s)
		p = sa_number(p, '%', sa->sin6_scope_id);
	*p = '\0';
	return string_nocheck(buf, end, ip6_addr, spec);
}

static char *ip4_addr_string_sa(char *buf, char *end, const struct sockaddr_in_v *sa, struct printf_spec spec,
				const char *fmt)
{
	bool have_p = false;
	char *p, ip4_addr[sizeof("255.255.255.255") + sizeof(":12345")];
	char fmt4[3] = {fmt[0], '4', 0};

	fmt++;
	while (isalpha(*++fmt)) {
		switch (*fmt) {
		case 'p':
			have_p = true;
			break;
		case 'h':
		case 'l':
		case 'n':
		case 'b':
			fmt4[2] = *fmt;
			break;
		}
	}

	p = ip4_string(ip4_addr, sa->sin_addr, fmt4);
	if (have_p)
		p = sa_number(p, ':', be16_to_host(sa->sin_port));
	*p = '\0';
	return string_nocheck(buf, end, ip4_addr, spec);
}

char *ip_addr_string(char *buf, char *end, const void *ptr, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, ptr, spec))
		return buf;

	switch (fmt[1]) {
	case '6':
		return ip6_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case '4':
		return ip4_addr_string(buf, end, (const u8 *)ptr, spec, fmt);
	case 'S': {
		u16 family;

		__builtin_memcpy(&family, ptr, sizeof(family));
		switch (family) {
		case AF_INET_V:
			return ip4_addr_string_sa(buf, end, (const struct sockaddr_in_v *)ptr, spec, fmt);
		case AF_INET6_V:
			return ip6_addr_string_sa(buf, end, (const struct sockaddr_in6_v *)ptr, spec, fmt);
		default:
			return error_string(buf, end, "(einval)", spec);
		}
	}
	}
	return error_string(buf, end, fmt[0] == 'i' ? "(%pi?)" : "(%pI?)", spec);
}

char *uuid_string(char *buf, char *end, const u8 *addr, struct printf_spec spec, const char *fmt)
{
	char uuid[UUID_STRING_LEN + 1];
	char *p = uuid;
	const u8 *index = uuid_index;
	bool uc = false;

	if (check_pointer(&buf, end, addr, spec))
		return buf;

	switch (*(++fmt)) {
	case 'L':
		uc = true;
		fallthrough;
	case 'l':
		index = guid_index;
		break;
	case 'B':
		uc = true;
		break;
	}

	for (int i = 0; i < 16; i++) {
		if (uc)
			p = hex_byte_pack_upper(p, addr[index[i]]);
		else
			p = hex_byte_pack(p, addr[index[i]]);
		switch (i) {
		case 3:
		case 5:
		case 7:
		case 9:
			*p++ = '-';
			break;
		}
	}
	*p = 0;
	return string_nocheck(buf, end, uuid, spec);
}

char *netdev_bits(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	switch (fmt[1]) {
	case 'F':
		__builtin_memcpy(&num, addr, sizeof(num));
		return special_hex_number(buf, end, num, sizeof(num));
	default:
		return error_string(buf, end, "(%pN?)", spec);
	}
}

char *fourcc_string(char *buf, char *end, const u32 *fourcc, struct printf_spec spec, const char *fmt)
{
	char output[sizeof("0123 little-endian (0x01234567)")];
	char *p = output;
	u32 orig, val;

	if (fmt[1] != 'c' || fmt[2] != 'c')
		return error_string(buf, end, "(%p4?)", spec);
	if (check_pointer(&buf, end, fourcc, spec))
		return buf;

	__builtin_memcpy(&orig, fourcc, sizeof(orig));
	val = orig & ~(1U << 31);

	for (unsigned int i = 0; i < sizeof(u32); i++) {
		unsigned char c = val >> (i * 8);

		*p++ = isascii(c) && isprint(c) ? c : '.';
	}
	*p++ = ' ';
	strcpy(p, orig & (1U << 31) ? "big-endian" : "little-endian");
	p += strlen(p);
	*p++ = ' ';
	*p++ = '(';
	p = special_hex_number(p, output + sizeof(output) - 2, orig, sizeof(u32));
	*p++ = ')';
	*p = '\0';
	return string(buf, end, output, spec);
}

char *address_val(char *buf, char *end, const void *addr, struct printf_spec spec, const char *fmt)
{
	u64 num;

	if (check_pointer(&buf, end, addr, spec))
		return buf;
	/* Physical ('p') and DMA ('d') addresses are both 64 bits wide here. */
	__builtin_memcpy(&num, addr, sizeof(num));
	return special_hex_number(buf, end, num, sizeof(num));
}

static char *put_char(char *buf, char *end, char c)
{
	if (buf < end)
		*buf = c;
	return buf + 1;
}

static char *date_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	int year = tm->tm_year + (r ? 0 : 1900);
	int mon = tm->tm_mon + (r ? 0 : 1);

	buf = number(buf, end, year, default_dec04_spec);
	buf = put_char(buf, end, '-');
	buf = number(buf, end, mon, default_dec02_spec);
	buf = put_char(buf, end, '-');
	return number(buf, end, tm->tm_mday, default_dec02_spec);
}

static char *time_str(char *buf, char *end, const struct rtc_time *tm, bool r)
{
	buf = number(buf, end, tm->tm_hour, default_dec02_spec);
	buf = put_char(buf, end, ':');
	buf = number(buf, end, tm->tm_min, default_dec02_spec);
	buf = put_char(buf, end, ':');
	return number(buf, end, tm->tm_sec, default_dec02_spec);
}

static char *rtc_str(char *buf, char *end, const struct rtc_time *tm, struct printf_spec spec, const char *fmt)
{
	bool have_t = true, have_d = true;
	bool raw = false, iso8601_separator = true;
	bool found = true;
	int count = 2;

	if (check_pointer(&buf, end, tm, spec))
		return buf;

	switch (fmt[count]) {
	case 'd':
		have_t = false;
		count++;
		break;
	case 't':
		have_d = false;
		count++;
		break;
	}
	do {
		switch (fmt[count++]) {
		case 'r':
			raw = true;
			break;
		case 's':
			iso8601_separator = false;
			break;
		default:
			found = false;
			break;
		}
	} while (found);

	if (have_d)
		buf = date_str(buf, end, tm, raw);
	if (have_d && have_t)
		buf = put_char(buf, end, iso8601_separator ? 'T' : ' ');
	if (have_t)
		buf = time_str(buf, end, tm, raw);
	return buf;
}

static char *time64_str(char *buf, char *end, const time64_t *time, struct printf_spec spec, const char *fmt)
{
	struct rtc_time rtc_time;
	struct tm tm;

	if (check_pointer(&buf, end, time, spec))
		return buf;
	if (!time64_to_tm)
		return error_string(buf, end, "(%pt?)", spec);

	time64_to_tm(*time, 0, &tm);
	rtc_time.tm_sec = tm.tm_sec;
	rtc_time.tm_min = tm.tm_min;
	rtc_time.tm_hour = tm.tm_hour;
	rtc_time.tm_mday = tm.tm_mday;
	rtc_time.tm_mon = tm.tm_mon;
	rtc_time.tm_year = tm.tm_year;
	rtc_time.tm_wday = tm.tm_wday;
	rtc_time.tm_yday = tm.tm_yday;
	rtc_time.tm_isdst = 0;
	return rtc_str(buf, end, &rtc_time, spec, fmt);
}

char *time_and_date(char *buf, char *end, void *ptr, struct printf_spec spec, const char *fmt)
{
	switch (fmt[1]) {
	case 'R':
		return rtc_str(buf, end, (const struct rtc_time *)ptr, spec, fmt);
	case 'T':
		return time64_str(buf, end, (const time64_t *)ptr, spec, fmt);
	default:
		return error_string(buf, end, "(%pt?)", spec);
	}
}

char *clock_string(char *buf, char *end, struct clk *clk, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, clk, spec))
		return buf;
	return string(buf, end, __clk_get_name ? __clk_get_name(clk) : nullptr, spec);
}

/* Earlier table entries win; an entry is printed only when all its bits are set. */
static char *format_flags(char *buf, char *end, unsigned long flags, const struct trace_print_flags *names)
{
	for (; flags && names && names->name; names++) {
		unsigned long mask = names->mask;

		if ((flags & mask) != mask)
			continue;
		buf = string(buf, end, names->name, default_str_spec);
		flags &= ~mask;
		if (flags)
			buf = put_char(buf, end, '|');
	}
	if (flags)
		buf = number(buf, end, flags, default_flag_spec);
	return buf;
}

struct page_flags_fields {
	int width;
	int shift;
	int mask;
	const struct printf_spec *spec;
	const char *name;
};

/* Rows of width 0 are not present in this configuration. */
static const struct page_flags_fields pff[] = {
	{0, 0, 0, &default_dec_spec, "section"},
	{10, 54, 0x3ff, &default_dec_spec, "node"},
	{2, 52, 0x3, &default_dec_spec, "zone"},
	{0, 0, 0, &default_flag_spec, "lastcpupid"},
	{0, 0, 0, &default_flag_spec, "kasantag"},
};

#define PAGEFLAGS_MASK 0x1ffffffUL

static char *format_page_flags(char *buf, char *end, unsigned long flags)
{
	unsigned long main_flags = flags & PAGEFLAGS_MASK;
	bool append = false;

	buf = number(buf, end, flags, default_flag_spec);
	buf = put_char(buf, end, '(');
	if (main_flags) {
		buf = format_flags(buf, end, main_flags, pageflag_names);
		append = true;
	}
	for (size_t i = 0; i < ARRAY_SIZE(pff); i++) {
		if (!pff[i].width)
			continue;
		if (append)
			buf = put_char(buf, end, '|');
		buf = string(buf, end, pff[i].name, default_str_spec);
		buf = put_char(buf, end, '=');
		buf = number(buf, end, (flags >> pff[i].shift) & pff[i].mask, *pff[i].spec);
		append = true;
	}
	return put_char(buf, end, ')');
}

char *flags_string(char *buf, char *end, void *flags_ptr, struct printf_spec spec, const char *fmt)
{
	unsigned long flags;
	const struct trace_print_flags *names;

	if (check_pointer(&buf, end, flags_ptr, spec))
		return buf;

	switch (fmt[1]) {
	case 'p':
		return format_page_flags(buf, end, *(unsigned long *)flags_ptr);
	case 'v':
		flags = *(unsigned long *)flags_ptr;
		names = vmaflag_names;
		break;
	case 'g':
		flags = *(gfp_t *)flags_ptr;
		names = gfpflag_names;
		break;
	default:
		return error_string(buf, end, "(%pG?)", spec);
	}
	return format_flags(buf, end, flags, names);
}

/* Device trees are not part of this system. fmt is the letter after 'O'. */
char *device_node_string(char *buf, char *end, void *dn, struct printf_spec spec, const char *fmt)
{
	if (*fmt == 'F')
		return error_string(buf, end, "(%pOF?)", spec);
	return error_string(buf, end, "(%pO?)", spec);
}

/* The full path: every ancestor's prefix and name from the root down to the node. */
static char *fwnode_full_name_string(struct fwnode_handle *fwnode, char *buf, char *end)
{
	for (int depth = fwnode_count_parents(fwnode); depth >= 0; depth--) {
		struct fwnode_handle *node = fwnode_get_nth_parent(fwnode, depth);

		buf = string(buf, end, fwnode_get_name_prefix(node), default_str_spec);
		buf = string(buf, end, fwnode_get_name(node), default_str_spec);
		fwnode_handle_put(node);
	}
	return buf;
}

/* fmt is the letter after 'f'. */
char *fwnode_string(char *buf, char *end, struct fwnode_handle *fwnode, struct printf_spec spec,
		    const char *fmt)
{
	struct printf_spec str_spec = spec;
	char *buf_start = buf;

	str_spec.field_width = -1;

	if (*fmt != 'w')
		return error_string(buf, end, "(%pf?)", spec);
	if (check_pointer(&buf, end, fwnode, spec))
		return buf;
	if (!fwnode_get_name || !fwnode_get_name_prefix || !fwnode_count_parents || !fwnode_get_nth_parent ||
	    !fwnode_handle_put)
		return string(buf, end, nullptr, spec);

	fmt++;
	switch (*fmt) {
	case 'P':
		buf = string(buf, end, fwnode_get_name(fwnode), str_spec);
		break;
	case 'f':
	default:
		buf = fwnode_full_name_string(fwnode, buf, end);
		break;
	}
	return widen_string(buf, buf - buf_start, end, spec);
}

/*
 * Directory entries, open files and block devices are records of the file
 * and block layers, which this image does not have yet: after the pointer
 * check these print "(einval)".
 */
char *dentry_name(char *buf, char *end, const struct dentry *d, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, d, spec))
		return buf;
	return error_string(buf, end, "(einval)", spec);
}

char *file_dentry_name(char *buf, char *end, const struct file *f, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, f, spec))
		return buf;
	return error_string(buf, end, "(einval)", spec);
}

char *bdev_name(char *buf, char *end, struct block_device *bdev, struct printf_spec spec, const char *fmt)
{
	if (check_pointer(&buf, end, bdev, spec))
		return buf;
	return error_string(buf, end, "(einval)", spec);
}
