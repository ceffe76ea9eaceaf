/*
 * The security-module order and blob layout, on a table shaped like the
 * full build's eight modules: the default order, "lsm=" and "security="
 * in their combinations, the exclusive modules, the blob offsets and
 * totals, and the boot stopping when the order cannot be allocated.
 */
#include <vatok/lsm_hooks.h>
#include <vatok/slab.h>

#include <vatok_host/boot.h>
#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../security/lsm_order.h"

namespace {

int init_noop()
{
	return 0;
}

struct fixture {
	int sevatok_boot = 1, apparmor_boot = 1;
	struct lsm_blob_sizes sevatok_blobs = { 24, 16, 40, 72, 8, 4, 0 };
	struct lsm_blob_sizes smack_blobs = { 88, 8, 32, 40, 8, 8, 0 };
	struct lsm_blob_sizes apparmor_blobs = { 8, 24, 0, 0, 0, 0, 32 };
	std::vector<struct lsm_info> table;
	struct lsm_blob_sizes totals = {};

	fixture()
	{
		table = {
			{ "capability", LSM_ORDER_FIRST, 0, nullptr, init_noop, nullptr },
			{ "sevatok", LSM_ORDER_MUTABLE, 3, &sevatok_boot, init_noop, &sevatok_blobs },
			{ "smack", LSM_ORDER_MUTABLE, 3, nullptr, init_noop, &smack_blobs },
			{ "apparmor", LSM_ORDER_MUTABLE, 3, &apparmor_boot, init_noop, &apparmor_blobs },
			{ "yama", LSM_ORDER_MUTABLE, 0, nullptr, init_noop, nullptr },
			{ "loadpin", LSM_ORDER_MUTABLE, 0, nullptr, init_noop, nullptr },
			{ "lockdown", LSM_ORDER_MUTABLE, 0, nullptr, init_noop, nullptr },
			{ "integrity", LSM_ORDER_MUTABLE, 0, nullptr, init_noop, nullptr },
		};
	}

	/* The running modules in order, "name" or "-name" for an ordered but refused one. */
	std::string run(const char *lsm, const char *security)
	{
		struct lsm_order_state s = {};

		s.table = table.data();
		s.table_end = table.data() + table.size();
		s.chosen_lsm_order = lsm;
		s.chosen_major_lsm = security;
		s.sizes = &totals;
		lsm_build_order(&s);
		std::string out;
		for (int i = 0; i < s.last; i++) {
			if (!out.empty())
				out += ",";
			out += (is_enabled(s.ordered[i]) ? "" : "-") + std::string(s.ordered[i]->name);
		}
		EXPECT_EQ(s.ordered[s.last], nullptr);
		kfree(s.ordered);
		return out;
	}

	bool enabled(const char *name)
	{
		for (auto &l : table)
			if (std::string(l.name) == name)
				return is_enabled(&l);
		return false;
	}
};

TEST(lsm_order, default_order_keeps_one_exclusive_module)
{
	fixture f;

	EXPECT_EQ(f.run(nullptr, nullptr), "capability,lockdown,yama,loadpin,integrity,apparmor,-sevatok,-smack");
	/* The refused module's own boot switch reflects the decision. */
	EXPECT_EQ(f.sevatok_boot, 0);
	EXPECT_EQ(f.apparmor_boot, 1);
	EXPECT_EQ(f.totals.lbs_cred, 8);
	EXPECT_EQ(f.totals.lbs_file, 24);
	EXPECT_EQ(f.totals.lbs_inode, 0);
	EXPECT_EQ(f.totals.lbs_task, 32);
	EXPECT_EQ(f.totals.lbs_superblock, 0);
	/* The shared cells were never written. */
	EXPECT_EQ(lsm_enabled_true, 1);
	EXPECT_EQ(lsm_enabled_false, 0);
}

TEST(lsm_order, security_option_picks_the_major_module)
{
	fixture f;

	EXPECT_EQ(f.run(nullptr, "sevatok"), "capability,lockdown,yama,loadpin,integrity,-apparmor,sevatok,-smack");
	EXPECT_EQ(f.apparmor_boot, 0);
	EXPECT_EQ(f.totals.lbs_cred, 24);
	EXPECT_EQ(f.totals.lbs_file, 16);
	EXPECT_EQ(f.totals.lbs_inode, 56);
	EXPECT_EQ(f.sevatok_blobs.lbs_inode, 16); /* after the RCU record */
	EXPECT_EQ(f.totals.lbs_superblock, 72);
	EXPECT_EQ(f.totals.lbs_ipc, 8);
	EXPECT_EQ(f.totals.lbs_msg_msg, 4);
	EXPECT_EQ(f.totals.lbs_task, 0);
}

TEST(lsm_order, option_cases)
{
	static const struct {
		const char *lsm, *security, *want;
	} cases[] = {
		{ "lockdown,sevatok", nullptr, "capability,lockdown,sevatok" },
		{ "capability,nosuch,,yama,yama", nullptr, "capability,yama" },
		{ "", nullptr, "capability" },
		{ "smack,apparmor", nullptr, "capability,smack,-apparmor" },
		{ "yama", "smack", "capability,yama" },		    /* lsm= supersedes security= */
		{ nullptr, "nosuch", "capability,lockdown,yama,loadpin,integrity,-apparmor,-sevatok,-smack" },
		{ "yama", nullptr, "capability,yama" },
	};

	for (auto &c : cases) {
		fixture f;

		vatok_host::take_log();
		EXPECT_EQ(f.run(c.lsm, c.security), c.want) << (c.lsm ? c.lsm : "(no lsm=)") << " / "
							     << (c.security ? c.security : "(no security=)");
		if (c.lsm && c.security)
			EXPECT_NE(vatok_host::take_log().find("security= is ignored because it is superseded by lsm="),
				  std::string::npos);
	}
}

TEST(lsm_order, security_option_adds_a_missing_major_module_last)
{
	fixture f;
	struct lsm_order_state s = {};

	s.table = f.table.data();
	s.table_end = f.table.data() + f.table.size();
	s.chosen_major_lsm = "smack";
	s.sizes = &f.totals;
	s.ordered = (struct lsm_info **)kcalloc(f.table.size() + 1, sizeof(*s.ordered), GFP_KERNEL);
	ordered_lsm_parse(&s, "yama", "cmdline");
	ASSERT_EQ(s.last, 3);
	EXPECT_STREQ(s.ordered[2]->name, "smack");
	EXPECT_FALSE(f.enabled("apparmor"));
	kfree(s.ordered);
}

TEST(lsm_order, blob_offsets_pack_in_module_order)
{
	struct lsm_blob_sizes totals = {};
	struct lsm_blob_sizes a = { 8, 0, 40, 0, 0, 0, 4 }, b = { 16, 0, 8, 0, 0, 0, 0 }, none = {};

	lsm_set_blob_sizes(&a, &totals);
	lsm_set_blob_sizes(&none, &totals);
	lsm_set_blob_sizes(&b, &totals);
	EXPECT_EQ(a.lbs_cred, 0);
	EXPECT_EQ(b.lbs_cred, 8);
	EXPECT_EQ(a.lbs_inode, 16);
	EXPECT_EQ(b.lbs_inode, 56);
	EXPECT_EQ(totals.lbs_cred, 24);
	EXPECT_EQ(totals.lbs_inode, 64);
	EXPECT_EQ(totals.lbs_task, 4);
	EXPECT_EQ(none.lbs_cred, 0);
}

/* Without the order array nothing could run safely: the boot stops. */
TEST(lsm_order, failed_order_allocation_stops_the_boot)
{
	fixture f;

	vatok_host::fail_allocations_after(0);
	EXPECT_THROW(f.run(nullptr, nullptr), vatok_host::kernel_panic);
	vatok_host::reset_allocation_failures();
}

/* Without the copy of the order string every module but the first would be off: the boot stops. */
TEST(lsm_order, failed_order_string_copy_stops_the_boot)
{
	fixture f;
	struct lsm_order_state s = {};

	s.table = f.table.data();
	s.table_end = f.table.data() + f.table.size();
	s.sizes = &f.totals;
	s.ordered = (struct lsm_info **)kcalloc(f.table.size() + 1, sizeof(*s.ordered), GFP_KERNEL);
	vatok_host::fail_allocations_after(0);
	EXPECT_THROW(ordered_lsm_parse(&s, "yama,loadpin", "cmdline"), vatok_host::kernel_panic);
	vatok_host::reset_allocation_failures();
	/* Nothing was decided on the way: no module was switched off. */
	EXPECT_TRUE(f.enabled("apparmor") || f.table[3].enabled == &f.apparmor_boot);
	EXPECT_EQ(f.apparmor_boot, 1);
	kfree(s.ordered);
}

TEST(lsm_order, names_are_appended_once_in_a_row)
{
	char *names = nullptr;

	EXPECT_EQ(lsm_append("capability", &names), 0);
	EXPECT_EQ(lsm_append("yama", &names), 0);
	EXPECT_EQ(lsm_append("yama", &names), 0);
	EXPECT_EQ(lsm_append("loadpin", &names), 0);
	EXPECT_STREQ(names, "capability,yama,loadpin");
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(lsm_append("apparmor", &names), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_STREQ(names, "capability,yama,loadpin");
	kfree(names);
}

} // namespace
