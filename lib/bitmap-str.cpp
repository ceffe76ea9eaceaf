/*
 * The two text forms of a bitmap, in both directions: the list form
 * ("0-3,8,10-15:2/4") and the hexadecimal mask form ("ff,00000001", 32-bit
 * chunks, most significant first). Every parser of a CPU list or mask and
 * the printer's bitmap conversions go through here, so the grammar is the
 * same everywhere.
 */
#include <vatok/bitmap.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/fs.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

/* Separators: commas and white space, but not the newline that ends the text. */
bool is_sep(char c)
{
	switch ((unsigned char)c) {
	case ',':
	case '\t':
	case '\v':
	case '\f':
	case '\r':
	case ' ':
	case 0xa0:
		return true;
	default:
		return false;
	}
}

bool end_of_str(char c)
{
	return c == '\0' || c == '\n';
}

bool is_sep_or_end(char c)
{
	return is_sep(c) || end_of_str(c);
}

/* One region of the list form: bits start..end, the first off of every group_len. */
struct region {
	u64 start;
	u64 off;
	u64 group_len;
	u64 end;
	u64 nbits;
};

/*
 * A number: the letter N for the last bit, else unsigned decimal that must
 * fit in 32 bits. Returns the text after it, or an error pointer.
 */
const char *get_number(const char *str, u64 *num, u64 nbits)
{
	unsigned long long n;
	unsigned int len;

	if (*str == 'N') {
		*num = nbits - 1;
		return str + 1;
	}
	len = _parse_integer(str, 10, &n);
	if (!len)
		return (const char *)ERR_PTR(-EINVAL);
	if ((len & KSTRTOX_OVERFLOW) || n != (u32)n)
		return (const char *)ERR_PTR(-EOVERFLOW);
	*num = n;
	return str + len;
}

int check_region(const region *r)
{
	if (r->start > r->end || r->group_len == 0 || r->off > r->group_len)
		return -EINVAL;
	if (r->end >= r->nbits)
		return -ERANGE;
	return 0;
}

void set_region(const region *r, unsigned long *bitmap)
{
	for (u64 start = r->start; start <= r->end; start += r->group_len)
		bitmap_set(bitmap, (unsigned int)start,
			   (unsigned int)min(r->end - start + 1, r->off));
}

const char *parse_region(const char *str, region *r)
{
	if (strncasecmp(str, "all", 3) == 0) {
		r->start = 0;
		r->end = r->nbits - 1;
		str += 3;
	} else {
		str = get_number(str, &r->start, r->nbits);
		if (IS_ERR(str))
			return str;
		if (is_sep_or_end(*str)) {
			r->end = r->start;
			goto no_stride;
		}
		if (*str != '-')
			return (const char *)ERR_PTR(-EINVAL);
		str = get_number(str + 1, &r->end, r->nbits);
		if (IS_ERR(str))
			return str;
	}

	if (is_sep_or_end(*str))
		goto no_stride;
	if (*str != ':')
		return (const char *)ERR_PTR(-EINVAL);
	str = get_number(str + 1, &r->off, r->nbits);
	if (IS_ERR(str))
		return str;
	if (*str != '/')
		return (const char *)ERR_PTR(-EINVAL);
	return get_number(str + 1, &r->group_len, r->nbits);

no_stride:
	r->off = r->end + 1;
	r->group_len = r->end + 1;
	return str;
}

bool is_hex(char c)
{
	return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

unsigned int hex_value(char c)
{
	return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

/* Store v as 32-bit element k of the bitmap. */
void set_u32(unsigned long *maskp, unsigned int k, u32 v)
{
	unsigned long *w = &maskp[k / 2];

	if (k % 2)
		*w = (*w & 0xffffffffUL) | ((unsigned long)v << 32);
	else
		*w = (*w & ~0xffffffffUL) | v;
}

} // namespace

int bitmap_parselist(const char *buf, unsigned long *maskp, int nmaskbits)
{
	region r;

	r.nbits = (u64)(unsigned int)nmaskbits;
	bitmap_zero(maskp, (unsigned int)nmaskbits);

	for (;;) {
		while (is_sep(*buf))
			buf++;
		if (end_of_str(*buf))
			return 0;

		buf = parse_region(buf, &r);
		if (IS_ERR(buf))
			return (int)PTR_ERR(buf);

		int ret = check_region(&r);
		if (ret)
			return ret;
		set_region(&r, maskp);
	}
}

int bitmap_parse(const char *start, unsigned int buflen, unsigned long *maskp, int nmaskbits)
{
	/* The text ends before the first newline (or NUL) within buflen characters. */
	const char *end = strnchrnul(start, buflen, '\n') - 1;
	unsigned int chunks = BITS_TO_U32((unsigned int)nmaskbits);
	unsigned int k = 0;

	for (;;) {
		while (end >= start && is_sep(*end))
			end--;
		if (end < start)
			break;
		if (k == chunks)
			return -EOVERFLOW;

		/* One chunk of up to eight digits, read right to left. */
		u32 v = 0;
		for (unsigned int shift = 0;; shift += 4) {
			char c = *end--;

			if (!is_hex(c))
				return -EINVAL;
			v |= hex_value(c) << shift;
			if (end < start || is_sep(*end))
				break;
			if (shift + 4 == 32) {
				if (is_hex(*end--))
					return -EOVERFLOW;
				break;
			}
		}
		set_u32(maskp, k++, v);
	}

	unsigned int u = 32 * k;
	if (u < (unsigned int)nmaskbits) {
		bitmap_clear(maskp, u, (unsigned int)nmaskbits - u);
		return 0;
	}
	if (find_next_bit(maskp, u, (unsigned int)nmaskbits) != u)
		return -EOVERFLOW;
	return 0;
}

/*
 * The output forms are the printer's "%*pb" and "%*pbl" conversions; a
 * negative length prints as an empty bitmap.
 */
int bitmap_scnprintf_mask(char *buf, size_t size, const unsigned long *maskp, int nmaskbits)
{
	return scnprintf(buf, size, "%*pb", max(nmaskbits, 0), maskp);
}

int bitmap_scnprintf_list(char *buf, size_t size, const unsigned long *maskp, int nmaskbits)
{
	return scnprintf(buf, size, "%*pbl", max(nmaskbits, 0), maskp);
}

/*
 * Print into a buffer that runs to the end of its 4096-byte page, as sysfs
 * show routines are given. Returns the characters stored.
 */
int bitmap_print_to_pagebuf(bool list, char *buf, const unsigned long *maskp, int nmaskbits)
{
	size_t len = 4096 - ((unsigned long)buf & 4095);

	return scnprintf(buf, len, list ? "%*pbl\n" : "%*pb\n", max(nmaskbits, 0), maskp);
}

/*
 * Piecewise read of the whole text, for binary attributes that may exceed
 * a page: the text (with its newline and terminating NUL) is built in a
 * fresh allocation and count bytes from off are copied out. May sleep.
 */
int bitmap_print_to_buf(bool list, char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			size_t count)
{
	char *data = kasprintf(GFP_KERNEL, list ? "%*pbl\n" : "%*pb\n", max(nmaskbits, 0), maskp);
	loff_t pos = off;
	ssize_t size;

	if (!data)
		return -ENOMEM;
	size = memory_read_from_buffer(buf, count, &pos, data, strlen(data) + 1);
	kfree(data);
	return (int)size;
}

int bitmap_print_bitmask_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
				size_t count)
{
	return bitmap_print_to_buf(false, buf, maskp, nmaskbits, off, count);
}

int bitmap_print_list_to_buf(char *buf, const unsigned long *maskp, int nmaskbits, loff_t off,
			     size_t count)
{
	return bitmap_print_to_buf(true, buf, maskp, nmaskbits, off, count);
}

int bitmap_parselist_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
			  int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);
	int ret;

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	ret = bitmap_parselist(buf, maskp, nmaskbits);
	kfree(buf);
	return ret;
}

int bitmap_parse_user(const char __user *ubuf, unsigned int ulen, unsigned long *maskp,
		      int nmaskbits)
{
	char *buf = (char *)memdup_user_nul(ubuf, ulen);
	int ret;

	if (IS_ERR(buf))
		return (int)PTR_ERR(buf);
	ret = bitmap_parse(buf, UINT_MAX, maskp, nmaskbits);
	kfree(buf);
	return ret;
}
