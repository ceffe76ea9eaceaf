/*
 * User namespaces and per-user counts: charges up a chain of namespaces
 * with one level at its limit, the nesting limit, the rules for writing
 * the ID maps and the setgroups file, and the group calls inside a
 * namespace.
 */
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/syscalls_cred.h>
#include <vatok/user_namespace.h>

#include "cred_ktest_user.h"

/*
 * Credentials depth namespaces down from the caller's, creator user 0 at
 * each level; every level but the last maps all IDs through, so that the
 * next creator's IDs are visible in it.
 */
static struct cred *nested_creds(struct ktest *test, int depth)
{
	struct cred *c = prepare_creds();
	static const char all[] = "0 0 4294967295";

	if (!c)
		return nullptr;
	for (int i = 0; i < depth; i++) {
		struct user_namespace *ns;
		loff_t pos = 0;
		int err = create_user_ns(c);

		if (err) {
			KTEST_FAIL(test, "create_user_ns at depth %d: %d", i, err);
			abort_creds(c);
			return nullptr;
		}
		if (i == depth - 1)
			break;
		ns = c->user_ns;
		if (map_write_kernel(ns, current_cred(), all, sizeof(all) - 1, &pos, CAP_SETUID, &ns->uid_map,
				     &ns->parent->uid_map) < 0 ||
		    (pos = 0, map_write_kernel(ns, current_cred(), all, sizeof(all) - 1, &pos, CAP_SETGID, &ns->gid_map,
					       &ns->parent->gid_map)) < 0) {
			KTEST_FAIL(test, "maps at depth %d", i);
			abort_creds(c);
			return nullptr;
		}
	}
	return c;
}

static long count_of(struct user_namespace *ns, kuid_t uid, enum ucount_type t)
{
	struct ucounts *uc = alloc_ucounts(ns, uid);
	long v;

	if (!uc)
		return -1;
	v = atomic_long_read(&uc->ucount[t]);
	put_ucounts(uc);
	return v;
}

static void charge_stops_at_the_full_level(struct ktest *test)
{
	struct cred *c = nested_creds(test, 2);
	struct user_namespace *ns2, *ns1;
	struct ucounts *uc;

	KTEST_ASSERT_NOT_NULL(test, c);
	ns2 = c->user_ns;
	ns1 = ns2->parent;

	/* A charge made in ns2 counts in ns2, in ns1 and in the initial namespace. */
	uc = inc_ucount(ns2, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES);
	KTEST_ASSERT_NOT_NULL(test, uc);
	KTEST_EXPECT_EQ(test, count_of(ns2, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES), 1);
	KTEST_EXPECT_EQ(test, count_of(ns1, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES), 1);
	dec_ucount(uc, UCOUNT_PID_NAMESPACES);

	/* With ns1 at its limit nothing is charged anywhere. */
	ns1->ucount_max[UCOUNT_PID_NAMESPACES] = 0;
	KTEST_EXPECT_NULL(test, inc_ucount(ns2, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES));
	KTEST_EXPECT_EQ(test, count_of(ns2, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES), 0);
	KTEST_EXPECT_EQ(test, count_of(ns1, GLOBAL_ROOT_UID, UCOUNT_PID_NAMESPACES), 0);

	/* The same with namespaces: none can be created below a level allowing none. */
	ns1->ucount_max[UCOUNT_USER_NAMESPACES] = 0;
	{
		struct cred *deeper = prepare_creds();

		deeper->user_ns = get_user_ns(ns2);
		put_user_ns(current_user_ns());
		KTEST_EXPECT_EQ(test, create_user_ns(deeper), -ENOSPC);
		KTEST_EXPECT_EQ(test, count_of(ns2, GLOBAL_ROOT_UID, UCOUNT_USER_NAMESPACES), 0);
		abort_creds(deeper);
	}

	/* Resource counts: failing at the second level leaves the first level and the references alone. */
	uc = alloc_ucounts(ns2, GLOBAL_ROOT_UID);
	KTEST_ASSERT_NOT_NULL(test, uc);
	{
		int refs = atomic_read(&uc->count);

		ns2->rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = 0;
		KTEST_EXPECT_EQ(test, inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING), 0);
		KTEST_EXPECT_EQ(test, get_rlimit_value(uc, UCOUNT_RLIMIT_SIGPENDING), 0);
		KTEST_EXPECT_EQ(test, get_rlimit_value(ns2->ucounts, UCOUNT_RLIMIT_SIGPENDING), 0);
		KTEST_EXPECT_EQ(test, atomic_read(&uc->count), refs);
		ns2->rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = LONG_MAX;
		KTEST_EXPECT_EQ(test, inc_rlimit_get_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING), 1);
		KTEST_EXPECT_EQ(test, atomic_read(&uc->count), refs + 1);
		dec_rlimit_put_ucounts(uc, UCOUNT_RLIMIT_SIGPENDING);
		KTEST_EXPECT_EQ(test, atomic_read(&uc->count), refs);
	}
	put_ucounts(uc);
	abort_creds(c);
}

static void nesting_stops_at_level_33(struct ktest *test)
{
	struct cred *c = nested_creds(test, 33);

	KTEST_ASSERT_NOT_NULL(test, c);
	KTEST_EXPECT_EQ(test, c->user_ns->level, 33);
	KTEST_EXPECT_EQ(test, create_user_ns(c), -ENOSPC);
	abort_creds(c);
}

struct map_write_case {
	const char *text;
	loff_t pos;
	ssize_t ret;
};

static void map_text_rules(struct ktest *test)
{
	static const struct map_write_case cases[] = {
		{ "1 0 4294967295\n", 0, -EINVAL }, /* first + count wraps */
		{ "0 1000 10\n0 1000 10\n", 0, -EINVAL }, /* overlap */
		{ "0 1000 10\n", 1, -EINVAL },
		{ "", 0, -EINVAL },
		{ "0 1000 0\n", 0, -EINVAL },
		{ "x 1 1\n", 0, -EINVAL },
	};
	struct cred *c = nested_creds(test, 1);
	struct user_namespace *ns;
	const struct cred *opener = current_cred();
	ssize_t ret;
	loff_t pos;
	char line[40];

	KTEST_ASSERT_NOT_NULL(test, c);
	ns = c->user_ns;
	for (const struct map_write_case &mc : cases) {
		pos = mc.pos;
		ret = map_write_kernel(ns, opener, mc.text, strlen(mc.text), &pos, CAP_SETUID, &ns->uid_map,
				       &ns->parent->uid_map);
		if (ret != mc.ret)
			KTEST_FAIL(test, "\"%s\" at %lld: %zd, want %zd", mc.text, mc.pos, ret, mc.ret);
	}
	{
		static char big[4097];

		memset(big, ' ', sizeof(big) - 1);
		pos = 0;
		KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, big, 4096, &pos, CAP_SETUID, &ns->uid_map,
						       &ns->parent->uid_map), -EINVAL);
	}
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1000 10\n", 10, &pos, CAP_SETUID, &ns->uid_map,
					       &ns->parent->uid_map), 10);
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "20 2000 1\n", 10, &pos, CAP_SETUID, &ns->uid_map,
					       &ns->parent->uid_map), -EPERM);
	KTEST_EXPECT_EQ(test, __kuid_val(make_kuid(ns, 5)), 1005u);
	KTEST_EXPECT_EQ(test, from_kuid(ns, KUIDT_INIT(1009)), 9u);
	KTEST_EXPECT_EQ(test, from_kuid(ns, KUIDT_INIT(999)), (uid_t)-1);
	KTEST_EXPECT_EQ(test, from_kuid_munged(ns, KUIDT_INIT(999)), 65534u);

	/* Read from inside, the lower IDs are the parent's. */
	KTEST_ASSERT_TRUE(test, idmap_show_line(ns, ns, 0, 0, line, sizeof(line)));
	KTEST_EXPECT_STREQ(test, line, "         0       1000         10\n");
	KTEST_EXPECT_FALSE(test, idmap_show_line(ns, ns, 0, 1, line, sizeof(line)));
	abort_creds(c);
}

static void unprivileged_creator_maps_itself(struct ktest *test)
{
	struct cred *creator = prepare_creds(), *opener;
	struct user_namespace *ns;
	loff_t pos;

	creator->euid = KUIDT_INIT(1000);
	creator->egid = KGIDT_INIT(1000);
	KTEST_ASSERT_EQ(test, create_user_ns(creator), 0);
	ns = creator->user_ns;
	/* The opener: the same user in the parent, without capabilities. */
	opener = prepare_creds();
	opener->euid = KUIDT_INIT(1000);
	opener->egid = KGIDT_INIT(1000);
	opener->cap_effective = CAP_EMPTY_SET;

	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1001 1", 8, &pos, CAP_SETUID, &ns->uid_map,
					       &init_user_ns.uid_map), -EPERM);
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1000 2", 8, &pos, CAP_SETUID, &ns->uid_map,
					       &init_user_ns.uid_map), -EPERM);
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1000 1", 8, &pos, CAP_SETUID, &ns->uid_map,
					       &init_user_ns.uid_map), 8);
	/* Its own group only once setgroups is denied. */
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1000 1", 8, &pos, CAP_SETGID, &ns->gid_map,
					       &init_user_ns.gid_map), -EPERM);
	KTEST_EXPECT_STREQ(test, proc_setgroups_show(ns), "allow\n");
	pos = 0;
	KTEST_EXPECT_EQ(test, proc_setgroups_write(ns, "deny", 4, &pos), 4);
	pos = 0;
	KTEST_EXPECT_EQ(test, proc_setgroups_write(ns, "allow", 5, &pos), -EPERM);
	pos = 0;
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, opener, "0 1000 1", 8, &pos, CAP_SETGID, &ns->gid_map,
					       &init_user_ns.gid_map), 8);
	pos = 0;
	KTEST_EXPECT_EQ(test, proc_setgroups_write(ns, "deny", 4, &pos), -EPERM);
	pos = 0;
	KTEST_EXPECT_EQ(test, proc_setgroups_write(ns, "maybe", 5, &pos), -EINVAL);
	abort_creds(opener);
	abort_creds(creator);
}

/* Parent root may be mapped from inside only if the creator could set file capabilities. */
static void mapping_parent_root_needs_setfcap(struct ktest *test)
{
	struct cred *creator = prepare_creds();
	struct user_namespace *ns;
	loff_t pos = 0;

	cap_lower(creator->cap_effective, CAP_SETFCAP);
	KTEST_ASSERT_EQ(test, create_user_ns(creator), 0);
	ns = creator->user_ns;
	KTEST_EXPECT_FALSE(test, ns->parent_could_setfcap);
	KTEST_EXPECT_EQ(test, map_write_kernel(ns, creator, "0 0 1", 5, &pos, CAP_SETUID, &ns->uid_map,
					       &init_user_ns.uid_map), -EPERM);
	abort_creds(creator);
}

static void groups_inside_a_namespace(struct ktest *test)
{
	struct ktest_user_page p;
	struct cred *c = nested_creds(test, 1), *unmapped = nested_creds(test, 1);
	struct user_namespace *ns;
	gid_t *k;
	loff_t pos = 0;

	KTEST_ASSERT_NOT_NULL(test, c);
	KTEST_ASSERT_NOT_NULL(test, unmapped);
	if (!ktest_user_page_map(&p)) {
		abort_creds(c);
		abort_creds(unmapped);
		KTEST_SKIP(test, "no room for a user page");
	}
	k = (gid_t *)ktest_kptr(&p, 0);

	/* No gid map yet: refused even with every capability. */
	commit_creds(unmapped);
	KTEST_EXPECT_EQ(test, sys_setgroups(0, nullptr), -EPERM);
	commit_creds(prepare_kernel_cred(nullptr));

	ns = c->user_ns;
	KTEST_ASSERT_EQ(test, map_write_kernel(ns, current_cred(), "0 2000 100", 10, &pos, CAP_SETGID, &ns->gid_map,
					       &init_user_ns.gid_map), 10);
	commit_creds(c);

	k[0] = 30;
	k[1] = 10;
	k[2] = 20;
	KTEST_EXPECT_EQ(test, sys_setgroups(3, ktest_uptr<gid_t>(0)), 0);
	KTEST_EXPECT_TRUE(test, in_group_p(KGIDT_INIT(2010)));
	KTEST_EXPECT_TRUE(test, in_egroup_p(KGIDT_INIT(2030)));
	KTEST_EXPECT_FALSE(test, in_group_p(KGIDT_INIT(10)));
	/* An unmapped group leaves the list as it was. */
	k[0] = 500;
	KTEST_EXPECT_EQ(test, sys_setgroups(1, ktest_uptr<gid_t>(0)), -EINVAL);
	KTEST_EXPECT_EQ(test, current_cred()->group_info->ngroups, 3);

	KTEST_EXPECT_EQ(test, sys_getgroups(0, nullptr), 3);
	KTEST_EXPECT_EQ(test, sys_getgroups(2, ktest_uptr<gid_t>(0)), -EINVAL);
	KTEST_EXPECT_EQ(test, sys_getgroups(-1, ktest_uptr<gid_t>(0)), -EINVAL);
	KTEST_EXPECT_EQ(test, sys_getgroups(3, ktest_uptr<gid_t>(0)), 3);
	KTEST_EXPECT_EQ(test, k[0], 10u);
	KTEST_EXPECT_EQ(test, k[2], 30u);
	KTEST_EXPECT_EQ(test, sys_setgroups(2, (gid_t __user *)KTEST_USER_UNMAPPED), -EFAULT);
	KTEST_EXPECT_EQ(test, sys_setgroups(0, nullptr), 0);
	KTEST_EXPECT_EQ(test, current_cred()->group_info->ngroups, 0);

	commit_creds(prepare_kernel_cred(nullptr));
	ktest_user_page_unmap(&p);
}

/* The size limit is checked before anything is read: 65536 gets as far as reading, 65537 does not. */
static void setgroups_limit(struct ktest *test)
{
	KTEST_EXPECT_EQ(test, sys_setgroups(65537, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(test, sys_setgroups(-1, nullptr), -EINVAL);
	KTEST_EXPECT_EQ(test, sys_setgroups(65536, (gid_t __user *)KTEST_USER_UNMAPPED), -EFAULT);
}

static const struct ktest_case userns_cases[] = {
	KTEST_CASE(charge_stops_at_the_full_level),
	KTEST_CASE(nesting_stops_at_level_33),
	KTEST_CASE(map_text_rules),
	KTEST_CASE(unprivileged_creator_maps_itself),
	KTEST_CASE(mapping_parent_root_needs_setfcap),
	KTEST_CASE(groups_inside_a_namespace),
	KTEST_CASE(setgroups_limit),
	{},
};
KTEST_SUITE(userns, userns_cases);
