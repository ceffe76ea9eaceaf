/*
 * Netlink attribute validation: policy tables against built streams, the
 * acknowledgement texts, the mode flags and the reading helpers.
 */
#include <vatok/errno.h>
#include <vatok/netlink.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>

namespace {

/* Builds an attribute stream the way a sender would. */
struct stream {
	std::vector<unsigned char> b;

	stream &put(u16 type, const void *data, size_t len, size_t pad = ~size_t(0))
	{
		size_t at = b.size();
		struct nlattr h = { (u16)(NLA_HDRLEN + len), type };

		b.resize(at + NLA_ALIGN(NLA_HDRLEN + len), 0);
		memcpy(&b[at], &h, sizeof(h));
		if (len)
			memcpy(&b[at + NLA_HDRLEN], data, len);
		if (pad != ~size_t(0))
			b.resize(at + NLA_HDRLEN + len + pad);
		return *this;
	}
	template <typename T> stream &val(u16 type, T v) { return put(type, &v, sizeof(v)); }
	stream &str(u16 type, const char *s, size_t len) { return put(type, s, len); }
	stream &nest(u16 type, const stream &inner, bool flag = true)
	{
		return put(type | (flag ? NLA_F_NESTED : 0), inner.b.data(), inner.b.size());
	}
	stream &raw(std::initializer_list<unsigned char> bytes)
	{
		b.insert(b.end(), bytes);
		return *this;
	}
	const struct nlattr *head() const { return (const struct nlattr *)b.data(); }
	int len() const { return (int)b.size(); }
};

enum { A_UNSPEC, A_U8, A_U32, A_STR, A_NUL, A_FLAG, A_BF, A_NEST, A_ARR, A_BIN, A_S16, A_MASK, A_REJ, A_BE16, A_MAX = A_BE16 };

const struct netlink_range_validation u8_range = { 10, 20 };
const struct nla_policy inner_policy[3] = {
	[1] = { .type = NLA_U32 },
	[2] = { .type = NLA_STRING, .len = 3 },
};

const struct nla_policy policy[A_MAX + 1] = {
	[A_U8] = NLA_POLICY_FULL_RANGE(NLA_U8, &u8_range),
	[A_U32] = { .type = NLA_U32 },
	[A_STR] = { .type = NLA_STRING, .len = 4 },
	[A_NUL] = { .type = NLA_NUL_STRING, .len = 4 },
	[A_FLAG] = { .type = NLA_FLAG },
	[A_BF] = NLA_POLICY_BITFIELD32(0x7),
	[A_NEST] = NLA_POLICY_NESTED(2, inner_policy),
	[A_ARR] = NLA_POLICY_NESTED_ARRAY(2, inner_policy),
	[A_BIN] = { .type = NLA_BINARY, .len = 6 },
	[A_S16] = NLA_POLICY_RANGE(NLA_S16, -5, 5),
	[A_MASK] = NLA_POLICY_MASK(NLA_U16, 0x00f0),
	[A_REJ] = NLA_POLICY_REJECT("no longer supported"),
	[A_BE16] = NLA_POLICY_MAX(NLA_BE16, 1000),
};

struct outcome {
	int err;
	std::string msg;
	const struct nlattr *bad;
	const struct nla_policy *pol;
};

outcome run(const stream &s, unsigned int mode, const struct nla_policy *pol = policy, int maxtype = A_MAX,
	    struct nlattr **tb = nullptr)
{
	struct netlink_ext_ack ack = {};
	int err = tb ? __nla_parse(tb, maxtype, s.head(), s.len(), pol, mode, &ack)
		     : __nla_validate(s.head(), s.len(), maxtype, pol, mode, &ack);

	return { err, ack._msg ? ack._msg : "", ack.bad_attr, ack.policy };
}

class netlink_attr : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::take_log();
		vatok_host::reset_warnings();
	}
};

TEST_F(netlink_attr, one_attribute_against_its_policy_entry)
{
	struct bf {
		u32 value, selector;
	};
	struct row {
		const char *what;
		stream s;
		unsigned int mode;
		int err;
		const char *msg;
	};
	const std::vector<row> rows = {
		{ "u8 inside its range", stream().val<u8>(A_U8, 15), NL_VALIDATE_STRICT, 0, "" },
		{ "u8 below its range", stream().val<u8>(A_U8, 9), NL_VALIDATE_STRICT, -ERANGE, "integer out of range" },
		{ "u8 empty", stream().put(A_U8, nullptr, 0), NL_VALIDATE_LIBERAL, -ERANGE,
		  "Attribute failed policy validation" },
		{ "u32 of 5 bytes, strict", stream().put(A_U32, "abcde", 5), NL_VALIDATE_STRICT, -EINVAL,
		  "invalid attribute length" },
		{ "string of len", stream().str(A_STR, "abcd", 4), NL_VALIDATE_STRICT, 0, "" },
		{ "string of len plus its zero", stream().str(A_STR, "abcd", 5), NL_VALIDATE_STRICT, 0, "" },
		{ "string one too long", stream().str(A_STR, "abcde", 5), NL_VALIDATE_STRICT, -ERANGE,
		  "Attribute failed policy validation" },
		{ "empty string", stream().str(A_STR, "", 0), NL_VALIDATE_STRICT, -ERANGE,
		  "Attribute failed policy validation" },
		{ "nul string with its zero", stream().str(A_NUL, "ab", 3), NL_VALIDATE_STRICT, 0, "" },
		{ "nul string without a zero", stream().str(A_NUL, "ab", 2), NL_VALIDATE_STRICT, -EINVAL,
		  "Attribute failed policy validation" },
		{ "nul string zero only past len+1", stream().str(A_NUL, "abcdef", 7), NL_VALIDATE_STRICT, -EINVAL,
		  "Attribute failed policy validation" },
		{ "flag empty", stream().put(A_FLAG, nullptr, 0), NL_VALIDATE_STRICT, 0, "" },
		{ "flag with payload", stream().val<u8>(A_FLAG, 1), NL_VALIDATE_LIBERAL, -ERANGE,
		  "Attribute failed policy validation" },
		{ "bitfield selected", stream().val<bf>(A_BF, { 1, 3 }), NL_VALIDATE_STRICT, 0, "" },
		{ "bitfield value not selected", stream().val<bf>(A_BF, { 1, 0 }), NL_VALIDATE_STRICT, -EINVAL,
		  "Attribute failed policy validation" },
		{ "bitfield unknown bit", stream().val<bf>(A_BF, { 8, 8 }), NL_VALIDATE_STRICT, -EINVAL,
		  "Attribute failed policy validation" },
		{ "bitfield short", stream().val<u32>(A_BF, 1), NL_VALIDATE_STRICT, -ERANGE,
		  "Attribute failed policy validation" },
		{ "binary at len", stream().put(A_BIN, "123456", 6), NL_VALIDATE_STRICT, 0, "" },
		{ "binary over len", stream().put(A_BIN, "1234567", 7), NL_VALIDATE_STRICT, -ERANGE,
		  "Attribute failed policy validation" },
		{ "s16 at its minimum", stream().val<s16>(A_S16, -5), NL_VALIDATE_STRICT, 0, "" },
		{ "s16 below", stream().val<s16>(A_S16, -6), NL_VALIDATE_STRICT, -ERANGE, "integer out of range" },
		{ "mask inside", stream().val<u16>(A_MASK, 0x30), NL_VALIDATE_STRICT, 0, "" },
		{ "mask reserved bit", stream().val<u16>(A_MASK, 0x101), NL_VALIDATE_STRICT, -EINVAL,
		  "reserved bit set" },
		{ "reject", stream().val<u32>(A_REJ, 0), NL_VALIDATE_STRICT, -EINVAL, "no longer supported" },
		{ "be16 at max", stream().val<u16>(A_BE16, __builtin_bswap16(1000)), NL_VALIDATE_STRICT, 0, "" },
		{ "be16 over max", stream().val<u16>(A_BE16, __builtin_bswap16(1001)), NL_VALIDATE_STRICT, -ERANGE,
		  "integer out of range" },
		{ "flag bit on a plain type", stream().put(A_U32 | NLA_F_NESTED, "abcd", 4), NL_VALIDATE_STRICT,
		  -EINVAL, "NLA_F_NESTED not expected" },
		{ "nested without its flag", stream().nest(A_NEST, stream().val<u32>(1, 7), false), NL_VALIDATE_STRICT,
		  -EINVAL, "NLA_F_NESTED is missing" },
		{ "nested payload too short", stream().put(A_NEST | NLA_F_NESTED, "ab", 2), NL_VALIDATE_STRICT, -ERANGE,
		  "Attribute failed policy validation" },
		{ "nested keeps the inner text", stream().nest(A_NEST, stream().str(2, "long", 4)), NL_VALIDATE_STRICT,
		  -ERANGE, "Attribute failed policy validation" },
		{ "type above max, strict", stream().val<u32>(A_MAX + 1, 1), NL_VALIDATE_STRICT, -EINVAL,
		  "Unknown attribute type" },
		{ "type 0 strict", stream().val<u32>(0, 1), NL_VALIDATE_MAXTYPE, -EINVAL, "Unknown attribute type" },
		{ "type 0 liberal", stream().val<u32>(0, 1), NL_VALIDATE_LIBERAL, 0, "" },
		{ "type above max liberal", stream().val<u32>(A_MAX + 1, 1), NL_VALIDATE_LIBERAL, 0, "" },
	};

	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		outcome o = run(r.s, r.mode);
		EXPECT_EQ(o.err, r.err);
		EXPECT_EQ(o.msg, r.msg);
		if (r.err)
			EXPECT_NE(o.bad, nullptr);
	}
}

TEST_F(netlink_attr, wrong_exact_length_is_only_a_warning_in_liberal_mode)
{
	outcome o = run(stream().put(A_U32, "abcde", 5), NL_VALIDATE_LIBERAL);
	EXPECT_EQ(o.err, 0);
	EXPECT_EQ(vatok_host::take_log(), "netlink: 'vatok_host': attribute type 2 has an invalid length.\n");
}

TEST_F(netlink_attr, the_failing_attribute_and_policy_entry_are_named)
{
	stream s = stream().val<u32>(A_U32, 1).val<u8>(A_U8, 99);
	outcome o = run(s, NL_VALIDATE_STRICT);
	EXPECT_EQ(o.err, -ERANGE);
	EXPECT_EQ(o.bad, (const struct nlattr *)(s.b.data() + 8));
	EXPECT_EQ(o.pol, &policy[A_U8]);

	/* The family's own reject text names the attribute but no policy entry. */
	o = run(stream().val<u32>(A_REJ, 0), NL_VALIDATE_STRICT);
	EXPECT_NE(o.bad, nullptr);
	EXPECT_EQ(o.pol, nullptr);
}

TEST_F(netlink_attr, leftover_bytes_warn_and_fail_only_with_trailing)
{
	stream s = stream().val<u32>(A_U32, 1).raw({ 1, 2, 3 });
	outcome o = run(s, NL_VALIDATE_LIBERAL);
	EXPECT_EQ(o.err, 0);
	EXPECT_EQ(o.msg, "bytes leftover after parsing attributes");
	EXPECT_EQ(vatok_host::take_log(),
		  "netlink: 3 bytes leftover after parsing attributes in process `vatok_host'.\n");
	EXPECT_EQ(run(s, NL_VALIDATE_TRAILING).err, -EINVAL);

	/* A header claiming more than remains ends the walk: the rest is leftover. */
	stream t = stream().val<u32>(A_U32, 1);
	t.b.insert(t.b.end(), { 200, 0, A_U32, 0, 1, 2, 3, 4 });
	EXPECT_EQ(run(t, NL_VALIDATE_TRAILING).err, -EINVAL);
	/* So does a length below the header size. */
	stream u = stream().raw({ 2, 0, A_U32, 0 });
	EXPECT_EQ(run(u, NL_VALIDATE_TRAILING).err, -EINVAL);
}

TEST_F(netlink_attr, parse_indexes_the_last_attribute_of_each_type_and_stops_at_the_first_failure)
{
	struct nlattr *tb[A_MAX + 1];
	stream s = stream().val<u32>(A_U32, 1).val<u32>(A_U32, 2).str(A_STR, "ab", 3);
	ASSERT_EQ(run(s, NL_VALIDATE_STRICT, policy, A_MAX, tb).err, 0);
	EXPECT_EQ(nla_get_u32(tb[A_U32]), 2u);
	EXPECT_EQ(nla_strcmp(tb[A_STR], "ab"), 0);
	EXPECT_EQ(tb[A_U8], nullptr);

	stream bad = stream().val<u32>(A_U32, 1).val<u8>(A_U8, 1).str(A_STR, "ab", 3);
	EXPECT_EQ(run(bad, NL_VALIDATE_STRICT, policy, A_MAX, tb).err, -ERANGE);
	EXPECT_NE(tb[A_U32], nullptr);
	EXPECT_EQ(tb[A_STR], nullptr);
}

TEST_F(netlink_attr, nesting_depth_is_bounded)
{
	static struct nla_policy self[2];
	self[1] = NLA_POLICY_NESTED(1, self);

	auto nested = [](int levels) {
		stream s;
		for (int i = 0; i < levels; i++)
			s = stream().nest(1, s);
		return s;
	};
	/* Ten levels: the innermost non-empty stream is parsed at depth 9. */
	EXPECT_EQ(run(nested(10), NL_VALIDATE_STRICT, self, 1).err, 0);
	outcome o = run(nested(11), NL_VALIDATE_STRICT, self, 1);
	EXPECT_EQ(o.err, -EINVAL);
	EXPECT_EQ(o.msg, "allowed policy recursion depth exceeded");
}

TEST_F(netlink_attr, strict_start_type_upgrades_a_liberal_parse)
{
	struct nla_policy pol[3] = {};
	pol[0].strict_start_type = 2;
	pol[1] = NLA_POLICY_NESTED(2, inner_policy);
	pol[2] = NLA_POLICY_NESTED(2, inner_policy);
	stream inner = stream().val<u32>(3, 1);

	EXPECT_EQ(run(stream().nest(1, inner), NL_VALIDATE_LIBERAL, pol, 2).err, 0);
	outcome o = run(stream().nest(2, inner), NL_VALIDATE_LIBERAL, pol, 2);
	EXPECT_EQ(o.err, -EINVAL);
	EXPECT_EQ(o.msg, "Unknown attribute type");
}

TEST_F(netlink_attr, nested_arrays_check_each_element)
{
	stream good = stream().nest(1, stream().val<u32>(1, 5)).put(2, nullptr, 0);
	stream stray = good;
	stray.b.insert(stray.b.end(), { 0xee, 0xee });
	EXPECT_EQ(run(stream().nest(A_ARR, good), NL_VALIDATE_STRICT).err, 0);

	/* Stray bytes after the last element: no warning, no text, no error. */
	outcome o = run(stream().nest(A_ARR, stray), NL_VALIDATE_STRICT);
	EXPECT_EQ(o.err, 0);
	EXPECT_EQ(o.msg, "");
	EXPECT_EQ(vatok_host::take_log(), "");

	o = run(stream().nest(A_ARR, stream().put(1, "ab", 2)), NL_VALIDATE_STRICT);
	EXPECT_EQ(o.err, -ERANGE);
	EXPECT_EQ(o.msg, "Array element too short");
	EXPECT_EQ(o.pol, inner_policy);

	o = run(stream().nest(A_ARR, stream().nest(1, stream().str(2, "long", 4))), NL_VALIDATE_STRICT);
	EXPECT_EQ(o.err, -ERANGE);
}

TEST_F(netlink_attr, binary_too_long_is_a_warning_unless_strict)
{
	struct nla_policy pol[2] = {};
	pol[1] = { .type = NLA_BINARY, .validation_type = NLA_VALIDATE_RANGE_WARN_TOO_LONG, .min = 2, .max = 4 };
	EXPECT_EQ(run(stream().put(1, "123456", 6), NL_VALIDATE_LIBERAL, pol, 1).err, 0);
	EXPECT_EQ(vatok_host::take_log(), "netlink: 'vatok_host': attribute type 11 has an invalid length.\n");
	outcome o = run(stream().put(1, "123456", 6), NL_VALIDATE_STRICT_ATTRS, pol, 1);
	EXPECT_EQ(o.err, -EINVAL);
	EXPECT_EQ(o.msg, "invalid attribute length");
	o = run(stream().put(1, "1", 1), NL_VALIDATE_LIBERAL, pol, 1);
	EXPECT_EQ(o.err, -ERANGE);
	EXPECT_EQ(o.msg, "binary attribute size out of range");
}

TEST_F(netlink_attr, unspec_entries)
{
	struct nla_policy pol[2] = {};
	pol[1] = { .type = NLA_UNSPEC, .len = 2 };
	outcome o = run(stream().put(1, "ab", 2), NL_VALIDATE_UNSPEC, pol, 1);
	EXPECT_EQ(o.err, -EINVAL);
	EXPECT_EQ(o.msg, "Unsupported attribute");
	EXPECT_EQ(run(stream().put(1, "ab", 2), NL_VALIDATE_LIBERAL, pol, 1).err, 0);
	EXPECT_EQ(run(stream().put(1, "a", 1), NL_VALIDATE_LIBERAL, pol, 1).err, -ERANGE);
}

TEST_F(netlink_attr, ranges_of_policy_entries)
{
	struct netlink_range_validation r;
	struct nla_policy p = NLA_POLICY_MIN(NLA_U16, 3);
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.min, 3u);
	EXPECT_EQ(r.max, 65535u);
	p = { .type = NLA_U64 };
	nla_get_range_unsigned(&p, &r);
	EXPECT_EQ(r.max, ~0ull);

	struct netlink_range_validation_signed rs;
	p = NLA_POLICY_MAX(NLA_S8, 3);
	nla_get_range_signed(&p, &rs);
	EXPECT_EQ(rs.min, -128);
	EXPECT_EQ(rs.max, 3);
}

TEST_F(netlink_attr, reading_helpers)
{
	stream s = stream().str(1, "name\0\0\0", 7).put(2, "abc", 3).val<u32>(3, 0x01020304);
	const struct nlattr *name = nla_find(s.head(), s.len(), 1);
	const struct nlattr *abc = nla_find(s.head(), s.len(), 2);
	ASSERT_NE(name, nullptr);
	ASSERT_NE(abc, nullptr);
	EXPECT_EQ(nla_find(s.head(), s.len(), 4), nullptr);

	EXPECT_EQ(nla_strcmp(name, "name"), 0);
	EXPECT_GT(nla_strcmp(name, "nam"), 0);
	EXPECT_EQ(nla_memcmp(abc, "abc", 3), 0);
	EXPECT_NE(nla_memcmp(abc, "abd", 3), 0);
	EXPECT_EQ(nla_memcmp(abc, "ab", 2), 1);

	char buf[8];
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(nla_memcpy(buf, abc, 5), 3);
	EXPECT_EQ(std::string(buf, 5), std::string("abc\0\0", 5));
	EXPECT_EQ(buf[5], 'x');

	/* One trailing zero is not counted; a destination too small gets the truncated, terminated text. */
	EXPECT_EQ(nla_strscpy(buf, abc, 4), 3);
	EXPECT_STREQ(buf, "abc");
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(nla_strscpy(buf, abc, 3), -E2BIG);
	EXPECT_EQ(std::string(buf, 3), std::string("ab\0", 3));
	EXPECT_EQ(nla_strscpy(buf, abc, 0), -E2BIG);
	EXPECT_EQ(nla_strscpy(buf, abc, 65536), -E2BIG);
	EXPECT_EQ(vatok_host::warning_count(), 1);

	char *dup = nla_strdup(abc, GFP_KERNEL);
	ASSERT_NE(dup, nullptr);
	EXPECT_STREQ(dup, "abc");
	kfree(dup);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(nla_strdup(abc, GFP_KERNEL), nullptr);
	vatok_host::reset_allocation_failures();
}

TEST_F(netlink_attr, policy_length_counts_the_largest_message)
{
	const struct nla_policy p[4] = {
		[0] = {},
		[1] = { .type = NLA_U32 },
		[2] = { .type = NLA_STRING, .len = 5 },
		[3] = { .type = NLA_MSECS },
	};
	EXPECT_EQ(nla_policy_len(p, 4), 8 + 12 + 12);
}

} // namespace
