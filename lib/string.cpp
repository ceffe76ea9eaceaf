/*
 * The kernel's own string and memory routines: bounded copies with defined
 * truncation results, comparisons and searches, and the small in-place
 * helpers built on them. memcpy, memmove and memset are the architecture's
 * (arch/x86/lib); everything else that C code expects of a string library
 * lives here.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#include <vatok/word_at_a_time.h>

int strncasecmp(const char *s1, const char *s2, size_t len)
{
	unsigned char c1, c2;

	if (!len)
		return 0;
	do {
		c1 = *s1++;
		c2 = *s2++;
		if (!c1 || !c2)
			break;
		if (c1 == c2)
			continue;
		c1 = tolower(c1);
		c2 = tolower(c2);
		if (c1 != c2)
			break;
	} while (--len);
	return (int)c1 - (int)c2;
}

int strcasecmp(const char *s1, const char *s2)
{
	int c1, c2;

	do {
		c1 = tolower(*s1++);
		c2 = tolower(*s2++);
	} while (c1 == c2 && c1 != 0);
	return c1 - c2;
}

char *strcpy(char *dest, const char *src)
{
	char *tmp = dest;

	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *stpcpy(char *__restrict__ dest, const char *__restrict__ src)
{
	while ((*dest++ = *src++) != '\0')
		;
	return --dest;
}

char *strncpy(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	while (count) {
		if ((*tmp = *src) != 0)
			src++;
		tmp++;
		count--;
	}
	return dest;
}

size_t strlcpy(char *dest, const char *src, size_t size)
{
	size_t ret = strlen(src);

	if (size) {
		size_t len = (ret >= size) ? size - 1 : ret;

		__builtin_memcpy(dest, src, len);
		dest[len] = '\0';
	}
	return ret;
}

/*
 * Copy a C string into a sized buffer, a word at a time while the source
 * may be read in whole words. An unaligned source is read in words only up
 * to the end of its page: the next page may be unmapped although the
 * string ends before it. Bytes after the terminator within its word are
 * zeroed, so a destination used as an opaque key holds no stale bytes.
 */
ssize_t strscpy(char *dest, const char *src, size_t count)
{
	size_t max = count;
	long res = 0;

	if (count == 0 || WARN_ON_ONCE(count > INT_MAX))
		return -E2BIG;

	if ((unsigned long)src & (sizeof(unsigned long) - 1)) {
		size_t limit = PAGE_SIZE_WAT - ((unsigned long)src & (PAGE_SIZE_WAT - 1));

		if (limit < max)
			max = limit;
	}

	while (max >= sizeof(unsigned long)) {
		unsigned long c = read_word_at_a_time(src + res);
		unsigned long data;

		if (has_zero(c, &data)) {
			data = prep_zero_mask(c, data);
			data = create_zero_mask(data);
			store_unaligned_word(dest + res, c & zero_bytemask(data));
			return res + find_zero(data);
		}
		store_unaligned_word(dest + res, c);
		res += sizeof(unsigned long);
		count -= sizeof(unsigned long);
		max -= sizeof(unsigned long);
	}

	while (count) {
		char c = src[res];

		dest[res] = c;
		if (!c)
			return res;
		res++;
		count--;
	}

	/* Hit the end of the buffer without a NUL: terminate what was copied. */
	if (res)
		dest[res - 1] = '\0';
	return -E2BIG;
}

ssize_t strscpy_pad(char *dest, const char *src, size_t count)
{
	ssize_t written = strscpy(dest, src, count);

	if (written < 0 || (size_t)written == count - 1)
		return written;
	__builtin_memset(dest + written + 1, 0, count - written - 1);
	return written;
}

char *strcat(char *dest, const char *src)
{
	char *tmp = dest;

	while (*dest)
		dest++;
	while ((*dest++ = *src++) != '\0')
		;
	return tmp;
}

char *strncat(char *dest, const char *src, size_t count)
{
	char *tmp = dest;

	if (count) {
		while (*dest)
			dest++;
		while ((*dest++ = *src++) != 0) {
			if (--count == 0) {
				*dest = '\0';
				break;
			}
		}
	}
	return tmp;
}

size_t strlcat(char *dest, const char *src, size_t count)
{
	size_t dsize = strlen(dest);
	size_t len = strlen(src);
	size_t res = dsize + len;

	/* A destination that already fills the buffer means memory is corrupt. */
	BUG_ON(dsize >= count);

	dest += dsize;
	count -= dsize;
	if (len >= count)
		len = count - 1;
	__builtin_memcpy(dest, src, len);
	dest[len] = 0;
	return res;
}

int strcmp(const char *cs, const char *ct)
{
	unsigned char c1, c2;

	while (1) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
	}
	return 0;
}

int strncmp(const char *cs, const char *ct, size_t count)
{
	unsigned char c1, c2;

	while (count) {
		c1 = *cs++;
		c2 = *ct++;
		if (c1 != c2)
			return c1 < c2 ? -1 : 1;
		if (!c1)
			break;
		count--;
	}
	return 0;
}

char *strchr(const char *s, int c)
{
	for (; *s != (char)c; ++s)
		if (*s == '\0')
			return nullptr;
	return (char *)s;
}

char *strchrnul(const char *s, int c)
{
	while (*s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strnchrnul(const char *s, size_t count, int c)
{
	while (count-- && *s && *s != (char)c)
		s++;
	return (char *)s;
}

char *strrchr(const char *s, int c)
{
	const char *last = nullptr;

	do {
		if (*s == (char)c)
			last = s;
	} while (*s++);
	return (char *)last;
}

char *strnchr(const char *s, size_t count, int c)
{
	while (count--) {
		if (*s == (char)c)
			return (char *)s;
		if (*s++ == '\0')
			break;
	}
	return nullptr;
}

size_t strlen(const char *s)
{
	const char *sc;

	for (sc = s; *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strnlen(const char *s, size_t count)
{
	const char *sc;

	for (sc = s; count-- && *sc != '\0'; ++sc)
		;
	return sc - s;
}

size_t strspn(const char *s, const char *accept)
{
	const char *p;

	for (p = s; *p != '\0'; ++p) {
		if (!strchr(accept, *p))
			break;
	}
	return p - s;
}

size_t strcspn(const char *s, const char *reject)
{
	const char *p;

	for (p = s; *p != '\0'; ++p) {
		if (strchr(reject, *p))
			break;
	}
	return p - s;
}

char *strpbrk(const char *cs, const char *ct)
{
	const char *sc;

	for (sc = cs; *sc != '\0'; ++sc) {
		if (strchr(ct, *sc))
			return (char *)sc;
	}
	return nullptr;
}

char *strsep(char **s, const char *ct)
{
	char *sbegin = *s;
	char *end;

	if (sbegin == nullptr)
		return nullptr;
	end = strpbrk(sbegin, ct);
	if (end)
		*end++ = '\0';
	*s = end;
	return sbegin;
}

/* Compares a word at a time while the areas are equal, then bytewise. */
int memcmp(const void *cs, const void *ct, size_t count)
{
	const unsigned char *su1 = (const unsigned char *)cs, *su2 = (const unsigned char *)ct;
	int res = 0;

	while (count >= sizeof(unsigned long)) {
		unsigned long a, b;

		__builtin_memcpy(&a, su1, sizeof(a));
		__builtin_memcpy(&b, su2, sizeof(b));
		if (a != b)
			break;
		su1 += sizeof(unsigned long);
		su2 += sizeof(unsigned long);
		count -= sizeof(unsigned long);
	}
	for (; count > 0; ++su1, ++su2, count--)
		if ((res = *su1 - *su2) != 0)
			break;
	return res;
}

int bcmp(const void *a, const void *b, size_t len)
{
	return memcmp(a, b, len);
}

void *memscan(void *addr, int c, size_t size)
{
	unsigned char *p = (unsigned char *)addr;

	while (size) {
		if (*p == (unsigned char)c)
			return (void *)p;
		p++;
		size--;
	}
	return (void *)p;
}

char *strstr(const char *s1, const char *s2)
{
	size_t l1, l2;

	l2 = strlen(s2);
	if (!l2)
		return (char *)s1;
	l1 = strlen(s1);
	while (l1 >= l2) {
		l1--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}

char *strnstr(const char *s1, const char *s2, size_t len)
{
	size_t l2;

	l2 = strlen(s2);
	if (!l2)
		return (char *)s1;
	while (len >= l2) {
		len--;
		if (!memcmp(s1, s2, l2))
			return (char *)s1;
		s1++;
	}
	return nullptr;
}

void *memchr(const void *s, int c, size_t n)
{
	const unsigned char *p = (const unsigned char *)s;

	while (n-- != 0) {
		if ((unsigned char)c == *p++)
			return (void *)(p - 1);
	}
	return nullptr;
}

static void *check_bytes8(const u8 *start, u8 value, unsigned int bytes)
{
	while (bytes) {
		if (*start != value)
			return (void *)start;
		start++;
		bytes--;
	}
	return nullptr;
}

/*
 * Finds the first byte that is not c. Short areas are checked bytewise;
 * longer ones are aligned to 8 bytes and compared a word at a time
 * against c repeated, so that large all-equal areas cost little.
 */
void *memchr_inv(const void *start, int c, size_t bytes)
{
	u8 value = c;
	u64 value64;
	unsigned int words, prefix;

	if (bytes <= 16)
		return check_bytes8((const u8 *)start, value, bytes);

	value64 = value;
	value64 |= value64 << 8;
	value64 |= value64 << 16;
	value64 |= value64 << 32;

	prefix = (unsigned long)start % 8;
	if (prefix) {
		u8 *r;

		prefix = 8 - prefix;
		r = (u8 *)check_bytes8((const u8 *)start, value, prefix);
		if (r)
			return r;
		start = (const u8 *)start + prefix;
		bytes -= prefix;
	}

	words = bytes / 8;
	while (words) {
		if (*(const u64 *)start != value64)
			return check_bytes8((const u8 *)start, value, 8);
		start = (const u8 *)start + 8;
		words--;
	}
	return check_bytes8((const u8 *)start, value, bytes % 8);
}

char *skip_spaces(const char *str)
{
	while (isspace(*str))
		++str;
	return (char *)str;
}

char *strim(char *s)
{
	size_t size;
	char *end;

	size = strlen(s);
	if (!size)
		return s;
	end = s + size - 1;
	while (end >= s && isspace(*end))
		end--;
	*(end + 1) = '\0';
	return skip_spaces(s);
}

char *strreplace(char *s, char old, char repl)
{
	for (; *s; ++s)
		if (*s == old)
			*s = repl;
	return s;
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad)
{
	if (dest_len > count) {
		__builtin_memcpy(dest, src, count);
		__builtin_memset((char *)dest + count, pad, dest_len - count);
	} else {
		__builtin_memcpy(dest, src, dest_len);
	}
}

/* Equality for text written to attribute files: one trailing newline either side is ignored. */
bool sysfs_streq(const char *s1, const char *s2)
{
	while (*s1 && *s1 == *s2) {
		s1++;
		s2++;
	}
	if (*s1 == *s2)
		return true;
	if (!*s1 && *s2 == '\n' && !s2[1])
		return true;
	if (*s1 == '\n' && !s1[1] && !*s2)
		return true;
	return false;
}

int match_string(const char *const *array, size_t n, const char *string)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];

		if (!item)
			break;
		if (!strcmp(item, string))
			return (int)index;
	}
	return -EINVAL;
}

int __sysfs_match_string(const char *const *array, size_t n, const char *str)
{
	for (size_t index = 0; index < n; index++) {
		const char *item = array[index];

		if (!item)
			break;
		if (sysfs_streq(item, str))
			return (int)index;
	}
	return -EINVAL;
}

void fortify_panic(const char *name)
{
	pr_emerg("detected buffer overflow in %s\n", name);
	BUG();
}

void __read_overflow2_field(size_t avail, size_t wanted)
{
}

void __write_overflow_field(size_t avail, size_t wanted)
{
}
