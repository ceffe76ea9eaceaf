/*
 * Option pattern tables. A pattern is literal text with up to three
 * conversions (%s, %d, %u, %o, %x, an optional width for %s, %% for a
 * percent sign); a row matches only when the whole option word is used
 * up. The readers convert the substrings a match produced; each works on
 * a NUL-terminated copy because the substring lies inside the caller's
 * text.
 */
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/limits.h>
#include <vatok/parser.h>
#include <vatok/slab.h>
#include <vatok/string.h>

namespace {

/*
 * The end of the number at s, or s itself when no digit follows the sign
 * and base prefix: a lone '-' or '0x' is not a number.
 */
char *number_end(char *s, unsigned int base, bool sign, unsigned long long *val, bool *overflow)
{
	char *p = s;
	const char *digits;
	unsigned long long res;
	unsigned int rv;

	if (sign && *p == '-')
		p++;
	digits = _parse_integer_fixup_radix(p, &base);
	rv = _parse_integer_limit(digits, base, &res, INT_MAX);
	if (!(rv & ~KSTRTOX_OVERFLOW))
		return s;
	if (val)
		*val = res;
	if (overflow)
		*overflow = rv & KSTRTOX_OVERFLOW;
	return (char *)digits + (rv & ~KSTRTOX_OVERFLOW);
}

bool match_one(char *s, const char *p, substring_t args[])
{
	const char *meta;
	int argc = 0;

	if (!p)
		return true;

	while (1) {
		long len = -1;

		meta = strchr(p, '%');
		if (!meta)
			return strcmp(p, s) == 0;

		if (strncmp(p, s, meta - p))
			return false;

		s += meta - p;
		p = meta + 1;

		if (isdigit(*p)) {
			len = simple_strtoul(p, (char **)&p, 10);
		} else if (*p == '%') {
			if (*s++ != '%')
				return false;
			p++;
			continue;
		}

		if (argc >= MAX_OPT_ARGS)
			return false;

		args[argc].from = s;
		switch (*p++) {
		case 's': {
			size_t str_len = strlen(s);

			if (str_len == 0)
				return false;
			if (len == -1 || (size_t)len > str_len)
				len = str_len;
			args[argc].to = s + len;
			break;
		}
		case 'd':
			args[argc].to = number_end(s, 0, true, nullptr, nullptr);
			goto num;
		case 'u':
			args[argc].to = number_end(s, 0, false, nullptr, nullptr);
			goto num;
		case 'o':
			args[argc].to = number_end(s, 8, false, nullptr, nullptr);
			goto num;
		case 'x':
			args[argc].to = number_end(s, 16, false, nullptr, nullptr);
num:
			if (args[argc].to == args[argc].from)
				return false;
			break;
		default:
			return false;
		}
		s = args[argc].to;
		argc++;
	}
}

/* A signed int in the given base (0: by prefix); -ERANGE also for values beyond 64 bits. */
int match_number(substring_t *s, int *result, int base)
{
	unsigned long long val = 0;
	bool overflow = false;
	bool neg;
	char *buf;
	int ret = 0;

	buf = match_strdup(s);
	if (!buf)
		return -ENOMEM;

	neg = buf[0] == '-';
	if (number_end(buf, base, true, &val, &overflow) == buf)
		ret = -EINVAL;
	else if (overflow || val > (neg ? -(unsigned long long)INT_MIN : (unsigned long long)INT_MAX))
		ret = -ERANGE;
	else
		*result = neg ? (int)-val : (int)val;
	kfree(buf);
	return ret;
}

} // namespace

int match_token(char *s, const match_table_t table, substring_t args[])
{
	const struct match_token *p;

	for (p = table; !match_one(s, p->pattern, args); p++)
		;
	return p->token;
}

int match_int(substring_t *s, int *result)
{
	return match_number(s, result, 0);
}

int match_octal(substring_t *s, int *result)
{
	return match_number(s, result, 8);
}

int match_hex(substring_t *s, int *result)
{
	return match_number(s, result, 16);
}

int match_uint(substring_t *s, unsigned int *result)
{
	char *buf = match_strdup(s);
	int err;

	if (!buf)
		return -ENOMEM;
	err = kstrtouint(buf, 10, result);
	kfree(buf);
	return err;
}

int match_u64(substring_t *s, u64 *result)
{
	char *buf = match_strdup(s);
	unsigned long long val;
	int err;

	if (!buf)
		return -ENOMEM;
	err = kstrtoull(buf, 0, &val);
	if (!err)
		*result = val;
	kfree(buf);
	return err;
}

bool match_wildcard(const char *pattern, const char *str)
{
	const char *s = str;
	const char *p = pattern;
	bool star = false;

	while (*s) {
		switch (*p) {
		case '?':
			s++;
			p++;
			break;
		case '*':
			star = true;
			str = s;
			if (!*++p)
				return true;
			pattern = p;
			break;
		default:
			if (*s == *p) {
				s++;
				p++;
			} else {
				if (!star)
					return false;
				/* Let the last '*' absorb one more character. */
				str++;
				s = str;
				p = pattern;
			}
			break;
		}
	}

	if (*p == '*')
		++p;
	return !*p;
}

size_t match_strlcpy(char *dest, const substring_t *src, size_t size)
{
	size_t ret = src->to - src->from;

	if (size) {
		size_t len = ret >= size ? size - 1 : ret;

		memcpy(dest, src->from, len);
		dest[len] = '\0';
	}
	return ret;
}

char *match_strdup(const substring_t *s)
{
	return (char *)kmemdup_nul(s->from, s->to - s->from, GFP_KERNEL);
}
