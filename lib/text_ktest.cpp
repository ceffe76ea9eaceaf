/*
 * The scanner, the deferred printer, glob matching and base64 in the
 * running kernel: variadic argument passing under the kernel's own
 * compiler flags and calling convention.
 */
#include <vatok/base64.h>
#include <vatok/glob.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

namespace {

void scanner_case(struct ktest *test)
{
	int i = 0, n = -1;
	long long ll = 0;
	unsigned char hh = 0;
	char s[8], a[4], b[4];

	KTEST_EXPECT_EQ(test, sscanf("12abc", "%d%s", &i, s), 2);
	KTEST_EXPECT_EQ(test, i, 12);
	KTEST_EXPECT_STREQ(test, s, "abc");
	KTEST_EXPECT_EQ(test, sscanf("0x1f", "%i", &i), 1);
	KTEST_EXPECT_EQ(test, i, 31);
	KTEST_EXPECT_EQ(test, sscanf("-9223372036854775808 0x1ff", "%lld %hhx", &ll, &hh), 2);
	KTEST_EXPECT_TRUE(test, ll == (long long)0x8000000000000000ULL);
	KTEST_EXPECT_EQ(test, (int)hh, 0xff);
	KTEST_EXPECT_EQ(test, sscanf("ab:cd", "%2[^:]:%2[^:]", a, b), 2);
	KTEST_EXPECT_STREQ(test, b, "cd");
	KTEST_EXPECT_EQ(test, sscanf("ab cd", "%*s %n", &n), 0);
	KTEST_EXPECT_EQ(test, n, 3);
}

void bin_printf_case(struct ktest *test)
{
	u32 bin[16];
	char want[64], got[64];
	int words;

	words = bprintf(bin, ARRAY_SIZE(bin), "%s-%llx-%hhx|%5c|%*d", "str", 0x123456789abcdefULL, 0x1ff, 'q', -4, 7);
	KTEST_EXPECT_EQ(test, words, 6);
	snprintf(want, sizeof(want), "%s-%llx-%hhx|%5c|%*d", "str", 0x123456789abcdefULL, 0x1ff, 'q', -4, 7);
	KTEST_EXPECT_EQ(test, bstr_printf(got, sizeof(got), "%s-%llx-%hhx|%5c|%*d", bin), (int)strlen(want));
	KTEST_EXPECT_STREQ(test, got, want);
	KTEST_EXPECT_EQ(test, bprintf(bin, 0, "%c%llx", 'a', 1ULL), 3);
}

void parsers_case(struct ktest *test)
{
	u8 dec[8];
	char enc[8];

	KTEST_EXPECT_TRUE(test, glob_match("*.c", "dir/file.c"));
	KTEST_EXPECT_TRUE(test, glob_match("[!a-c]x", "dx"));
	KTEST_EXPECT_FALSE(test, glob_match("a*bc", "abcbd"));

	KTEST_EXPECT_EQ(test, base64_encode((const u8 *)"fo", 2, enc), 4);
	KTEST_EXPECT_EQ(test, memcmp(enc, "Zm8=", 4), 0);
	KTEST_EXPECT_EQ(test, base64_decode("Zh==", 4, dec), -1);
}

const struct ktest_case text_cases[] = {
	KTEST_CASE(scanner_case),
	KTEST_CASE(bin_printf_case),
	KTEST_CASE(parsers_case),
	{},
};

} // namespace

KTEST_SUITE(text_lib, text_cases);
