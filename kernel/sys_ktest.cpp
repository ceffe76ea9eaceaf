/*
 * The identity calls on the running test thread's own credentials: the
 * set*id rules, privileged and not, calls that change nothing, the
 * process-limit flag, and the getters through user memory.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/sched/task.h>
#include <vatok/syscalls_cred.h>
#include <vatok/user_namespace.h>

#include "cred_ktest_user.h"

#define RLIMIT_NPROC 6

/* The process limit the tests set; everything else is unlimited. */
static unsigned long test_nproc_limit = ~0UL;

unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	return limit == RLIMIT_NPROC ? READ_ONCE(test_nproc_limit) : ~0UL;
}

/* Replaces the caller's credentials: the given IDs, all or no capabilities. */
static void set_test_ids(bool gids, const u32 ids[4], bool privileged)
{
	struct cred *new_ = prepare_kernel_cred(nullptr);

	if (gids) {
		new_->gid = KGIDT_INIT(ids[0]);
		new_->egid = KGIDT_INIT(ids[1]);
		new_->sgid = KGIDT_INIT(ids[2]);
		new_->fsgid = KGIDT_INIT(ids[3]);
	} else {
		new_->uid = KUIDT_INIT(ids[0]);
		new_->euid = KUIDT_INIT(ids[1]);
		new_->suid = KUIDT_INIT(ids[2]);
		new_->fsuid = KUIDT_INIT(ids[3]);
	}
	if (!privileged) {
		new_->cap_effective = CAP_EMPTY_SET;
		new_->cap_permitted = CAP_EMPTY_SET;
	}
	(void)set_cred_ucounts(new_);
	commit_creds(new_);
}

static void restore_init_ids(void)
{
	commit_creds(prepare_kernel_cred(nullptr));
}

enum setid_call { SETUID, SETREUID, SETRESUID, SETFSUID, SETGID, SETREGID, SETRESGID, SETFSGID };

struct setid_case {
	const char *what;
	enum setid_call call;
	u32 a, b, c;
	u32 start[4]; /* real, effective, saved, file-system */
	bool privileged;
	long ret;
	u32 end[4];
	bool same_record;
};

#define N ((u32)-1)

static const struct setid_case setid_cases[] = {
	{ "setuid privileged", SETUID, 1000, 0, 0, { 0, 0, 0, 0 }, true, 0, { 1000, 1000, 1000, 1000 }, false },
	{ "setuid to saved", SETUID, 2000, 0, 0, { 1000, 1001, 2000, 1001 }, false, 0, { 1000, 2000, 2000, 2000 }, false },
	{ "setuid other", SETUID, 3000, 0, 0, { 1000, 1000, 1000, 1000 }, false, -EPERM, { 1000, 1000, 1000, 1000 }, true },
	{ "setuid unmapped", SETUID, N, 0, 0, { 1000, 1000, 1000, 1000 }, true, -EINVAL, { 1000, 1000, 1000, 1000 }, true },
	{ "setreuid -1,saved", SETREUID, N, 2000, 0, { 1000, 1000, 2000, 1000 }, false, 0, { 1000, 2000, 2000, 2000 }, false },
	{ "setreuid swap", SETREUID, 2000, 1000, 0, { 1000, 2000, 3000, 2000 }, false, 0, { 2000, 1000, 1000, 1000 }, false },
	{ "setreuid real to saved", SETREUID, 2000, N, 0, { 1000, 1000, 2000, 1000 }, false, -EPERM, { 1000, 1000, 2000, 1000 }, true },
	{ "setreuid privileged", SETREUID, 5, 6, 0, { 0, 0, 0, 0 }, true, 0, { 5, 6, 6, 6 }, false },
	{ "setreuid euid=real keeps saved", SETREUID, N, 1000, 0, { 1000, 2000, 3000, 2000 }, false, 0, { 1000, 1000, 3000, 1000 }, false },
	{ "setresuid no-op -1", SETRESUID, N, N, N, { 1000, 1000, 2000, 1000 }, false, 0, { 1000, 1000, 2000, 1000 }, true },
	{ "setresuid values hold", SETRESUID, 1000, 1000, 2000, { 1000, 1000, 2000, 1000 }, false, 0, { 1000, 1000, 2000, 1000 }, true },
	{ "setresuid permute", SETRESUID, 3000, 1000, 2000, { 1000, 2000, 3000, 2000 }, false, 0, { 3000, 1000, 2000, 1000 }, false },
	{ "setresuid new value", SETRESUID, N, 4000, N, { 1000, 1000, 1000, 1000 }, false, -EPERM, { 1000, 1000, 1000, 1000 }, true },
	{ "setresuid privileged", SETRESUID, 1, 2, 3, { 0, 0, 0, 0 }, true, 0, { 1, 2, 3, 2 }, false },
	{ "setresuid fsuid differs", SETRESUID, N, 1000, N, { 1000, 1000, 1000, 2000 }, false, 0, { 1000, 1000, 1000, 1000 }, false },
	{ "setresuid new saved", SETRESUID, N, N, 5, { 1000, 1000, 1000, 1000 }, false, -EPERM, { 1000, 1000, 1000, 1000 }, true },
	{ "setfsuid to saved", SETFSUID, 3000, 0, 0, { 1000, 2000, 3000, 2000 }, false, 2000, { 1000, 2000, 3000, 3000 }, false },
	{ "setfsuid refused", SETFSUID, 5000, 0, 0, { 1000, 1000, 1000, 1000 }, false, 1000, { 1000, 1000, 1000, 1000 }, true },
	{ "setfsuid unmapped", SETFSUID, N, 0, 0, { 1000, 1000, 1000, 1000 }, true, 1000, { 1000, 1000, 1000, 1000 }, true },
	{ "setfsuid privileged", SETFSUID, 7, 0, 0, { 0, 0, 0, 0 }, true, 0, { 0, 0, 0, 7 }, false },
	{ "setgid privileged", SETGID, 50, 0, 0, { 0, 0, 0, 0 }, true, 0, { 50, 50, 50, 50 }, false },
	{ "setgid to saved", SETGID, 200, 0, 0, { 100, 101, 200, 101 }, false, 0, { 100, 200, 200, 200 }, false },
	{ "setgid other", SETGID, 300, 0, 0, { 100, 100, 100, 100 }, false, -EPERM, { 100, 100, 100, 100 }, true },
	{ "setregid -1,saved", SETREGID, N, 200, 0, { 100, 100, 200, 100 }, false, 0, { 100, 200, 200, 200 }, false },
	{ "setregid real to saved", SETREGID, 200, N, 0, { 100, 100, 200, 100 }, false, -EPERM, { 100, 100, 200, 100 }, true },
	{ "setresgid no-op -1", SETRESGID, N, N, N, { 100, 100, 100, 100 }, false, 0, { 100, 100, 100, 100 }, true },
	{ "setresgid new value", SETRESGID, 400, N, N, { 100, 100, 100, 100 }, false, -EPERM, { 100, 100, 100, 100 }, true },
	{ "setresgid privileged", SETRESGID, 1, 2, 3, { 0, 0, 0, 0 }, true, 0, { 1, 2, 3, 2 }, false },
	{ "setfsgid to real", SETFSGID, 100, 0, 0, { 100, 200, 200, 200 }, false, 200, { 100, 200, 200, 100 }, false },
	{ "setfsgid refused", SETFSGID, 500, 0, 0, { 100, 100, 100, 100 }, false, 100, { 100, 100, 100, 100 }, true },
};

static long run_setid(const struct setid_case *c)
{
	switch (c->call) {
	case SETUID: return sys_setuid(c->a);
	case SETREUID: return sys_setreuid(c->a, c->b);
	case SETRESUID: return sys_setresuid(c->a, c->b, c->c);
	case SETFSUID: return sys_setfsuid(c->a);
	case SETGID: return sys_setgid(c->a);
	case SETREGID: return sys_setregid(c->a, c->b);
	case SETRESGID: return sys_setresgid(c->a, c->b, c->c);
	case SETFSGID: return sys_setfsgid(c->a);
	}
	return -ENOSYS;
}

static void setid_rules(struct ktest *test)
{
	for (const struct setid_case &c : setid_cases) {
		bool gids = c.call >= SETGID;
		const struct cred *before, *after;
		u32 got[4];
		long ret;

		set_test_ids(gids, c.start, c.privileged);
		before = current_cred();
		ret = run_setid(&c);
		after = current_cred();
		if (gids) {
			got[0] = __kgid_val(after->gid);
			got[1] = __kgid_val(after->egid);
			got[2] = __kgid_val(after->sgid);
			got[3] = __kgid_val(after->fsgid);
		} else {
			got[0] = __kuid_val(after->uid);
			got[1] = __kuid_val(after->euid);
			got[2] = __kuid_val(after->suid);
			got[3] = __kuid_val(after->fsuid);
		}
		if (ret != c.ret || memcmp(got, c.end, sizeof(got)) != 0 || (before == after) != c.same_record)
			KTEST_FAIL(test, "%s: %ld {%u,%u,%u,%u}%s, want %ld {%u,%u,%u,%u}%s", c.what, ret, got[0], got[1],
				   got[2], got[3], before == after ? " same" : "", c.ret, c.end[0], c.end[1], c.end[2],
				   c.end[3], c.same_record ? " same" : "");
	}
	restore_init_ids();
}

/* Leaving user ID 0 for good drops the capabilities; keeping a saved 0 keeps the permitted set. */
static void setuid_adjusts_capabilities(struct ktest *test)
{
	static const u32 root[4] = { 0, 0, 0, 0 };

	set_test_ids(false, root, true);
	KTEST_EXPECT_EQ(test, sys_setresuid(1000, 1000, 0), 0);
	KTEST_EXPECT_TRUE(test, cap_isclear(current_cred()->cap_effective));
	KTEST_EXPECT_TRUE(test, cap_isfull(current_cred()->cap_permitted));
	KTEST_EXPECT_EQ(test, sys_setresuid(N, N, 1000), 0);
	KTEST_EXPECT_TRUE(test, cap_isclear(current_cred()->cap_permitted));
	restore_init_ids();
}

/* A user over its process limit: the change succeeds and marks the task; root is never marked. */
static void nproc_exceeded_is_flagged(struct ktest *test)
{
	static const u32 root[4] = { 0, 0, 0, 0 };
	struct ucounts *uc = alloc_ucounts(&init_user_ns, KUIDT_INIT(4242));

	KTEST_ASSERT_NOT_NULL(test, uc);
	inc_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 1);
	WRITE_ONCE(test_nproc_limit, 0);

	set_test_ids(false, root, true);
	get_current()->flags &= ~TSKF_NPROC_EXCEEDED;
	KTEST_EXPECT_EQ(test, sys_setuid(4242), 0);
	KTEST_EXPECT_TRUE(test, get_current()->flags & TSKF_NPROC_EXCEEDED);

	/* A user within the limit: the mark goes. */
	set_test_ids(false, root, true);
	KTEST_EXPECT_EQ(test, sys_setreuid(4243, N), 0);
	KTEST_EXPECT_FALSE(test, get_current()->flags & TSKF_NPROC_EXCEEDED);

	WRITE_ONCE(test_nproc_limit, ~0UL);
	dec_rlimit_ucounts(uc, UCOUNT_RLIMIT_NPROC, 1);
	put_ucounts(uc);
	get_current()->flags &= ~TSKF_NPROC_EXCEEDED;
	restore_init_ids();
}

static void getters_translate_and_fault(struct ktest *test)
{
	static const u32 ids[4] = { 11, 12, 13, 12 };
	struct ktest_user_page page;
	u32 *k;

	if (!ktest_user_page_map(&page))
		KTEST_SKIP(test, "no room for a user page");
	k = (u32 *)ktest_kptr(&page, 0);
	set_test_ids(false, ids, true);
	KTEST_EXPECT_EQ(test, sys_getuid(), 11);
	KTEST_EXPECT_EQ(test, sys_geteuid(), 12);
	KTEST_EXPECT_EQ(test, sys_getresuid(ktest_uptr<uid_t>(0), ktest_uptr<uid_t>(4), ktest_uptr<uid_t>(8)), 0);
	KTEST_EXPECT_EQ(test, k[0], 11u);
	KTEST_EXPECT_EQ(test, k[1], 12u);
	KTEST_EXPECT_EQ(test, k[2], 13u);
	/* The first write lands, the second faults. */
	memset(k, 0, 12);
	KTEST_EXPECT_EQ(test, sys_getresuid(ktest_uptr<uid_t>(0), (uid_t __user *)KTEST_USER_UNMAPPED,
					    ktest_uptr<uid_t>(8)),
			-EFAULT);
	KTEST_EXPECT_EQ(test, k[0], 11u);
	KTEST_EXPECT_EQ(test, k[2], 0u);
	KTEST_EXPECT_EQ(test, sys_getresgid(ktest_uptr<gid_t>(0), ktest_uptr<gid_t>(4), ktest_uptr<gid_t>(8)), 0);
	KTEST_EXPECT_EQ(test, sys_getpid(), get_current()->tgid);
	restore_init_ids();
	ktest_user_page_unmap(&page);
}

static const struct ktest_case identity_cases[] = {
	KTEST_CASE(setid_rules),
	KTEST_CASE(setuid_adjusts_capabilities),
	KTEST_CASE(nproc_exceeded_is_flagged),
	KTEST_CASE(getters_translate_and_fault),
	{},
};
KTEST_SUITE(identity, identity_cases);
