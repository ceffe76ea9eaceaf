/*
 * Sysctl value handlers: the text grammar of writes and reads, ranges,
 * unit conversions, the strict-write rule and the bitmap list form.
 */
#include <vatok/bitmap.h>
#include <vatok/errno.h>
#include <vatok/jump_label.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>

#include <vatok_host/shim.h>
#include <vatok_host/task.h>

namespace {

struct result {
	int ret;
	size_t len;
	loff_t pos;
};

/* A write as the proc layer makes it: the bytes, NUL-terminated just past the count. */
result put(struct ctl_table *t, const std::string &text, loff_t pos = 0)
{
	std::vector<char> buf(text.begin(), text.end());
	buf.push_back('\0');
	size_t len = text.size();
	int ret = t->proc_handler(t, 1, buf.data(), &len, &pos);
	return { ret, len, pos };
}

std::string get(struct ctl_table *t, size_t room = 256, loff_t pos = 0, int *ret = nullptr)
{
	std::vector<char> buf(room + 1, '#');
	size_t len = room;
	int r = t->proc_handler(t, 0, buf.data(), &len, &pos);
	if (ret)
		*ret = r;
	return std::string(buf.data(), len);
}

class sysctl : public ::testing::Test {
protected:
	void SetUp() override
	{
		sysctl_writes_strict = SYSCTL_WRITES_STRICT;
		vatok_host::take_log();
	}
	void TearDown() override
	{
		sysctl_writes_strict = SYSCTL_WRITES_STRICT;
		vatok_host::set_capable(true);
	}
};

TEST_F(sysctl, int_values_are_parsed_strictly)
{
	int v = 0;
	struct ctl_table t = { .procname = "v", .data = &v, .maxlen = sizeof(v), .mode = 0644,
			       .proc_handler = proc_dointvec };
	struct row {
		const char *text;
		int ret, value;
	} rows[] = {
		{ "  7\n", 0, 7 }, { "7x", -EINVAL, 0 }, { "+7", -EINVAL, 0 }, { "-0", 0, 0 }, { "0x1f", 0, 31 },
		{ "010", 0, 8 }, { "2147483648", -EINVAL, 0 }, { "-2147483648", 0, INT_MIN },
		{ "000000000000000000001", -EINVAL, 0 } /* 21 characters */, { "00000000000000000001", 0, 1 },
		{ "   ", -EINVAL, 0 }, { "-", -EINVAL, 0 }, { "18446744073709551616", -EINVAL, 0 },
		{ "7\t", 0, 7 }, { "7,", -EINVAL, 0 },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.text);
		v = 0;
		EXPECT_EQ(put(&t, r.text).ret, r.ret);
		EXPECT_EQ(v, r.value);
	}
}

TEST_F(sysctl, vectors_read_tab_separated_and_stop_at_their_element_count)
{
	int v[3] = { 1, -2, 3 };
	struct ctl_table t = { .procname = "v", .data = v, .maxlen = sizeof(v), .proc_handler = proc_dointvec };
	EXPECT_EQ(get(&t), "1\t-2\t3\n");
	EXPECT_EQ(get(&t, 4), "1\t-2");
	EXPECT_EQ(get(&t, 256, 1), "");

	/* Surplus numbers are left unparsed, and not counted as consumed. */
	struct ctl_table one = { .procname = "one", .data = v, .maxlen = sizeof(int), .proc_handler = proc_dointvec };
	result r = put(&one, "5 6");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 2u);
	EXPECT_EQ(r.pos, 2);
	EXPECT_EQ(v[0], 5);

	/* A bad element keeps those before it. */
	EXPECT_EQ(put(&t, "9 8 x").ret, -EINVAL);
	EXPECT_EQ(v[0], 9);
	EXPECT_EQ(v[1], 8);
	EXPECT_EQ(v[2], 3);
}

TEST_F(sysctl, writes_at_a_nonzero_position_by_mode)
{
	int v = 1;
	struct ctl_table t = { .procname = "pos", .data = &v, .maxlen = sizeof(v), .proc_handler = proc_dointvec };
	result r = put(&t, "42", 2);
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.pos, 4);
	EXPECT_EQ(v, 1);

	sysctl_writes_strict = SYSCTL_WRITES_WARN;
	EXPECT_EQ(put(&t, "42", 2).ret, 0);
	EXPECT_EQ(v, 42);
	EXPECT_NE(vatok_host::take_log().find("vatok_host wrote to pos when file position was not 0!"),
		  std::string::npos);

	sysctl_writes_strict = SYSCTL_WRITES_LEGACY;
	EXPECT_EQ(put(&t, "43", 2).ret, 0);
	EXPECT_EQ(v, 43);
	EXPECT_EQ(vatok_host::take_log(), "");
}

TEST_F(sysctl, ranges_and_units)
{
	int v = 0;
	struct ctl_table t = { .procname = "r", .data = &v, .maxlen = sizeof(v), .proc_handler = proc_dointvec_minmax,
			       .extra1 = SYSCTL_ONE, .extra2 = SYSCTL_ONE_HUNDRED };
	EXPECT_EQ(put(&t, "100").ret, 0);
	EXPECT_EQ(put(&t, "101").ret, -EINVAL);
	EXPECT_EQ(put(&t, "0").ret, -EINVAL);
	EXPECT_EQ(v, 100);

	t.proc_handler = proc_dointvec_jiffies;
	EXPECT_EQ(put(&t, "8589935").ret, -EINVAL);
	EXPECT_EQ(put(&t, "8589934").ret, 0);
	v = 499;
	EXPECT_EQ(get(&t), "1\n");
	EXPECT_EQ(put(&t, "-2").ret, 0);
	EXPECT_EQ(v, -500);

	t.proc_handler = proc_dointvec_ms_jiffies;
	EXPECT_EQ(put(&t, "10").ret, 0);
	EXPECT_EQ(v, 3); /* rounded up to whole ticks */
	EXPECT_EQ(get(&t), "12\n");

	t.proc_handler = proc_dointvec_userhz_jiffies;
	EXPECT_EQ(put(&t, "100").ret, 0);
	EXPECT_EQ(v, 250);
	EXPECT_EQ(get(&t), "100\n");

	t.proc_handler = proc_dointvec_ms_jiffies_minmax;
	t.extra1 = SYSCTL_ONE;
	t.extra2 = SYSCTL_ONE_HUNDRED; /* in ticks */
	EXPECT_EQ(put(&t, "400").ret, 0);
	EXPECT_EQ(v, 100);
	EXPECT_EQ(put(&t, "404").ret, -EINVAL);

	alignas(int) bool flags[2 * sizeof(int)] = {};
	struct ctl_table b = { .procname = "b", .data = flags, .maxlen = 2 * sizeof(int), .proc_handler = proc_dobool };
	EXPECT_EQ(put(&b, "-5 0").ret, 0);
	EXPECT_TRUE(flags[0]);
	EXPECT_FALSE(flags[sizeof(int)]);
	EXPECT_EQ(get(&b), "1\t0\n");
}

TEST_F(sysctl, unsigned_entries_take_exactly_one_value)
{
	unsigned int u = 0;
	struct ctl_table t = { .procname = "u", .data = &u, .maxlen = sizeof(u), .proc_handler = proc_douintvec };
	result r = put(&t, " 4294967295 junk");
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.len, 16u); /* the whole write counts as consumed */
	EXPECT_EQ(u, 4294967295u);
	EXPECT_EQ(put(&t, "4294967296").ret, -EINVAL);
	EXPECT_EQ(put(&t, "-1").ret, -EINVAL);
	EXPECT_EQ(put(&t, " \n").ret, -EINVAL);
	EXPECT_EQ(get(&t), "4294967295\n");

	unsigned int pair[2];
	struct ctl_table bad = { .procname = "p", .data = pair, .maxlen = sizeof(pair), .proc_handler = proc_douintvec };
	EXPECT_EQ(put(&bad, "1").ret, -EINVAL);

	static const unsigned int lo = 2, hi = 9, big = 256;
	t.proc_handler = proc_douintvec_minmax;
	t.extra1 = (void *)&lo;
	t.extra2 = (void *)&hi;
	EXPECT_EQ(put(&t, "10").ret, -EINVAL);
	EXPECT_EQ(put(&t, "9").ret, 0);

	u8 byte = 5;
	struct ctl_table b = { .procname = "b", .data = &byte, .maxlen = 1, .proc_handler = proc_dou8vec_minmax,
			       .extra1 = (void *)&lo, .extra2 = (void *)&hi };
	EXPECT_EQ(put(&b, "7").ret, 0);
	EXPECT_EQ(byte, 7);
	EXPECT_EQ(put(&b, "1").ret, -EINVAL);
	EXPECT_EQ(get(&b), "7\n");
	b.extra2 = (void *)&big;
	EXPECT_EQ(put(&b, "3").ret, -EINVAL);
	b.maxlen = 4;
	b.extra2 = (void *)&hi;
	EXPECT_EQ(put(&b, "3").ret, -EINVAL);
}

TEST_F(sysctl, unsigned_longs_scale_milliseconds_to_ticks)
{
	unsigned long v[2] = {};
	struct ctl_table t = { .procname = "l", .data = v, .maxlen = sizeof(v),
			       .proc_handler = proc_doulongvec_minmax, .extra2 = SYSCTL_LONG_MAX };
	EXPECT_EQ(put(&t, "18446744073709551615").ret, -EINVAL);
	EXPECT_EQ(put(&t, "9223372036854775807 3").ret, 0);
	EXPECT_EQ(get(&t), "9223372036854775807\t3\n");
	EXPECT_EQ(put(&t, "-1").ret, -EINVAL);

	t.proc_handler = proc_doulongvec_ms_jiffies_minmax;
	EXPECT_EQ(put(&t, "1000 8").ret, 0);
	EXPECT_EQ(v[0], 250u);
	EXPECT_EQ(v[1], 2u);
	EXPECT_EQ(get(&t), "1000\t8\n");
}

TEST_F(sysctl, strings)
{
	char s[8] = "ab";
	struct ctl_table t = { .procname = "s", .data = s, .maxlen = sizeof(s), .proc_handler = proc_dostring };
	EXPECT_EQ(get(&t), "ab\n");
	EXPECT_EQ(get(&t, 256, 1), "b\n");
	EXPECT_EQ(get(&t, 256, 3), "");

	/* Strict mode continues at the position: two more characters append. */
	result r = put(&t, "cd", 2);
	EXPECT_EQ(r.ret, 0);
	EXPECT_EQ(r.pos, 4);
	EXPECT_STREQ(s, "abcd");
	/* Past the end of the string the write is accepted and dropped. */
	EXPECT_EQ(put(&t, "zz", 6).ret, 0);
	EXPECT_STREQ(s, "abcd");

	EXPECT_EQ(put(&t, "hello world\n").ret, 0);
	EXPECT_STREQ(s, "hello w");
	EXPECT_EQ(put(&t, "x\ny").ret, 0);
	EXPECT_STREQ(s, "x");

	sysctl_writes_strict = SYSCTL_WRITES_LEGACY;
	EXPECT_EQ(put(&t, "new", 5).ret, 0);
	EXPECT_STREQ(s, "new");
}

TEST_F(sysctl, large_bitmaps_as_range_lists)
{
	unsigned long *map = bitmap_zalloc(64, GFP_KERNEL);
	struct ctl_table t = { .procname = "m", .data = &map, .maxlen = 64, .proc_handler = proc_do_large_bitmap };
	EXPECT_EQ(get(&t), "\n");
	for (int bit : { 0, 1, 2, 5, 7, 8 })
		set_bit(bit, map);
	EXPECT_EQ(get(&t), "0-2,5,7-8\n");

	EXPECT_EQ(put(&t, "3-1").ret, -EINVAL);
	EXPECT_EQ(get(&t), "0-2,5,7-8\n");
	EXPECT_EQ(put(&t, "4").ret, 0);
	EXPECT_EQ(get(&t), "4\n");
	EXPECT_EQ(put(&t, "10-12,63\n", 1).ret, 0);
	EXPECT_EQ(get(&t), "4,10-12,63\n");
	EXPECT_EQ(put(&t, "64").ret, -EINVAL);
	EXPECT_EQ(put(&t, "1;2").ret, -EINVAL);
	EXPECT_EQ(put(&t, "-1").ret, -EINVAL);

	/* A write longer than one pass leaves the item cut at the boundary for the next pass. */
	std::string items;
	while (items.size() < 4090)
		items += "1,";
	items += "33-40,";
	result r = put(&t, items);
	EXPECT_EQ(r.ret, 0);
	EXPECT_LT(r.len, items.size());
	EXPECT_EQ(put(&t, items.substr(r.len), r.pos).ret, 0);
	EXPECT_EQ(get(&t), "1,33-40\n");

	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(put(&t, "1").ret, -ENOMEM);
	vatok_host::reset_allocation_failures();
	bitmap_free(map);
}

TEST_F(sysctl, static_keys)
{
	DEFINE_STATIC_KEY_FALSE(key);
	struct ctl_table t = { .procname = "k", .data = &key.key, .maxlen = sizeof(int), .mode = 0644,
			       .proc_handler = proc_do_static_key };
	EXPECT_EQ(get(&t), "0\n");
	EXPECT_EQ(put(&t, "1").ret, 0);
	EXPECT_TRUE(static_key_enabled(&key));
	EXPECT_EQ(put(&t, "2").ret, -EINVAL);
	vatok_host::set_capable(false);
	EXPECT_EQ(put(&t, "0").ret, -EPERM);
	EXPECT_TRUE(static_key_enabled(&key));
	EXPECT_EQ(get(&t), "1\n");
}

} // namespace
