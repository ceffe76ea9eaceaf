/*
 * The formatted printer: conversions, flags, width and precision, length
 * qualifiers, truncation and return values, refusal of '%n', and agreement
 * with the C library where the two languages agree.
 */
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

#undef vsnprintf

namespace {

/* Format through the kernel's printer (no format checking: formats are data here). */
std::string kfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	int n = vatok_vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	EXPECT_EQ((size_t)n, std::string(buf).size()) << fmt;
	return buf;
}

std::string cfmt(const char *fmt, ...)
{
	char buf[512];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	return buf;
}

int kret(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vatok_vsnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

int kscn(char *buf, size_t size, const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	int n = vscnprintf(buf, size, fmt, ap);
	va_end(ap);
	return n;
}

} // namespace

TEST(Vsprintf, IntegerTable)
{
	struct {
		const char *fmt;
		long long v;
		const char *want;
	} cases[] = {
		{"%d", 0, "0"},
		{"%d", -42, "-42"},
		{"%5d", 42, "   42"},
		{"%-5d|", 42, "42   |"},
		{"%05d", -42, "-0042"},
		{"%-05d|", 5, "5    |"},
		{"%+d", 0, "+0"},
		{"% d", 5, " 5"},
		{"%.0d", 0, "0"},
		{"%.3d", 7, "007"},
		{"%08.3x", 0x1f, "0000001f"},
		{"%#o", 0, "0"},
		{"%#o", 8, "010"},
		{"%#x", 0, "0x0"},
		{"%#X", 255, "0XFF"},
		{"%#10x", 255, "      0xff"},
		{"%#010x", 255, "0x000000ff"},
		{"%x", -1, "ffffffff"},
		{"%u", -1, "4294967295"},
		{"%hhd", 255, "-1"},
		{"%hhu", 256 + 7, "7"},
		{"%hu", 65537, "1"},
		{"%hd", 65535, "-1"},
		{"%i", 1234567890, "1234567890"},
	};
	for (auto &c : cases)
		EXPECT_EQ(kfmt(c.fmt, (int)c.v), c.want) << c.fmt;
}

TEST(Vsprintf, LongTypes)
{
	EXPECT_EQ(kfmt("%lld", LLONG_MIN), "-9223372036854775808");
	EXPECT_EQ(kfmt("%llu", ULLONG_MAX), "18446744073709551615");
	EXPECT_EQ(kfmt("%Ld", -5LL), "-5");
	EXPECT_EQ(kfmt("%zd", (ssize_t)-1), "-1");
	EXPECT_EQ(kfmt("%zu", (size_t)-1), "18446744073709551615");
	EXPECT_EQ(kfmt("%td", (ptrdiff_t)-3), "-3");
	EXPECT_EQ(kfmt("%lx", 0xdeadbeefcafeUL), "deadbeefcafe");
	EXPECT_EQ(kfmt("%llo", 01234567012345670123LL), "1234567012345670123");
	/* Every power of ten and its neighbours, against the C library. */
	unsigned long long v = 1;
	for (int i = 0; i < 20; i++, v *= 10) {
		for (unsigned long long n : {v - 1, v, v + 1})
			EXPECT_EQ(kfmt("%llu", n), cfmt("%llu", n));
	}
}

TEST(Vsprintf, MatchesCLibrary)
{
	const char *ifmts[] = {"%d",   "%i",   "%5d",   "%-5d",  "%05d",  "%+d",  "% d",   "%.3d", "%8.3d",
			       "%-8.3d", "%x", "%X",   "%#x",   "%#o",  "%o",    "%u",    "%#08x", "%+5d",
			       "%hd",  "%hhx", "%-#10X", "%+.4d", "% 06d", "%0*d"};
	int vals[] = {0, 1, -1, 7, 42, -42, 255, 65535, INT_MAX, INT_MIN, 123456};
	for (const char *f : ifmts) {
		for (int v : vals) {
			/* '#' with 0 differs on purpose: the prefix is always printed in hex. */
			if (strchr(f, '#') && v == 0)
				continue;
			if (!strcmp(f, "%0*d"))
				EXPECT_EQ(kfmt(f, 9, v), cfmt(f, 9, v)) << f << " " << v;
			else
				EXPECT_EQ(kfmt(f, v), cfmt(f, v)) << f << " " << v;
		}
	}
	const char *sfmts[] = {"%s", "%10s", "%-10s|", "%.2s", "%5.1s", "%-5.3s|"};
	for (const char *f : sfmts)
		EXPECT_EQ(kfmt(f, "hello"), cfmt(f, "hello")) << f;
	EXPECT_EQ(kfmt("%c%c", 'a', 'b'), "ab");
	EXPECT_EQ(kfmt("%5c|%-5c|", 'x', 'y'), cfmt("%5c|%-5c|", 'x', 'y'));
	EXPECT_EQ(kfmt("100%%"), "100%");
	EXPECT_EQ(kfmt("%*d|%-*d|", 4, 1, 4, 2), cfmt("%*d|%-*d|", 4, 1, 4, 2));
	EXPECT_EQ(kfmt("%.*s", 3, "abcdef"), "abc");
}

TEST(Vsprintf, WidthAndPrecisionEdges)
{
	/* A bare '.' is no precision, unlike the C library. */
	EXPECT_EQ(kfmt("%.s", "abc"), "abc");
	EXPECT_EQ(kfmt("%.0s|", "abc"), "|");
	/* A negative '*' width left-aligns; a negative '*' precision is none at all (0 here). */
	EXPECT_EQ(kfmt("%*d|", -5, 3), "3    |");
	EXPECT_EQ(kfmt("%.*d", -1, 0), "0");
	/* Flags, width and precision before '%%' are parsed and ignored. */
	EXPECT_EQ(kfmt("%-08.3%"), "%");
	EXPECT_EQ(kfmt("%ls %hs %zc", "a", "b", 'c'), "a b c");

	vatok_host::reset_warnings();
	char small[4];
	EXPECT_EQ(kret(small, sizeof(small), "%*d", 10000000, 1), 8388607);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_NE(vatok_host::take_log().find("field width 10000000 too large"), std::string::npos);
	vatok_host::reset_warnings();
	EXPECT_EQ(kret(small, sizeof(small), "%.*d", 40000, 1), 32767);
	EXPECT_STREQ(small, "000");
	EXPECT_NE(vatok_host::take_log().find("precision 40000 too large"), std::string::npos);
	/* A literal width keeps only its low 24 bits. */
	EXPECT_EQ(kfmt("%16777219d", 5), "  5");
}

TEST(Vsprintf, UnsupportedConversionStops)
{
	char buf[64];
	int n = 0;

	vatok_host::reset_warnings();
	EXPECT_EQ(kret(buf, sizeof(buf), "%d %n %d", 12, &n, 34), 3);
	EXPECT_STREQ(buf, "12 ");
	EXPECT_EQ(n, 0);
	/*
	 * The warning comes once per boot for all such formats, so it may
	 * already have come from another test of this process (the binary
	 * printer shares the decoder).
	 */
	int warned = vatok_host::warning_count();
	EXPECT_LE(warned, 1);
	if (warned)
		EXPECT_NE(vatok_host::take_log().find("Please remove unsupported %n in format string"),
			  std::string::npos);
	EXPECT_EQ(kret(buf, sizeof(buf), "ab%"), 2);
	EXPECT_STREQ(buf, "ab");
	EXPECT_EQ(kret(buf, sizeof(buf), "x%jd%d", 1, 2), 1);
	EXPECT_EQ(kret(buf, sizeof(buf), "x%LLd", 1LL), 1);
	EXPECT_EQ(vatok_host::warning_count(), warned);
}

TEST(Vsprintf, TruncationAtEverySize)
{
	const char *fmt = "%s-%08x-%-6d|%5s|%c";
	std::string full = kfmt(fmt, "alpha", 0xbeef, -12, "z", 'Q');
	ASSERT_EQ(full, "alpha-0000beef--12   |    z|Q");
	for (size_t size = 0; size <= full.size() + 3; size++) {
		std::vector<char> buf(size + 1, '#');
		int n = kret(buf.data(), size, fmt, "alpha", 0xbeef, -12, "z", 'Q');
		EXPECT_EQ(n, (int)full.size());
		if (size == 0) {
			EXPECT_EQ(buf[0], '#');
			continue;
		}
		size_t stored = std::min(size - 1, full.size());
		EXPECT_EQ(std::string(buf.data()), full.substr(0, stored)) << size;
		EXPECT_EQ(buf[size], '#') << "wrote past the buffer at size " << size;

		std::vector<char> sbuf(size + 1, '#');
		int m = kscn(sbuf.data(), size, fmt, "alpha", 0xbeef, -12, "z", 'Q');
		EXPECT_EQ(m, (int)stored);
	}
}

TEST(Vsprintf, ReturnValues)
{
	char buf[8] = "xxxxxxx";
	EXPECT_EQ(kret(buf, 0, "abc"), 3);
	EXPECT_EQ(buf[0], 'x');
	EXPECT_EQ(kret(buf, 1, "abc"), 3);
	EXPECT_STREQ(buf, "");
	EXPECT_EQ(kscn(buf, 1, "abc"), 0);
	EXPECT_EQ(kscn(buf, 0, "abc"), 0);
	EXPECT_EQ(kscn(buf, 4, "abc"), 3);
	EXPECT_EQ(kret(nullptr, 0, "%d", 12345), 5);

	vatok_host::reset_warnings();
	buf[0] = 'z';
	EXPECT_EQ(kret(buf, (size_t)INT_MAX + 1, "abc"), 0);
	EXPECT_EQ(buf[0], 'z');
	EXPECT_EQ(vatok_host::warning_count(), 1);

	EXPECT_EQ(vatok_sprintf(buf, "%d", 1234), 4);
	EXPECT_STREQ(buf, "1234");
}

TEST(Vsprintf, BadStringPointers)
{
	EXPECT_EQ(kfmt("%s", (char *)nullptr), "(null)");
	EXPECT_EQ(kfmt("%s", (char *)16), "(efault)");
	EXPECT_EQ(kfmt("%s", (char *)-22L), "(efault)");
	EXPECT_EQ(kfmt("%.3s", (char *)nullptr), "(nu");
	EXPECT_EQ(kfmt("%10s|", (char *)nullptr), "    (null)|");
	EXPECT_EQ(kfmt("%-9s|", (char *)4095), "(efault) |");
}

TEST(Vsprintf, RightAlignedStringCutAtEnd)
{
	/* The in-place move of a right-aligned field must not write past the end. */
	for (size_t size = 1; size < 12; size++) {
		std::vector<char> buf(size + 1, '#');
		int n = kret(buf.data(), size, "%8s", "abc");
		EXPECT_EQ(n, 8);
		EXPECT_EQ(std::string(buf.data()), std::string("     abc").substr(0, std::min<size_t>(size - 1, 8)));
		EXPECT_EQ(buf[size], '#');
	}
}

TEST(Vsprintf, NumToStr)
{
	char buf[16];
	EXPECT_EQ(num_to_str(buf, 3, 1234, 0), 0);
	EXPECT_EQ(num_to_str(buf, 8, 42, 5), 5);
	EXPECT_EQ(std::string(buf, 5), "   42");
	EXPECT_EQ(num_to_str(buf, 8, 7, 0), 1);
	EXPECT_EQ(buf[0], '7');
	EXPECT_EQ(num_to_str(buf, 3, 1, 4), 0);
}

TEST(Vsprintf, Kasprintf)
{
	long live_before = vatok_host::live_allocations();
	char *s = kasprintf(GFP_KERNEL, "%s=%d", "x", 12);
	ASSERT_NE(s, nullptr);
	EXPECT_STREQ(s, "x=12");
	kfree(s);

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(kasprintf(GFP_KERNEL, "%d", 1), nullptr);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(vatok_host::live_allocations(), live_before);
}

namespace {
const char *kvconst(const char *fmt, ...)
{
	va_list ap;
	va_start(ap, fmt);
	const char *s = kvasprintf_const(GFP_KERNEL, fmt, ap);
	va_end(ap);
	return s;
}
} // namespace

TEST(Vsprintf, KvasprintfConst)
{
	const char *a = kvconst("plain");
	const char *b = kvconst("%s", "arg");
	const char *c = kvconst("%s-%d", "arg", 3);
	EXPECT_STREQ(a, "plain");
	EXPECT_STREQ(b, "arg");
	EXPECT_STREQ(c, "arg-3");
	kfree_const(a);
	kfree_const(b);
	kfree_const(c);
}
