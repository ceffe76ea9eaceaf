/*
 * Option and token parsing: match_token pattern tables and their number
 * and string readers (malformed numbers, ranges, allocation failure),
 * wildcard and glob matching, and argument vectors.
 */
#include <vatok/argv_split.h>
#include <vatok/errno.h>
#include <vatok/glob.h>
#include <vatok/parser.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

namespace {

enum { Opt_uid = 1, Opt_mode, Opt_name, Opt_pct, Opt_pair, Opt_hex, Opt_four, Opt_neg, Opt_err };

const match_table_t tokens = {
	{ Opt_uid, "uid=%u" },
	{ Opt_mode, "mode=%o" },
	{ Opt_name, "name=%10s" },
	{ Opt_pct, "a%%b" },
	{ Opt_pair, "pair=%d:%d" },
	{ Opt_hex, "hex=%x" },
	{ Opt_four, "four=%d,%d,%d,%d" },
	{ Opt_neg, "neg=%d" },
	{ Opt_err, nullptr },
};

std::string sub(const substring_t &s)
{
	return std::string(s.from, s.to - s.from);
}

int tok(const char *text, substring_t *args)
{
	static char buf[128];

	if (strscpy(buf, text, sizeof(buf)) < 0)
		return -1;
	return match_token(buf, tokens, args);
}

TEST(MatchToken, PatternTable)
{
	struct row {
		const char *in;
		int token;
		const char *arg0, *arg1;
	} rows[] = {
		{ "uid=1000", Opt_uid, "1000", nullptr },
		{ "uid=0x10", Opt_uid, "0x10", nullptr },
		{ "uid=", Opt_err, nullptr, nullptr },	/* no digits */
		{ "uid=12x", Opt_err, nullptr, nullptr }, /* trailing text */
		{ "mode=0755", Opt_mode, "0755", nullptr },
		{ "mode=9", Opt_err, nullptr, nullptr },
		{ "name=abc", Opt_name, "abc", nullptr },
		{ "name=averylongname", Opt_err, nullptr, nullptr },
		{ "name=", Opt_err, nullptr, nullptr }, /* %s must not be empty */
		{ "a%b", Opt_pct, nullptr, nullptr },
		{ "a%c", Opt_err, nullptr, nullptr },
		{ "pair=-3:4", Opt_pair, "-3", "4" },
		{ "pair=3", Opt_err, nullptr, nullptr },
		{ "hex=0xff", Opt_hex, "0xff", nullptr },
		{ "hex=0x", Opt_err, nullptr, nullptr }, /* a prefix without digits */
		{ "neg=-", Opt_err, nullptr, nullptr },	 /* a sign without digits */
		{ "four=1,2,3,4", Opt_err, nullptr, nullptr }, /* more than 3 conversions */
		{ "", Opt_err, nullptr, nullptr },
	};

	for (const auto &r : rows) {
		substring_t args[MAX_OPT_ARGS];
		int t = tok(r.in, args);

		EXPECT_EQ(t, r.token) << r.in;
		if (t == r.token && r.arg0)
			EXPECT_EQ(sub(args[0]), r.arg0) << r.in;
		if (t == r.token && r.arg1)
			EXPECT_EQ(sub(args[1]), r.arg1) << r.in;
	}
}

substring_t of(char *s)
{
	return substring_t{ s, s + strlen(s) };
}

TEST(MatchToken, NumberReaders)
{
	struct row {
		const char *in;
		int (*fn)(substring_t *, int *);
		int err;
		int val;
	} rows[] = {
		{ "42", match_int, 0, 42 },
		{ "-42", match_int, 0, -42 },
		{ "0x1f", match_int, 0, 31 },
		{ "017", match_int, 0, 15 },
		{ "2147483647", match_int, 0, INT_MAX },
		{ "-2147483648", match_int, 0, INT_MIN },
		{ "2147483648", match_int, -ERANGE, 0 },
		{ "-2147483649", match_int, -ERANGE, 0 },
		/* Wraps a 64-bit reader back into the int range: still too large. */
		{ "18446744073709551617", match_int, -ERANGE, 0 },
		{ "abc", match_int, -EINVAL, 0 },
		{ "-", match_int, -EINVAL, 0 },
		{ "", match_int, -EINVAL, 0 },
		{ "777", match_octal, 0, 511 },
		{ "8", match_octal, -EINVAL, 0 },
		{ "ff", match_hex, 0, 255 },
		{ "0x", match_hex, -EINVAL, 0 },
		{ "ffffffff", match_hex, -ERANGE, 0 },
	};

	for (const auto &r : rows) {
		char buf[32];
		int v = 12345;

		ASSERT_GE(strscpy(buf, r.in, sizeof(buf)), 0);
		substring_t s = of(buf);
		EXPECT_EQ(r.fn(&s, &v), r.err) << r.in;
		EXPECT_EQ(v, r.err ? 12345 : r.val) << r.in;
	}

	char ok[] = "7";
	substring_t s = of(ok);
	int v = 0;
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(match_int(&s, &v), -ENOMEM);
	vatok_host::reset_allocation_failures();
}

TEST(MatchToken, UnsignedReadersAndCopies)
{
	char a[] = "4294967295", b[] = "4294967296", c[] = "0x10", d[] = "12a", e[] = "hello";
	unsigned int u = 1;
	u64 q = 1;

	substring_t s = of(a);
	EXPECT_EQ(match_uint(&s, &u), 0);
	EXPECT_EQ(u, 4294967295u);
	s = of(b);
	EXPECT_EQ(match_uint(&s, &u), -ERANGE);
	s = of(c);
	EXPECT_EQ(match_uint(&s, &u), -EINVAL) << "base 10 only";
	EXPECT_EQ(match_u64(&s, &q), 0);
	EXPECT_EQ(q, 16u);
	s = of(d);
	q = 99;
	EXPECT_EQ(match_u64(&s, &q), -EINVAL);
	EXPECT_EQ(q, 99u);

	/* The substring is the part between from and to, not the rest of the text. */
	s = substring_t{ e, e + 3 };
	char *dup = match_strdup(&s);
	ASSERT_NE(dup, nullptr);
	EXPECT_STREQ(dup, "hel");
	kfree(dup);

	char out[4] = "xyz";
	EXPECT_EQ(match_strlcpy(out, &s, 1), 3u);
	EXPECT_STREQ(out, "");
	EXPECT_EQ(match_strlcpy(out, &s, sizeof(out)), 3u);
	EXPECT_STREQ(out, "hel");
	s = of(e);
	EXPECT_EQ(match_strlcpy(out, &s, sizeof(out)), 5u);
	EXPECT_STREQ(out, "hel");
	memcpy(out, "xyz", 4);
	EXPECT_EQ(match_strlcpy(out, &s, 0), 5u);
	EXPECT_STREQ(out, "xyz");

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(match_strdup(&s), nullptr);
	EXPECT_EQ(match_uint(&s, &u), -ENOMEM);
	EXPECT_EQ(match_u64(&s, &q), -ENOMEM);
	vatok_host::reset_allocation_failures();
}

TEST(MatchWildcard, Table)
{
	struct row {
		const char *pat, *str;
		bool match;
	} rows[] = {
		{ "a*c", "abbbc", true }, { "a?c", "ac", false }, { "*", "", true },
		{ "", "", true },	  { "", "a", false },	  { "a*", "a", true },
		{ "*b*", "abc", true },	  { "*c", "abcbc", true }, { "a*b*c", "aXbYbZc", true },
		{ "ab", "abc", false },	  { "abc", "ab", false }, { "?", "", false },
		{ "**", "x", true },	  { "*x", "xxy", false },
	};

	for (const auto &r : rows)
		EXPECT_EQ(match_wildcard(r.pat, r.str), r.match) << r.pat << " / " << r.str;
}

TEST(GlobMatch, Table)
{
	struct row {
		const char *pat, *str;
		bool match;
	} rows[] = {
		{ "*.c", "dir/file.c", true },
		{ "[!a-c]x", "dx", true },
		{ "[!a-c]x", "bx", false },
		{ "[]]", "]", true },
		{ "[!]]", "]", false },
		{ "\\*", "*", true },
		{ "\\*", "a", false },
		{ "[a", "[a", true },
		{ "[a-", "[a-", true },
		{ "[a-]", "-", true },
		{ "[a-]", "b", false },
		{ "[x-z]", "y", true },
		{ "?", "", false },
		{ "a?c", "abc", true },
		{ "*", "", true },
		{ "a*b*c", "abxbc", true },
		{ "a*bc", "abcbd", false },
		{ "*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false },
		{ "abc", "abcd", false },
		{ "abc\\", "abc", true },
	};

	for (const auto &r : rows)
		EXPECT_EQ(glob_match(r.pat, r.str), r.match) << r.pat << " / " << r.str;
}

TEST(ArgvSplit, Words)
{
	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, "  ls   -l\t/tmp\n", &argc);

	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 3);
	EXPECT_STREQ(argv[0], "ls");
	EXPECT_STREQ(argv[1], "-l");
	EXPECT_STREQ(argv[2], "/tmp");
	EXPECT_EQ(argv[3], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "", &argc);
	ASSERT_NE(argv, nullptr);
	EXPECT_EQ(argc, 0);
	EXPECT_EQ(argv[0], nullptr);
	argv_free(argv);

	argv = argv_split(GFP_KERNEL, "one", nullptr);
	ASSERT_NE(argv, nullptr);
	EXPECT_STREQ(argv[0], "one");
	argv_free(argv);
}

TEST(ArgvSplit, AllocationFailuresLeakNothing)
{
	long before = vatok_host::live_allocations();

	for (int n = 0; n < 2; n++) {
		vatok_host::fail_allocations_after(n);
		EXPECT_EQ(argv_split(GFP_KERNEL, "a b", nullptr), nullptr);
		vatok_host::reset_allocation_failures();
	}
	EXPECT_EQ(vatok_host::live_allocations(), before);
}

} // namespace
