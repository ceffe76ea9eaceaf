/*
 * The deferred printer: the packed layout, the word count as the exact
 * need, and bstr_printf reproducing vsnprintf for the same format.
 */
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

namespace {

/* Pack with bprintf into exactly the words it asks for, then print back. */
#define EXPECT_BIN_MATCHES(fmt, ...)                                                       \
	do {                                                                               \
		char want[256], got[256];                                                  \
		int wn = vatok_snprintf(want, sizeof(want), fmt, __VA_ARGS__);            \
		int words = bprintf(nullptr, 0, fmt, __VA_ARGS__);                         \
		std::vector<u32> bin(words + 1, 0xdeadbeef);                               \
		EXPECT_EQ(bprintf(bin.data(), words, fmt, __VA_ARGS__), words) << fmt;     \
		EXPECT_EQ(bin[words], 0xdeadbeefu) << "wrote past the buffer: " << fmt;    \
		int gn = bstr_printf(got, sizeof(got), fmt, bin.data());                   \
		EXPECT_EQ(gn, wn) << fmt;                                                  \
		EXPECT_STREQ(got, want) << fmt;                                            \
	} while (0)

TEST(BinPrintf, MatchesPrinterForFormatTable)
{
	static const unsigned long bits[] = { 0xf0f0f0f0f0ULL };
	static const u8 mac[6] = { 0, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e };

	EXPECT_BIN_MATCHES("%s-%llx-%hhx", "str", 0x123456789abcdefULL, 0x1ff);
	EXPECT_BIN_MATCHES("%c%llx", 'q', 0xfedcba9876543210ULL);
	EXPECT_BIN_MATCHES("%d %u %i %x %X %o", -5, 7u, 42, 0xabcu, 0xabcu, 8u);
	EXPECT_BIN_MATCHES("%hd|%hu|%hhd|%hhu", -2, 65537, 255, 257);
	EXPECT_BIN_MATCHES("%ld %lu %lld %zd %zu %td", -1L, ~0UL, -(1LL << 62), (ssize_t)-3, (size_t)9,
			   (ptrdiff_t)-11);
	EXPECT_BIN_MATCHES("%*d|%-*d|%.*d", 6, 42, 5, 7, 4, 3);
	EXPECT_BIN_MATCHES("[%10s][%-6s][%.2s]", "right", "left", "cut");
	EXPECT_BIN_MATCHES("%s %s", (const char *)nullptr, "after");
	EXPECT_BIN_MATCHES("%c%c%c%s%hd", 'a', 'b', 'c', "x", 300);
	EXPECT_BIN_MATCHES("100%% %d", 1);
	EXPECT_BIN_MATCHES("%pM %s", mac, "tail");
	EXPECT_BIN_MATCHES("%*pb|%d", 40, bits, 9);
	EXPECT_BIN_MATCHES("%px %d", (void *)0x1234, 5);
	EXPECT_BIN_MATCHES("%pe", (void *)-22L);
}

TEST(BinPrintf, PackingLayout)
{
	u32 bin[8];

	memset(bin, 0xff, sizeof(bin));
	/* The character at byte 0, the 64-bit value 4-aligned: 3 words. */
	EXPECT_EQ(bprintf(bin, 8, "%c%llx", 'z', 0x1122334455667788ULL), 3);
	EXPECT_EQ(bin[0] & 0xff, (u32)'z');
	EXPECT_EQ(bin[1], 0x55667788u);
	EXPECT_EQ(bin[2], 0x11223344u);

	/* Short values are 2-aligned, byte values unaligned. */
	memset(bin, 0, sizeof(bin));
	EXPECT_EQ(bprintf(bin, 8, "%hhx%hx%hhx", 0x11, 0x2233, 0x44), 2);
	EXPECT_EQ(bin[0], 0x22330011u);
	EXPECT_EQ(bin[1] & 0xff, 0x44u);

	/* A string with its NUL. */
	memset(bin, 0xff, sizeof(bin));
	EXPECT_EQ(bprintf(bin, 8, "%s%d", "abcdefg", 5), 3);
	EXPECT_STREQ((const char *)bin, "abcdefg");
	EXPECT_EQ(bin[2], 5u);
}

TEST(BinPrintf, SmallBuffersAreNeverOverrun)
{
	static const u8 mac[6] = { 1, 2, 3, 4, 5, 6 };
	u32 guard[4];

	/* Size 0: the count of words needed and nothing written. */
	memset(guard, 0xa5, sizeof(guard));
	EXPECT_EQ(bprintf(guard, 0, "%s %llx %pM", "abc", 1ULL, mac), 8);
	for (u32 w : guard)
		EXPECT_EQ(w, 0xa5a5a5a5u);

	/* One word: a rendered extension is cut and terminated inside it. */
	memset(guard, 0xa5, sizeof(guard));
	EXPECT_EQ(bprintf(guard, 1, "%pM", mac), 5);
	EXPECT_EQ(((const char *)guard)[3], '\0');
	EXPECT_EQ(guard[1], 0xa5a5a5a5u);

	/* An exactly sized buffer holds a string ending at its last byte. */
	memset(guard, 0xa5, sizeof(guard));
	EXPECT_EQ(bprintf(guard, 1, "%s", "abc"), 1);
	EXPECT_STREQ((const char *)guard, "abc");
}

TEST(BinPrintf, InvalidConversionStopsBoth)
{
	u32 bin[8];
	char out[32];

	vatok_host::reset_warnings();
	EXPECT_EQ(bprintf(bin, 8, "%d %n %d", 1, (int *)nullptr, 2), 1);
	EXPECT_EQ(bstr_printf(out, sizeof(out), "%d %n %d", bin), 2);
	EXPECT_STREQ(out, "1 ");
}

TEST(BinPrintf, TruncatesLikeVsnprintf)
{
	static const u8 mac[6] = { 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	u32 bin[16];
	char out[8];

	bprintf(bin, 16, "%s|%pM|%d", "hello", mac, 12345);
	memset(out, 'X', sizeof(out));
	EXPECT_EQ(bstr_printf(out, 5, "%s|%pM|%d", bin), 29);
	EXPECT_STREQ(out, "hell");
	EXPECT_EQ(out[5], 'X');
	/* The rendered text is skipped in full even when nothing of it fits. */
	EXPECT_EQ(bstr_printf(out, 0, "%s|%pM|%d", bin), 29);
	vatok_host::reset_warnings();
	EXPECT_EQ(bstr_printf(out, (size_t)INT_MAX + 1, "%d", bin), 0);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

} // namespace
