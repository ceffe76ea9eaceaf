/* Number parsing: bases, signs, overflow at each width, the trailing newline rule, user copies. */
#include <vatok/errno.h>
#include <vatok/kstrtox.h>
#include <vatok_host/uaccess.h>

TEST(Kstrtox, StrictUnsigned)
{
	struct {
		const char *s;
		unsigned int base;
		int ret;
		unsigned int val;
	} cases[] = {
		{"4294967295", 10, 0, 4294967295u}, {"4294967296", 10, -ERANGE, 0}, {"42\n", 10, 0, 42},
		{"42\n\n", 10, -EINVAL, 0},	     {"42 ", 10, -EINVAL, 0},	     {"", 10, -EINVAL, 0},
		{"+42", 10, 0, 42},		     {"-1", 10, -EINVAL, 0},	     {"\n", 10, -EINVAL, 0},
		{"0x1F", 0, 0, 31},		     {"0X1f", 0, 0, 31},	     {"017", 0, 0, 15},
		{"08", 0, -EINVAL, 0},		     {"0x", 0, -EINVAL, 0},	     {"0xg", 0, -EINVAL, 0},
		{"0", 0, 0, 0},			     {"0x10", 16, 0, 16},	     {"10", 16, 0, 16},
		{"0x", 16, -EINVAL, 0},		     {"ff", 16, 0, 255},	     {"FF", 16, 0, 255},
		{"9", 8, -EINVAL, 0},		     {"++1", 10, -EINVAL, 0},	     {"1a", 10, -EINVAL, 0},
	};
	for (auto &c : cases) {
		unsigned int v = 0xdeadbeef;
		EXPECT_EQ(kstrtouint(c.s, c.base, &v), c.ret) << c.s;
		EXPECT_EQ(v, c.ret ? 0xdeadbeef : c.val) << c.s << " (stored only on success)";
	}
}

TEST(Kstrtox, Widths)
{
	unsigned long long ull;
	EXPECT_EQ(kstrtoull("18446744073709551615", 10, &ull), 0);
	EXPECT_EQ(ull, ULLONG_MAX);
	EXPECT_EQ(kstrtoull("18446744073709551616", 10, &ull), -ERANGE);
	EXPECT_EQ(kstrtoull("ffffffffffffffff", 16, &ull), 0);
	EXPECT_EQ(kstrtoull("10000000000000000", 16, &ull), -ERANGE);
	EXPECT_EQ(kstrtoull("99999999999999999999999", 10, &ull), -ERANGE);

	long long ll;
	EXPECT_EQ(kstrtoll("-9223372036854775808", 10, &ll), 0);
	EXPECT_EQ(ll, LLONG_MIN);
	EXPECT_EQ(kstrtoll("-9223372036854775809", 10, &ll), -ERANGE);
	EXPECT_EQ(kstrtoll("9223372036854775808", 10, &ll), -ERANGE);
	EXPECT_EQ(kstrtoll("9223372036854775807", 10, &ll), 0);
	EXPECT_EQ(kstrtoll("-0", 10, &ll), 0);
	EXPECT_EQ(ll, 0);
	EXPECT_EQ(kstrtoll("-+5", 10, &ll), -EINVAL);
	EXPECT_EQ(kstrtoll("+5", 10, &ll), 0);

	int i;
	EXPECT_EQ(kstrtoint("-2147483648", 10, &i), 0);
	EXPECT_EQ(i, INT_MIN);
	EXPECT_EQ(kstrtoint("2147483648", 10, &i), -ERANGE);
	u16 u16v;
	s16 s16v;
	u8 u8v;
	s8 s8v;
	EXPECT_EQ(kstrtou16("65535", 10, &u16v), 0);
	EXPECT_EQ(kstrtou16("65536", 10, &u16v), -ERANGE);
	EXPECT_EQ(kstrtos16("-32768", 10, &s16v), 0);
	EXPECT_EQ(kstrtos16("32768", 10, &s16v), -ERANGE);
	EXPECT_EQ(kstrtou8("255", 10, &u8v), 0);
	EXPECT_EQ(kstrtou8("256", 10, &u8v), -ERANGE);
	EXPECT_EQ(kstrtos8("-128", 10, &s8v), 0);
	EXPECT_EQ(s8v, -128);
	EXPECT_EQ(kstrtos8("-129", 10, &s8v), -ERANGE);
	unsigned long ul;
	long l;
	EXPECT_EQ(kstrtoul("0x7fffffffffffffff", 0, &ul), 0);
	EXPECT_EQ(kstrtol("-0x10", 0, &l), 0);
	EXPECT_EQ(l, -16);
}

TEST(Kstrtox, Bool)
{
	struct {
		const char *s;
		int ret;
		bool val;
	} cases[] = {
		{"yes", 0, true},  {"Y", 0, true},     {"true", 0, true}, {"1", 0, true},	{"on", 0, true},
		{"On", 0, true},   {"onion", 0, true}, {"10", 0, true},	  {"yellow", 0, true}, {"no", 0, false},
		{"off", 0, false}, {"0\n", 0, false},  {"F", 0, false},	  {"", -EINVAL, false}, {"o", -EINVAL, false},
		{"x", -EINVAL, false},
	};
	for (auto &c : cases) {
		bool b = !c.val;
		EXPECT_EQ(kstrtobool(c.s, &b), c.ret) << c.s;
		if (!c.ret)
			EXPECT_EQ(b, c.val) << c.s;
	}
	bool b;
	EXPECT_EQ(kstrtobool(nullptr, &b), -EINVAL);
}

TEST(Kstrtox, Lenient)
{
	char *end;
	EXPECT_EQ(simple_strtoul("123abc", &end, 0), 123u);
	EXPECT_STREQ(end, "abc");
	const char *ox = "0x";
	EXPECT_EQ(simple_strtoul(ox, &end, 16), 0u);
	EXPECT_EQ(end, ox + 2);
	EXPECT_EQ(simple_strtoull("999999999999999999999", &end, 10), 3875820019684212735ULL);
	EXPECT_EQ(*end, '\0');
	EXPECT_EQ(simple_strtol("-42z", &end, 10), -42);
	EXPECT_EQ(simple_strtoll("-0x10", &end, 0), -16);
	const char *plus = "+5";
	EXPECT_EQ(simple_strtoull(plus, &end, 10), 0u);
	EXPECT_EQ(end, plus);
	/* A limit that does not cover the prefix converts nothing. */
	const char *hex = "0x1f";
	EXPECT_EQ(simple_strntoull(hex, &end, 16, 1), 0u);
	EXPECT_EQ(end, hex + 1);
	EXPECT_EQ(simple_strntoull(hex, &end, 16, 3), 1u);
	EXPECT_EQ(end, hex + 3);
	EXPECT_EQ(simple_strntoull("12345", &end, 10, 2), 12u);
}

TEST(Kstrtox, DigitReader)
{
	unsigned long long v;
	EXPECT_EQ(_parse_integer("123x", 10, &v), 3u);
	EXPECT_EQ(v, 123u);
	EXPECT_EQ(_parse_integer("18446744073709551616", 10, &v), 20u | KSTRTOX_OVERFLOW);
	EXPECT_EQ(_parse_integer_limit("123456", 10, &v, 4), 4u);
	EXPECT_EQ(v, 1234u);
	unsigned int base = 0;
	EXPECT_STREQ(_parse_integer_fixup_radix("0xZ", &base), "0xZ");
	EXPECT_EQ(base, 8u);
	base = 16;
	EXPECT_STREQ(_parse_integer_fixup_radix("0xZ", &base), "Z");
}

TEST(Kstrtox, FromUser)
{
	vatok_host::user_pages up;
	unsigned int v;
	std::string forty(40, '9');
	char *u = up.place_at_end(forty.data(), forty.size());
	EXPECT_EQ(kstrtouint_from_user(u, 100, 10, &v), -ERANGE); /* only 34 digits read, still too big */
	char *n = up.place_at_end("1234\n", 5);
	EXPECT_EQ(kstrtouint_from_user(n, 5, 10, &v), 0);
	EXPECT_EQ(v, 1234u);
	/* Count 6 would run into the unmapped page. */
	EXPECT_EQ(kstrtouint_from_user(n, 6, 10, &v), -EFAULT);
	EXPECT_EQ(kstrtouint_from_user((const char *)0xffff888000000000UL, 4, 10, &v), -EFAULT);
	u8 b;
	char *c = up.place_at_end("255", 3);
	EXPECT_EQ(kstrtou8_from_user(c, 3, 10, &b), 0);
	EXPECT_EQ(b, 255);
	bool yes;
	char *y = up.place_at_end("on\n", 3);
	EXPECT_EQ(kstrtobool_from_user(y, 3, &yes), 0);
	EXPECT_TRUE(yes);
	EXPECT_EQ(vatok_host::uaccess_window_violations(), 0);
	EXPECT_EQ(vatok_host::uaccess_open_windows(), 0);
}
