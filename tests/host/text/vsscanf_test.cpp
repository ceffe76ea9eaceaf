/*
 * The formatted scanner: the kernel's own rules (widths required for scan
 * sets, skipped fields, '%n', the sign in a one-character field), round
 * trips through the printer, and agreement with the C library wherever
 * the two languages agree.
 */
#include <vatok/sprintf.h>
#include <vatok/string.h>

#undef sscanf

/* Malformed formats are test data here. */
#pragma clang diagnostic ignored "-Wformat"

namespace {

TEST(Vsscanf, KernelRules)
{
	int i = -7, n = -7;
	char s[16], a[8], b[8];

	EXPECT_EQ(vatok_sscanf("12abc", "%d%s", &i, s), 2);
	EXPECT_EQ(i, 12);
	EXPECT_STREQ(s, "abc");

	i = -7;
	EXPECT_EQ(vatok_sscanf("-", "%1d", &i), 0);
	EXPECT_EQ(i, -7) << "nothing is stored for a failed conversion";

	EXPECT_EQ(vatok_sscanf("0x1f", "%i", &i), 1);
	EXPECT_EQ(i, 31);

	EXPECT_EQ(vatok_sscanf("ab:cd", "%2[^:]:%2[^:]", a, b), 2);
	EXPECT_STREQ(a, "ab");
	EXPECT_STREQ(b, "cd");

	memcpy(s, "zz", 3);
	EXPECT_EQ(vatok_sscanf("7", "%[0-9]", s), 0) << "a scan set needs a width";
	EXPECT_STREQ(s, "zz");

	EXPECT_EQ(vatok_sscanf("ab cd", "%*s %n", &n), 0);
	EXPECT_EQ(n, 3);

	n = -7;
	EXPECT_EQ(vatok_sscanf("a b", "a%*s%n", &n), 0);
	EXPECT_EQ(n, 1) << "a skipped field does not skip leading white space";
}

TEST(Vsscanf, ScanSets)
{
	char s[16];

	/* Members are literal: no ranges, so '-' is just a character. */
	EXPECT_EQ(vatok_sscanf("0-9x", "%8[0-9]", s), 1);
	EXPECT_STREQ(s, "0-9");
	/* Width limits the copy. */
	EXPECT_EQ(vatok_sscanf("aaaaaa", "%3[a]", s), 1);
	EXPECT_STREQ(s, "aaa");
	/* First character outside the set ends scanning. */
	EXPECT_EQ(vatok_sscanf("xa", "%3[a]", s), 0);
	/* Empty set and missing ']' end scanning. */
	EXPECT_EQ(vatok_sscanf("a", "%3[]", s), 0);
	EXPECT_EQ(vatok_sscanf("a", "%3[a", s), 0);
	/* A negated set stops at the end of the input. */
	EXPECT_EQ(vatok_sscanf("abc", "%10[^:]", s), 1);
	EXPECT_STREQ(s, "abc");
	/* A skipped scan set is not supported. */
	EXPECT_EQ(vatok_sscanf("abc", "%*[a]"), 0);
}

TEST(Vsscanf, StopsAndCounts)
{
	int a = 0, b = 0;
	char c[4] = "xyz";

	/* Literal mismatch stops; the first value stays assigned. */
	EXPECT_EQ(vatok_sscanf("1,2", "%d;%d", &a, &b), 1);
	/* Input ends before a conversion. */
	EXPECT_EQ(vatok_sscanf("1", "%d %d", &a, &b), 1);
	/* Unknown conversion and '%t' qualifier end scanning. */
	EXPECT_EQ(vatok_sscanf("1", "%q", &a), 0);
	EXPECT_EQ(vatok_sscanf("1", "%td", &a), 0);
	/* A zero width, or one that wraps negative in 16 bits, ends scanning. */
	EXPECT_EQ(vatok_sscanf("1", "%0d", &a), 0);
	EXPECT_EQ(vatok_sscanf("1", "%99999999999d", &a), 0);
	/* '%%' must match a '%'. */
	EXPECT_EQ(vatok_sscanf("5%6", "%d%%%d", &a, &b), 2);
	EXPECT_EQ(b, 6);
	EXPECT_EQ(vatok_sscanf("5x6", "%d%%%d", &a, &b), 1);
	/* '%c' writes no NUL and stops at the end of the input. */
	EXPECT_EQ(vatok_sscanf("ab", "%3c", c), 1);
	EXPECT_EQ(c[0], 'a');
	EXPECT_EQ(c[1], 'b');
	EXPECT_EQ(c[2], 'z');
	/* A first character that is no digit of the base ends scanning. */
	EXPECT_EQ(vatok_sscanf("8", "%o", &a), 0);
	EXPECT_EQ(vatok_sscanf("g", "%x", &a), 0);
	EXPECT_EQ(vatok_sscanf("-5", "%u", &a), 0);
	/* Only '-' may precede the digits (the C library also takes '+'). */
	EXPECT_EQ(vatok_sscanf("+5", "%d", &a), 0);
}

TEST(Vsscanf, WidthsLimitDigitsAndPrefix)
{
	int a = -1, b = -1;
	unsigned int x = 1;

	EXPECT_EQ(vatok_sscanf("12345", "%2d%3d", &a, &b), 2);
	EXPECT_EQ(a, 12);
	EXPECT_EQ(b, 345);
	/* The sign takes one character of the width. */
	EXPECT_EQ(vatok_sscanf("-123", "%3d%d", &a, &b), 2);
	EXPECT_EQ(a, -12);
	EXPECT_EQ(b, 3);
	/* A width covering only the prefix converts nothing: the value is 0. */
	EXPECT_EQ(vatok_sscanf("0x1f", "%2x", &x), 1);
	EXPECT_EQ(x, 0u);
	EXPECT_EQ(vatok_sscanf("0x1f", "%3x", &x), 1);
	EXPECT_EQ(x, 1u);
	/* Overflow wraps silently into the narrow type. */
	unsigned char hh = 0;
	EXPECT_EQ(vatok_sscanf("257", "%hhu", &hh), 1);
	EXPECT_EQ(hh, 1);
}

/* Print with the kernel's printer, scan back with its scanner. */
TEST(Vsscanf, RoundTripsThroughPrinter)
{
	char buf[64];
	long long vals[] = { 0, 1, -1, 42, -42, 2147483647LL, -2147483648LL, 0x7fffffffffffffffLL,
			     (long long)0x8000000000000000ULL, 1234567890123LL };

	for (long long v : vals) {
		long long ll = ~v;
		unsigned long long ull = ~(unsigned long long)v;
		int i = ~(int)v;
		unsigned int u = ~(unsigned int)v;
		long l = ~(long)v;
		short h = ~(short)v;
		signed char hh = ~(signed char)v;
		size_t z = ~(size_t)v;

		vatok_snprintf(buf, sizeof(buf), "%lld", v);
		EXPECT_EQ(vatok_sscanf(buf, "%lld", &ll), 1);
		EXPECT_EQ(ll, v) << buf;

		vatok_snprintf(buf, sizeof(buf), "%#llx", (unsigned long long)v);
		EXPECT_EQ(vatok_sscanf(buf, "%llx", &ull), 1);
		EXPECT_EQ(ull, (unsigned long long)v) << buf;

		vatok_snprintf(buf, sizeof(buf), "%#llo", (unsigned long long)v);
		EXPECT_EQ(vatok_sscanf(buf, "%lli", &ll), 1);
		EXPECT_EQ(ll, v) << buf;

		vatok_snprintf(buf, sizeof(buf), "%d %u %ld", (int)v, (unsigned int)v, (long)v);
		EXPECT_EQ(vatok_sscanf(buf, "%d %u %ld", &i, &u, &l), 3);
		EXPECT_EQ(i, (int)v) << buf;
		EXPECT_EQ(u, (unsigned int)v) << buf;
		EXPECT_EQ(l, (long)v) << buf;

		vatok_snprintf(buf, sizeof(buf), "%hd:%hhd:%zu", (short)v, (signed char)v, (size_t)v);
		EXPECT_EQ(vatok_sscanf(buf, "%hd:%hhd:%zu", &h, &hh, &z), 3);
		EXPECT_EQ(h, (short)v) << buf;
		EXPECT_EQ(hh, (signed char)v) << buf;
		EXPECT_EQ(z, (size_t)v) << buf;

		vatok_snprintf(buf, sizeof(buf), "%#x", (unsigned int)v);
		EXPECT_EQ(vatok_sscanf(buf, "%i", &i), 1);
		EXPECT_EQ(i, (int)v) << buf;
	}
}

/* Where the languages agree, the C library gives the same counts and values. */
TEST(Vsscanf, AgreesWithCLibrary)
{
	struct row {
		const char *in, *fmt;
	} rows[] = {
		{ "12 34", "%d %d" },	  { "  -7,0x1F", "%d,%x" }, { "017 9", "%i %i" },
		{ "0x10 010", "%i %i" },  { "ff FF", "%x %X" },	    { "abc def", "%s %s" },
		{ "abc:def", "%3s:%s" },  { "12abc", "%d%s" },	    { "1 2", "%d%d" },
		{ "x=5 y=6", "x=%d y=%d" }, { "5 ", "%d %d" },
		{ "777", "%o" },	  { "123456", "%2d%2d" },   { "1\t\n 2", "%d %d" },
		{ "a:b", "%c:%c" },	  { "", "%d" },		    { "x", "y%d" },
	};

	for (const auto &r : rows) {
		int k1 = 0, k2 = 0, c1 = 0, c2 = 0;
		char ks1[16] = {}, ks2[16] = {}, cs1[16] = {}, cs2[16] = {};
		int kn, cn;

		if (strchr(r.fmt, 's')) {
			kn = vatok_sscanf(r.in, r.fmt, ks1, ks2);
			cn = ::sscanf(r.in, r.fmt, cs1, cs2);
			EXPECT_STREQ(ks1, cs1) << r.in << " / " << r.fmt;
			EXPECT_STREQ(ks2, cs2) << r.in << " / " << r.fmt;
		} else if (strchr(r.fmt, 'c')) {
			kn = vatok_sscanf(r.in, r.fmt, ks1, ks2);
			cn = ::sscanf(r.in, r.fmt, cs1, cs2);
			EXPECT_EQ(ks1[0], cs1[0]) << r.in;
			EXPECT_EQ(ks2[0], cs2[0]) << r.in;
		} else {
			kn = vatok_sscanf(r.in, r.fmt, &k1, &k2);
			cn = ::sscanf(r.in, r.fmt, &c1, &c2);
			EXPECT_EQ(k1, c1) << r.in << " / " << r.fmt;
			EXPECT_EQ(k2, c2) << r.in << " / " << r.fmt;
		}
		/* The C library reports an empty input as end of input (-1). */
		if (cn == EOF)
			cn = 0;
		EXPECT_EQ(kn, cn) << r.in << " / " << r.fmt;
	}
}

} // namespace
