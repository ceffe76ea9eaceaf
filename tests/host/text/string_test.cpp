/* The kernel's string routines and helpers. */
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/string_helpers.h>
#include <vatok/hexdump.h>
#include <vatok/errname.h>
#include <vatok/uuid.h>
#include <vatok/cmdline.h>
#include <vatok_host/uaccess.h>
#include <vatok_host/shim.h>

TEST(String, Strscpy)
{
	char d[16];
	EXPECT_EQ(strscpy(d, "hello", 6), 5);
	EXPECT_STREQ(d, "hello");
	EXPECT_EQ(strscpy(d, "hello", 5), -E2BIG);
	EXPECT_STREQ(d, "hell");
	d[0] = 'Q';
	EXPECT_EQ(strscpy(d, "hello", 0), -E2BIG);
	EXPECT_EQ(d[0], 'Q');
	/* Bytes after the terminator within its word are zero. */
	std::fill_n(d, 16, 'X');
	EXPECT_EQ(strscpy(d, "abcdefghijk", 16), 11);
	EXPECT_EQ(std::string(d, 16), std::string("abcdefghijk\0\0\0\0\0XXXX", 16));
	/* A source ending just before an unmapped page is copied without touching it. */
	vatok_host::user_pages up;
	char *src = up.place_at_end("tail", 5);
	EXPECT_EQ(strscpy(d, src, 16), 4);
	EXPECT_STREQ(d, "tail");
	src = up.place_at_end("0123456789abc", 14);
	EXPECT_EQ(strscpy(d, src, 16), 13);

	std::fill_n(d, 16, 'X');
	EXPECT_EQ(strscpy_pad(d, "ab", 8), 2);
	EXPECT_EQ(std::string(d, 9), std::string("ab\0\0\0\0\0\0X", 9));
	EXPECT_EQ(strscpy_pad(d, "abcdefghij", 8), -E2BIG);
	EXPECT_STREQ(d, "abcdefg");

	vatok_host::reset_warnings();
	EXPECT_EQ(strscpy(d, "x", (size_t)INT_MAX + 1), -E2BIG);
	EXPECT_EQ(vatok_host::warning_count(), 1);
}

TEST(String, Copies)
{
	char d[16];
	EXPECT_EQ(vatok_strlcpy(d, "hello", 3), 5u);
	EXPECT_STREQ(d, "he");
	vatok_strcpy(d, "ab");
	EXPECT_EQ(vatok_strlcat(d, "cdef", 5), 6u);
	EXPECT_STREQ(d, "abcd");
	std::fill_n(d, 16, 'X');
	vatok_strncpy(d, "ab", 5);
	EXPECT_EQ(std::string(d, 6), std::string("ab\0\0\0X", 6));
	vatok_strcpy(d, "ab");
	vatok_strncat(d, "cdef", 2);
	EXPECT_STREQ(d, "abcd");
	EXPECT_EQ(stpcpy(d, "xyz"), d + 3);
	memcpy_and_pad(d, 6, "ab", 2, '*');
	EXPECT_EQ(std::string(d, 6), "ab****");
}

TEST(String, CompareAndSearch)
{
	EXPECT_EQ(vatok_strcmp("a", "b"), -1);
	EXPECT_EQ(vatok_strcmp("b", "a"), 1);
	EXPECT_EQ(vatok_strcmp("\xff", "a"), 1);
	EXPECT_EQ(vatok_strncmp("abcx", "abcy", 3), 0);
	EXPECT_EQ(vatok_strcasecmp("ABC", "abd"), -1);
	EXPECT_EQ(vatok_strcasecmp("\xc0", "\xe0"), 0); /* Latin-1 capitals too */
	EXPECT_EQ(vatok_strncasecmp("ABx", "aby", 2), 0);
	EXPECT_EQ(vatok_strncasecmp("a", "b", 0), 0);
	EXPECT_LT(vatok_memcmp("abcdefgh1", "abcdefgh2", 9), 0);
	EXPECT_EQ(vatok_memcmp("\x80", "\x01", 1), 0x7f);
	const char *s = "hello";
	EXPECT_EQ(vatok_strchr(s, 'l'), s + 2);
	EXPECT_EQ(vatok_strchr(s, 0), s + 5);
	EXPECT_EQ(vatok_strrchr(s, 'l'), s + 3);
	EXPECT_EQ(vatok_strchr(s, 'z'), nullptr);
	EXPECT_EQ(vatok_strchrnul(s, 'z'), s + 5);
	EXPECT_EQ(strnchr(s, 2, 'l'), nullptr);
	EXPECT_EQ(strnchr(s, 6, 0), s + 5);
	EXPECT_EQ(strnchrnul(s, 2, 'z'), s + 2);
	EXPECT_EQ(vatok_strstr(s, ""), s);
	EXPECT_EQ(vatok_strstr(s, "llo"), s + 2);
	EXPECT_EQ(vatok_strnstr(s, "llo", 4), nullptr);
	EXPECT_EQ(vatok_strnstr(s, "llo", 5), s + 2);
	EXPECT_EQ(vatok_strspn("aab", "a"), 2u);
	EXPECT_EQ(vatok_strcspn("aab", "b"), 2u);
	/* Against a reference: first match, none, empty sets, the terminator never matches. */
	struct {
		const char *s, *accept;
	} const pbrk[] = { { "abc", "xc" }, { "abc", "cb" }, { "abc", "xyz" }, { "abc", "" },
			   { "", "abc" }, { "a\xff", "\xff" }, { "aaa", "a" } };
	for (const auto &c : pbrk) {
		size_t at = std::string(c.s).find_first_of(c.accept);
		const char *want = at == std::string::npos ? nullptr : c.s + at;
		EXPECT_EQ(vatok_strpbrk(c.s, c.accept), want) << c.s << " / " << c.accept;
	}
	char buf[] = "a,,b";
	char *p = buf;
	EXPECT_STREQ(vatok_strsep(&p, ","), "a");
	EXPECT_STREQ(vatok_strsep(&p, ","), "");
	EXPECT_STREQ(vatok_strsep(&p, ","), "b");
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(vatok_strsep(&p, ","), nullptr);

	u8 z[100] = {};
	EXPECT_EQ(memchr_inv(z, 0, 100), nullptr);
	z[73] = 1;
	EXPECT_EQ(memchr_inv(z, 0, 100), z + 73);
	EXPECT_EQ(memchr_inv(z + 1, 0, 10), nullptr);
	EXPECT_EQ(vatok_memchr(z, 1, 100), z + 73);
	EXPECT_EQ(memscan(z, 2, 100), z + 100);
}

TEST(String, Helpers)
{
	char s1[] = "  \xa0 hi there \n ";
	EXPECT_STREQ(strim(s1), "hi there");
	char empty[] = "";
	EXPECT_EQ(strim(empty), empty);
	EXPECT_STREQ(skip_spaces("\t x"), "x");
	char r[] = "a.b.c";
	EXPECT_EQ(strreplace(r, '.', '/'), r + 5);
	EXPECT_STREQ(r, "a/b/c");
	EXPECT_TRUE(sysfs_streq("on", "on\n"));
	EXPECT_TRUE(sysfs_streq("on\n", "on"));
	EXPECT_TRUE(sysfs_streq("on\n", "on\n\n"));
	EXPECT_FALSE(sysfs_streq("on", "on\n\n"));
	EXPECT_FALSE(sysfs_streq("on", "of"));
	const char *arr[] = {"a", nullptr, "b"};
	EXPECT_EQ(match_string(arr, 3, "a"), 0);
	EXPECT_EQ(match_string(arr, 3, "b"), -EINVAL);
	const char *opts[] = {"off", "on"};
	EXPECT_EQ(__sysfs_match_string(opts, 2, "on\n"), 1);
	EXPECT_TRUE(isspace(0xa0));
	EXPECT_TRUE(isupper(0xc0));
	EXPECT_FALSE(isalpha(0xd7));
	EXPECT_TRUE(islower(0xdf));
	EXPECT_FALSE(isprint(0x85));
}

TEST(String, GetSize)
{
	struct {
		u64 size, blk;
		string_size_units units;
		const char *want;
	} cases[] = {
		{8192, 512, STRING_UNITS_10, "4.19 MB"}, {8192, 512, STRING_UNITS_2, "4.00 MiB"},
		{1, 1, STRING_UNITS_2, "1.00 B"},	 {999999, 1, STRING_UNITS_10, "1000 kB"},
		{0, 512, STRING_UNITS_10, "0 B"},	 {5, 0, STRING_UNITS_2, "0 B"},
		{~0ULL, ~0ULL, STRING_UNITS_10, "340 UNK"},
	};
	for (auto &c : cases) {
		char buf[32];
		string_get_size(c.size, c.blk, c.units, buf, sizeof(buf));
		EXPECT_STREQ(buf, c.want) << c.size << " " << c.blk;
	}
}

TEST(String, EscapeUnescape)
{
	long live_before = vatok_host::live_allocations();
	char src[] = "a\\n\\101\\x41\\q";
	char dst[32];
	EXPECT_EQ(string_unescape(src, dst, 0, UNESCAPE_ANY), 6);
	EXPECT_STREQ(dst, "a\nAA\\q");
	char oct[] = "\\400";
	string_unescape(oct, dst, 0, UNESCAPE_OCTAL);
	EXPECT_STREQ(dst, " 0");
	char small[] = "abcdef";
	EXPECT_EQ(string_unescape(small, dst, 4, UNESCAPE_ANY), 3);
	EXPECT_STREQ(dst, "abc");

	EXPECT_EQ(string_escape_mem("ab\n", 3, nullptr, 0, ESCAPE_HEX, nullptr), 12);
	char out[32] = {};
	EXPECT_EQ(string_escape_mem("a\tb", 3, out, sizeof(out), ESCAPE_SPACE, nullptr), 4);
	EXPECT_EQ(std::string(out, 4), "a\\tb");
	EXPECT_EQ(string_escape_mem("ab", 2, out, sizeof(out), ESCAPE_OCTAL, "b"), 5);
	EXPECT_EQ(std::string(out, 5), "a\\142");
	EXPECT_EQ(string_escape_mem("a\x01", 2, out, sizeof(out), ESCAPE_HEX | ESCAPE_NAP, nullptr), 5);
	EXPECT_EQ(std::string(out, 5), "a\\x01");
	EXPECT_EQ(string_escape_mem("ab", 2, out, sizeof(out), ESCAPE_HEX | ESCAPE_NAP | ESCAPE_APPEND, "a"), 5);
	EXPECT_EQ(std::string(out, 5), "\\x61b");

	char *q = kstrdup_quotable("a\tb\"", GFP_KERNEL);
	EXPECT_STREQ(q, "a\\x09b\\x22");
	kfree(q);
	char *cl = kstrdup_quotable_cmdline(nullptr, GFP_KERNEL);
	EXPECT_STREQ(cl, "prog -v a\\x09b");
	kfree(cl);
	char *f = kstrdup_quotable_file(nullptr, GFP_KERNEL);
	EXPECT_STREQ(f, "<unknown>");
	kfree(f);
	EXPECT_EQ(vatok_host::live_allocations(), live_before);
}

TEST(String, StrArray)
{
	long live_before = vatok_host::live_allocations();
	char **a = kasprintf_strarray(GFP_KERNEL, "gpio", 3);
	ASSERT_NE(a, nullptr);
	EXPECT_STREQ(a[0], "gpio-0");
	EXPECT_STREQ(a[2], "gpio-2");
	EXPECT_EQ(a[3], nullptr);
	kfree_strarray(a, 3);
	kfree_strarray(nullptr, 3);
	for (long n = 0; n < 4; n++) {
		vatok_host::fail_allocations_after(n);
		EXPECT_EQ(kasprintf_strarray(GFP_KERNEL, "x", 3), nullptr);
		vatok_host::reset_allocation_failures();
	}
	EXPECT_EQ(vatok_host::live_allocations(), live_before);
}

TEST(String, ParseIntArrayUser)
{
	long live_before = vatok_host::live_allocations();
	vatok_host::user_pages up;
	int *arr = nullptr;
	char *u = up.place_at_end("1-3", 3);
	ASSERT_EQ(parse_int_array_user(u, 3, &arr), 0);
	EXPECT_EQ(arr[0], 3);
	EXPECT_EQ(arr[1], 1);
	EXPECT_EQ(arr[2], 2);
	EXPECT_EQ(arr[3], 3);
	kfree(arr);
	char *x = up.place_at_end("x", 1);
	EXPECT_EQ(parse_int_array_user(x, 1, &arr), -ENOENT);
	EXPECT_EQ(parse_int_array_user(x, 2, &arr), -EFAULT);
	/*
	 * A list that expands past any array: the kernel's allocator refuses
	 * the size, which the failing allocation stands for here.
	 */
	const char huge[] = "0-2147483647,0-2147483647,7";
	char *h = up.place_at_end(huge, sizeof(huge) - 1);
	vatok_host::fail_allocations_after(1);
	EXPECT_EQ(parse_int_array_user(h, sizeof(huge) - 1, &arr), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(vatok_host::live_allocations(), live_before);
}

TEST(Hexdump, Conversions)
{
	for (int c = 0; c < 256; c++) {
		int want = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
			   : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
		EXPECT_EQ(hex_to_bin(c), want) << c;
	}
	u8 out[3] = {};
	EXPECT_EQ(hex2bin(out, "0aFf", 2), 0);
	EXPECT_EQ(out[0], 0x0a);
	EXPECT_EQ(out[1], 0xff);
	EXPECT_EQ(hex2bin(out, "0g", 1), -EINVAL);
	char hex[8];
	EXPECT_EQ(bin2hex(hex, "\x01\xab", 2), hex + 4);
	EXPECT_EQ(std::string(hex, 4), "01ab");
}

TEST(Hexdump, Lines)
{
	char line[200];
	EXPECT_EQ(hex_dump_to_buffer("Hello", 5, 16, 1, line, sizeof(line), true), 54);
	EXPECT_EQ(std::string(line), "48 65 6c 6c 6f" + std::string(35, ' ') + "Hello");
	u8 b[6] = {1, 2, 3, 4, 5, 6};
	hex_dump_to_buffer(b, 6, 16, 4, line, sizeof(line), false);
	EXPECT_STREQ(line, "01 02 03 04 05 06");
	hex_dump_to_buffer(b, 4, 16, 4, line, sizeof(line), false);
	EXPECT_STREQ(line, "04030201");
	hex_dump_to_buffer(b, 4, 16, 2, line, sizeof(line), false);
	EXPECT_STREQ(line, "0201 0403");
	hex_dump_to_buffer(b, 6, 16, 3, line, sizeof(line), false);
	EXPECT_STREQ(line, "01 02 03 04 05 06");
	EXPECT_EQ(hex_dump_to_buffer(b, 6, 20, 1, line, 4, true), 49 + 6);
	EXPECT_STREQ(line, "01 ");
	EXPECT_EQ(hex_dump_to_buffer(b, 6, 16, 1, line, 0, false), 17);

	u8 data[17];
	for (int i = 0; i < 17; i++)
		data[i] = 'a' + i;
	vatok_host::take_log();
	print_hex_dump("", "pfx: ", DUMP_PREFIX_OFFSET, 16, 1, data, 0, true);
	EXPECT_EQ(vatok_host::take_log(), "");
	print_hex_dump("", "pfx: ", DUMP_PREFIX_OFFSET, 16, 1, data, 17, true);
	std::string log = vatok_host::take_log();
	auto nl = log.find('\n');
	std::string l1 = log.substr(0, nl), l2 = log.substr(nl + 1);
	EXPECT_EQ(l1.find("abcdefghijklmnop"), l2.find("q"));
	EXPECT_EQ(l2.substr(0, 18), "pfx: 00000010: 71 ");
}

TEST(Encoders, ErrnameAndUuid)
{
	EXPECT_STREQ(errname(-28), "-ENOSPC");
	EXPECT_STREQ(errname(28), "ENOSPC");
	EXPECT_STREQ(errname(-11), "-EAGAIN");
	EXPECT_STREQ(errname(-517), "-EPROBE_DEFER");
	EXPECT_EQ(errname(41), nullptr);
	EXPECT_EQ(errname(-520), nullptr);
	EXPECT_EQ(errname(-1000), nullptr);
	EXPECT_EQ(errname(0), nullptr);

	EXPECT_TRUE(uuid_is_valid("12345678-1234-1234-1234-123456789abc"));
	EXPECT_FALSE(uuid_is_valid("12345678-1234-1234-1234-123456789abg"));
	EXPECT_FALSE(uuid_is_valid("12345678_1234-1234-1234-123456789abc"));
	guid_t g;
	uuid_t u;
	ASSERT_EQ(guid_parse("00112233-4455-6677-8899-aabbccddeeff", &g), 0);
	const u8 gw[16] = {0x33, 0x22, 0x11, 0, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
	EXPECT_TRUE(std::equal(gw, gw + 16, g.b));
	ASSERT_EQ(uuid_parse("00112233-4455-6677-8899-aabbccddeeff", &u), 0);
	EXPECT_EQ(u.b[0], 0x00);
	EXPECT_EQ(u.b[15], 0xff);
	EXPECT_EQ(uuid_parse("nope", &u), -EINVAL);
	for (int i = 0; i < 8; i++) {
		uuid_gen(&u);
		EXPECT_EQ(u.b[6] >> 4, 4);
		EXPECT_EQ(u.b[8] >> 6, 2);
		guid_gen(&g);
		EXPECT_EQ(g.b[7] >> 4, 4);
	}
}

TEST(Cmdline, Options)
{
	int ints[10];
	char *rest = get_options("1,2,4-7,9", 10, ints);
	EXPECT_EQ(ints[0], 7);
	EXPECT_EQ(std::vector<int>(ints + 1, ints + 8), (std::vector<int>{1, 2, 4, 5, 6, 7, 9}));
	EXPECT_EQ(*rest, '\0');
	get_options("5-3", 10, ints);
	EXPECT_EQ(ints[0], 0);
	get_options("", 10, ints);
	EXPECT_EQ(ints[0], 0);
	const char *s = "1,2,3";
	rest = get_options(s, 3, ints);
	EXPECT_EQ(ints[0], 2);
	EXPECT_EQ(rest, s + 4);
	get_options("1-100", 0, ints);
	EXPECT_EQ(ints[0], 100);

	/*
	 * Ranges stop at the array's end and the count is what was stored. The
	 * array sits inside a guard of sentinels that must survive.
	 */
	struct bounded {
		const char *text;
		int nints;
		std::vector<int> stored;
	} const bounded_cases[] = {
		{ "1-100", 10, { 1, 2, 3, 4, 5, 6, 7, 8, 9 } },
		{ "4-7", 5, { 4, 5, 6, 7 } },
		{ "4-7", 4, { 4, 5, 6 } },
		{ "4-7,9", 4, { 4, 5, 6 } },
		{ "0-2147483647,0-2147483647,7", 4, { 0, 1, 2 } },
		{ "-2147483648-2147483647", 3, { -2147483647 - 1, -2147483647 } },
		{ "1,2-3", 2, { 1 } },
	};
	for (const auto &c : bounded_cases) {
		SCOPED_TRACE(c.text);
		std::vector<int> guarded(c.nints + 8, 0x5a5a5a5a);
		get_options(c.text, c.nints, guarded.data() + 4);
		ASSERT_EQ(guarded[4], (int)c.stored.size());
		EXPECT_EQ(std::vector<int>(guarded.begin() + 5, guarded.begin() + 5 + guarded[4]), c.stored);
		for (int g = 0; g < 4; g++) {
			EXPECT_EQ(guarded[g], 0x5a5a5a5a);
			EXPECT_EQ(guarded[4 + c.nints + g], 0x5a5a5a5a);
		}
	}
	/* Counting saturates below INT_MAX, so count + 1 slots never wrap. */
	get_options("0-2147483647,0-2147483647,7", 0, ints);
	EXPECT_EQ(ints[0], 2147483646);
	get_options("-2147483648-2147483647", 0, ints);
	EXPECT_EQ(ints[0], 2147483646);

	char neg[] = "-5,";
	char *p = neg;
	int v;
	EXPECT_EQ(get_option(&p, &v), 2);
	EXPECT_EQ(v, -5);
	char abc[] = "abc";
	p = abc;
	EXPECT_EQ(get_option(&p, &v), 0);
	EXPECT_EQ(p, abc);

	char *end;
	EXPECT_EQ(memparse("4k", &end), 4096u);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(memparse("1G", &end), 1073741824u);
	EXPECT_EQ(memparse("16", &end), 16u);
	EXPECT_EQ(memparse("0x10M", &end), 16777216u);
	EXPECT_EQ(memparse("3X", &end), 3u);
	EXPECT_EQ(*end, 'X');

	EXPECT_TRUE(parse_option_str("a,b,c", "b"));
	EXPECT_FALSE(parse_option_str("a,bb", "b"));
	EXPECT_FALSE(parse_option_str("", "a"));
	EXPECT_TRUE(parse_option_str("bar,foo", "foo"));
	EXPECT_FALSE(parse_option_str("foobar", "foo"));
}

TEST(Cmdline, NextArg)
{
	char *param, *val;
	char a[] = "a=b   c";
	char *rest = next_arg(a, &param, &val);
	EXPECT_STREQ(param, "a");
	EXPECT_STREQ(val, "b");
	EXPECT_STREQ(rest, "c");
	char q[] = "quiet";
	rest = next_arg(q, &param, &val);
	EXPECT_STREQ(param, "quiet");
	EXPECT_EQ(val, nullptr);
	EXPECT_STREQ(rest, "");
	char e[] = "=x";
	next_arg(e, &param, &val);
	EXPECT_STREQ(param, "=x");
	EXPECT_EQ(val, nullptr);
	char quoted[] = "foo=\"bar baz\" next";
	rest = next_arg(quoted, &param, &val);
	EXPECT_STREQ(param, "foo");
	EXPECT_STREQ(val, "bar baz");
	EXPECT_STREQ(rest, "next");
	char whole[] = "\"foo=bar baz\" next";
	rest = next_arg(whole, &param, &val);
	EXPECT_STREQ(param, "foo");
	EXPECT_STREQ(val, "bar baz");
	EXPECT_STREQ(rest, "next");
	char odd[] = "\"a b\"=c";
	next_arg(odd, &param, &val);
	EXPECT_STREQ(param, "a b\"");
	EXPECT_STREQ(val, "c");
}
