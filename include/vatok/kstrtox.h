/*
 * Number parsers. The strict kstrto family takes a whole string holding
 * one number (one trailing newline allowed), stores only on success and
 * returns 0, -EINVAL or -ERANGE; the lenient simple_strto family converts
 * a leading number and reports where it stopped.
 */
#ifndef _VATOK_KSTRTOX_H
#define _VATOK_KSTRTOX_H

#include <vatok/compiler.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

/* Set in the digit reader's result when the value overflowed 64 bits. */
#define KSTRTOX_OVERFLOW (1U << 31)
#define PARSE_OVERFLOW_BIT KSTRTOX_OVERFLOW

const char *_parse_integer_fixup_radix(const char *s, unsigned int *base);
unsigned int _parse_integer_limit(const char *s, unsigned int base, unsigned long long *res,
				  size_t max_chars);
unsigned int _parse_integer(const char *s, unsigned int base, unsigned long long *res);

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);
/* The scanner's reader: at most max_chars characters. */
unsigned long long simple_strntoull(const char *startp, char **endp, unsigned int base, size_t max_chars);

__must_check int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
__must_check int kstrtoll(const char *s, unsigned int base, long long *res);
__must_check int _kstrtoul(const char *s, unsigned int base, unsigned long *res);
__must_check int _kstrtol(const char *s, unsigned int base, long *res);
__must_check int kstrtouint(const char *s, unsigned int base, unsigned int *res);
__must_check int kstrtoint(const char *s, unsigned int base, int *res);
__must_check int kstrtou16(const char *s, unsigned int base, u16 *res);
__must_check int kstrtos16(const char *s, unsigned int base, s16 *res);
__must_check int kstrtou8(const char *s, unsigned int base, u8 *res);
__must_check int kstrtos8(const char *s, unsigned int base, s8 *res);
__must_check int kstrtobool(const char *s, bool *res);

static inline __must_check int kstrtoul(const char *s, unsigned int base, unsigned long *res)
{
	return _kstrtoul(s, base, res);
}

static inline __must_check int kstrtol(const char *s, unsigned int base, long *res)
{
	return _kstrtol(s, base, res);
}

static inline __must_check int kstrtou64(const char *s, unsigned int base, u64 *res)
{
	return kstrtoull(s, base, res);
}

static inline __must_check int kstrtos64(const char *s, unsigned int base, s64 *res)
{
	return kstrtoll(s, base, res);
}

static inline __must_check int kstrtou32(const char *s, unsigned int base, u32 *res)
{
	return kstrtouint(s, base, res);
}

static inline __must_check int kstrtos32(const char *s, unsigned int base, s32 *res)
{
	return kstrtoint(s, base, res);
}

__must_check int kstrtoull_from_user(const char __user *s, size_t count, unsigned int base,
				     unsigned long long *res);
__must_check int kstrtoll_from_user(const char __user *s, size_t count, unsigned int base, long long *res);
__must_check int kstrtoul_from_user(const char __user *s, size_t count, unsigned int base,
				    unsigned long *res);
__must_check int kstrtol_from_user(const char __user *s, size_t count, unsigned int base, long *res);
__must_check int kstrtouint_from_user(const char __user *s, size_t count, unsigned int base,
				      unsigned int *res);
__must_check int kstrtoint_from_user(const char __user *s, size_t count, unsigned int base, int *res);
__must_check int kstrtou16_from_user(const char __user *s, size_t count, unsigned int base, u16 *res);
__must_check int kstrtos16_from_user(const char __user *s, size_t count, unsigned int base, s16 *res);
__must_check int kstrtou8_from_user(const char __user *s, size_t count, unsigned int base, u8 *res);
__must_check int kstrtos8_from_user(const char __user *s, size_t count, unsigned int base, s8 *res);
__must_check int kstrtobool_from_user(const char __user *s, size_t count, bool *res);

#endif /* _VATOK_KSTRTOX_H */
