/*
 * The number parsers: the strict kstrto family against a plain reference
 * reader (result, overflow and error agree for every width and base), the
 * lenient simple_strto family (the end pointer stays inside the text), and
 * the _from_user forms reading text that ends at an unmapped page.
 */
#include <vatok/errno.h>
#include <vatok/kstrtox.h>
#include <vatok_host/uaccess.h>

#include "fuzz_common.h"

namespace {

bool is_hex(char c)
{
	return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}

/* What kstrtoull should say, worked out in 128 bits. */
int reference_strtoull(const char *s, unsigned int base, unsigned long long *res)
{
	if (*s == '+')
		s++;
	if (base == 0)
		base = s[0] != '0' ? 10 : ((s[1] == 'x' || s[1] == 'X') && is_hex(s[2])) ? 16 : 8;
	if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
		s += 2;
	unsigned __int128 v = 0;
	bool overflow = false;
	int digits = 0;
	for (;; s++, digits++) {
		unsigned d;
		if (*s >= '0' && *s <= '9')
			d = *s - '0';
		else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'f')
			d = (*s | 0x20) - 'a' + 10;
		else
			break;
		if (d >= base)
			break;
		v = v * base + d;
		if (v > ULLONG_MAX) {
			overflow = true;
			v &= ULLONG_MAX;
		}
	}
	if (overflow)
		return -ERANGE;
	if (!digits)
		return -EINVAL;
	if (*s == '\n')
		s++;
	if (*s)
		return -EINVAL;
	*res = (unsigned long long)v;
	return 0;
}

/* Signed result from the unsigned reference: -ERANGE outside [lo, hi]. */
int reference_signed(const char *s, unsigned int base, long long lo, long long hi, long long *res)
{
	bool neg = *s == '-';
	unsigned long long u;
	if (neg && s[1] == '+')
		return -EINVAL; /* "-+1" is not a number */
	int ret = reference_strtoull(s + neg, base, &u);
	if (ret)
		return ret;
	__int128 v = neg ? -(__int128)u : (__int128)u;
	if (v < lo || v > hi)
		return -ERANGE;
	*res = (long long)v;
	return 0;
}

template <typename T, typename F>
void check_unsigned(F fn, const char *s, unsigned int base, unsigned long long max)
{
	unsigned long long ref = 0;
	int want = reference_strtoull(s, base, &ref);
	if (want == 0 && ref > max)
		want = -ERANGE;
	T got = (T)0x5a;
	int ret = fn(s, base, &got);
	FUZZ_CHECK(ret == want, "unsigned status");
	if (ret == 0)
		FUZZ_CHECK((unsigned long long)got == ref, "unsigned value");
	else
		FUZZ_CHECK(got == (T)0x5a, "result written on failure");
}

template <typename T, typename F>
void check_signed(F fn, const char *s, unsigned int base, long long lo, long long hi)
{
	long long ref = 0;
	int want = reference_signed(s, base, lo, hi, &ref);
	T got = (T)0x5a;
	int ret = fn(s, base, &got);
	FUZZ_CHECK(ret == want, "signed status");
	if (ret == 0)
		FUZZ_CHECK((long long)got == ref, "signed value");
	else
		FUZZ_CHECK(got == (T)0x5a, "result written on failure");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	static const unsigned int bases[] = { 0, 10, 16, 8, 2, 3, 7, 12 };
	unsigned int base = bases[fdp.ConsumeIntegral<uint8_t>() % 8];
	size_t max_chars = fdp.ConsumeIntegral<uint8_t>();
	std::string text = fdp.ConsumeRemainingBytesAsString();
	fuzz::cstring s(text);

	check_unsigned<unsigned long long>(kstrtoull, s.get(), base, ULLONG_MAX);
	check_unsigned<unsigned long>(kstrtoul, s.get(), base, ULONG_MAX);
	check_unsigned<unsigned int>(kstrtouint, s.get(), base, UINT_MAX);
	check_unsigned<u16>(kstrtou16, s.get(), base, 0xffff);
	check_unsigned<u8>(kstrtou8, s.get(), base, 0xff);
	check_signed<long long>(kstrtoll, s.get(), base, LLONG_MIN, LLONG_MAX);
	check_signed<long>(kstrtol, s.get(), base, LONG_MIN, LONG_MAX);
	check_signed<int>(kstrtoint, s.get(), base, INT_MIN, INT_MAX);
	check_signed<s16>(kstrtos16, s.get(), base, -32768, 32767);
	check_signed<s8>(kstrtos8, s.get(), base, -128, 127);
	bool b;
	(void)kstrtobool(s.get(), &b);

	/* The lenient readers never move past the terminator. */
	char *end = nullptr;
	(void)simple_strtoull(s.get(), &end, base);
	FUZZ_CHECK(end >= s.get() && end <= s.get() + s.size());
	(void)simple_strtoll(s.get(), &end, base);
	FUZZ_CHECK(end >= s.get() && end <= s.get() + s.size());
	(void)simple_strntoull(s.get(), &end, base, max_chars);
	FUZZ_CHECK(end >= s.get() && end <= s.get() + std::min(s.size(), max_chars));

	/* User text without a terminator, right before an unmapped page. */
	vatok_host::user_pages up;
	size_t n = std::min<size_t>(text.size(), 4000);
	const char *u = up.place_at_end(text.data(), n);
	unsigned long long ull;
	int ret = kstrtoull_from_user(u, n, base, &ull);
	FUZZ_CHECK(ret == 0 || ret == -EINVAL || ret == -ERANGE);
	int iv;
	if (n + 1 <= 33) /* the one byte more lies in the unmapped page */
		FUZZ_CHECK(kstrtoint_from_user(u, n + 1, base, &iv) == -EFAULT);
	(void)kstrtobool_from_user(u, n, &b);
	return 0;
}
