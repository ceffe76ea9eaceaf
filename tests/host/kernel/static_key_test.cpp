/*
 * Static-key use counts: counted users, the exact-one rule of enable and
 * disable, and the limits an increment or decrement may not cross.
 */
#include <vatok/jump_label.h>
#include <vatok/limits.h>

#include <vatok_host/shim.h>

#include <gtest/gtest.h>

namespace {

struct static_key_test : ::testing::Test {
	void SetUp() override { vatok_host::reset_warnings(); }
};

TEST_F(static_key_test, counted_users_keep_the_key_on)
{
	DEFINE_STATIC_KEY_FALSE(key);

	EXPECT_FALSE(static_key_enabled(&key));
	static_branch_inc(&key);
	static_branch_inc(&key);
	EXPECT_TRUE(static_key_enabled(&key));
	EXPECT_EQ(static_key_count(&key.key), 2);
	static_branch_dec(&key);
	EXPECT_TRUE(static_key_enabled(&key));
	static_branch_dec(&key);
	EXPECT_FALSE(static_key_enabled(&key));
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(static_key_test, limits_warn_and_change_nothing)
{
	struct {
		int start;
		bool inc;
		int want;
	} cases[] = {
		{ 0, false, 0 },              /* a decrement at 0 stays at 0 */
		{ INT_MAX, true, INT_MAX },   /* an increment at INT_MAX stays there */
		{ INT_MAX, false, INT_MAX - 1 },
		{ INT_MAX - 1, true, INT_MAX },
	};

	for (auto &c : cases) {
		struct static_key key = STATIC_KEY_INIT_FALSE;
		atomic_set(&key.enabled, c.start);
		vatok_host::reset_warnings();
		if (c.inc)
			static_key_slow_inc(&key);
		else
			static_key_slow_dec(&key);
		EXPECT_EQ(atomic_read(&key.enabled), c.want) << c.start << (c.inc ? " +1" : " -1");
		EXPECT_EQ(vatok_host::warning_count(), c.want == c.start ? 1 : 0) << c.start;
	}

	/* Repeated decrements never make a negative count that later increments would have to undo. */
	struct static_key key = STATIC_KEY_INIT_FALSE;
	static_key_slow_dec(&key);
	static_key_slow_dec(&key);
	static_key_slow_inc(&key);
	EXPECT_EQ(static_key_count(&key), 1);
	EXPECT_TRUE(static_key_enabled_raw(&key));
}

TEST_F(static_key_test, enable_and_disable_want_exactly_one_user)
{
	struct static_key key = STATIC_KEY_INIT_FALSE;

	static_key_enable(&key);
	static_key_enable(&key);
	EXPECT_EQ(static_key_count(&key), 1);
	static_key_disable(&key);
	static_key_disable(&key);
	EXPECT_EQ(static_key_count(&key), 0);
	EXPECT_EQ(vatok_host::warning_count(), 0);

	atomic_set(&key.enabled, 3);
	static_key_enable(&key);
	static_key_disable(&key);
	EXPECT_EQ(static_key_count(&key), 3);
	EXPECT_GE(vatok_host::warning_count(), 1);

	/* A first enabling in progress counts as one user and as on. */
	atomic_set(&key.enabled, -1);
	EXPECT_EQ(static_key_count(&key), 1);
	EXPECT_TRUE(static_key_enabled_raw(&key));
}

} // namespace
