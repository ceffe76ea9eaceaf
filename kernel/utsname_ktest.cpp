/*
 * Host identity: host-name lengths at the limit, a truncated gethostname,
 * the release and machine overrides of the personalities, the sysctl
 * handler acting on the caller's own namespace, and the namespace limit.
 */
#include <vatok/cred.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/nsproxy.h>
#include <vatok/rwsem.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/syscalls_cred.h>
#include <vatok/sysctl.h>
#include <vatok/user_namespace.h>
#include <vatok/utsname.h>

#include "cred_ktest_user.h"

#define CF_NEWUTS 0x04000000UL

static void restore_hostname(void)
{
	rwsem_write_guard g(&uts_sem);

	memset(init_uts_ns.name.nodename, 0, sizeof(init_uts_ns.name.nodename));
	strscpy(init_uts_ns.name.nodename, "Nembra", sizeof(init_uts_ns.name.nodename));
}

static void hostname_lengths(struct ktest *test)
{
	struct ktest_user_page p;
	char *k;

	if (!ktest_user_page_map(&p))
		KTEST_SKIP(test, "no room for a user page");
	k = (char *)ktest_kptr(&p, 0);
	memset(k, 'h', 65);

	KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), 64), 0);
	KTEST_EXPECT_EQ(test, strlen(init_uts_ns.name.nodename), 64u);
	KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), 65), -EINVAL);
	KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), -1), -EINVAL);
	KTEST_EXPECT_EQ(test, strlen(init_uts_ns.name.nodename), 64u);
	KTEST_EXPECT_EQ(test, sys_sethostname((char __user *)KTEST_USER_UNMAPPED, 4), -EFAULT);
	KTEST_EXPECT_EQ(test, sys_setdomainname(ktest_uptr<char>(0), 3), 0);
	KTEST_EXPECT_STREQ(test, init_uts_ns.name.domainname, "hhh");
	KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), 0), 0);
	KTEST_EXPECT_STREQ(test, init_uts_ns.name.nodename, "");

	/* A short buffer gets the name cut, with no terminator. */
	memcpy(k, "vatokhost", 9);
	KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), 9), 0);
	memset(k + 100, 'x', 16);
	KTEST_EXPECT_EQ(test, sys_gethostname(ktest_uptr<char>(100), 5), 0);
	KTEST_EXPECT_EQ(test, memcmp(k + 100, "vatokxx", 7), 0);
	KTEST_EXPECT_EQ(test, sys_gethostname(ktest_uptr<char>(100), 16), 0);
	KTEST_EXPECT_STREQ(test, k + 100, "vatokhost");
	KTEST_EXPECT_EQ(test, sys_gethostname(ktest_uptr<char>(100), -1), -EINVAL);

	/* Without sys_admin nothing is set. */
	{
		struct cred *new_ = prepare_creds();

		cap_lower(new_->cap_effective, CAP_SYS_ADMIN);
		commit_creds(new_);
		KTEST_EXPECT_EQ(test, sys_sethostname(ktest_uptr<char>(0), 3), -EPERM);
		commit_creds(prepare_kernel_cred(nullptr));
	}

	{
		rwsem_write_guard g(&uts_sem);

		strscpy(init_uts_ns.name.domainname, "(none)", sizeof(init_uts_ns.name.domainname));
	}
	restore_hostname();
	ktest_user_page_unmap(&p);
}

static void personality_overrides(struct ktest *test)
{
	struct ktest_user_page p;
	struct task_struct *task = get_current();
	struct new_utsname *n;
	struct oldold_utsname *o;
	struct old_utsname *u;

	if (!ktest_user_page_map(&p))
		KTEST_SKIP(test, "no room for a user page");
	n = (struct new_utsname *)ktest_kptr(&p, 0);
	o = (struct oldold_utsname *)ktest_kptr(&p, 1024);
	u = (struct old_utsname *)ktest_kptr(&p, 2048);

	KTEST_EXPECT_EQ(test, sys_newuname(ktest_uptr<struct new_utsname>(0)), 0);
	KTEST_EXPECT_STREQ(test, n->release, "6.1.83-2.zq5-secure");
	KTEST_EXPECT_STREQ(test, n->machine, "x86_64");

	task->personality = 0x0020000; /* UNAME26 */
	KTEST_EXPECT_EQ(test, sys_newuname(ktest_uptr<struct new_utsname>(0)), 0);
	KTEST_EXPECT_STREQ(test, n->release, "2.6.61-2.zq5-secure");
	KTEST_EXPECT_EQ(test, sys_olduname(ktest_uptr<struct oldold_utsname>(1024)), 0);
	KTEST_EXPECT_STREQ(test, o->release, "2.6.61-2");

	task->personality = 0x0008; /* the 32-bit personality */
	KTEST_EXPECT_EQ(test, sys_newuname(ktest_uptr<struct new_utsname>(0)), 0);
	KTEST_EXPECT_STREQ(test, n->machine, "i686");
	KTEST_EXPECT_STREQ(test, n->release, "6.1.83-2.zq5-secure");
	KTEST_EXPECT_EQ(test, sys_uname(ktest_uptr<struct old_utsname>(2048)), 0);
	KTEST_EXPECT_STREQ(test, u->machine, "i686");
	KTEST_EXPECT_EQ(test, sys_olduname(ktest_uptr<struct oldold_utsname>(1024)), 0);
	KTEST_EXPECT_STREQ(test, o->machine, "i686");
	KTEST_EXPECT_STREQ(test, o->sysname, "Vatok");

	KTEST_EXPECT_EQ(test, sys_uname(nullptr), -EFAULT);
	KTEST_EXPECT_EQ(test, sys_newuname((struct new_utsname __user *)KTEST_USER_UNMAPPED), -EFAULT);
	task->personality = 0;
	ktest_user_page_unmap(&p);
}

static void sysctl_writes_only_own_namespace(struct ktest *test)
{
	struct task_struct *task = get_current();
	struct nsproxy *saved = task->nsproxy, mine;
	struct uts_namespace *ns = copy_utsname(CF_NEWUTS, &init_user_ns, &init_uts_ns);
	struct ctl_table table = {
		.procname = "hostname", .data = init_uts_ns.name.nodename,
		.maxlen = sizeof(init_uts_ns.name.nodename), .mode = 0644, .proc_handler = proc_do_uts_string,
	};
	char buf[16] = "inner";
	size_t len = 5;
	loff_t pos = 0;

	KTEST_ASSERT_FALSE(test, IS_ERR(ns));
	KTEST_EXPECT_STREQ(test, ns->name.nodename, "Nembra");
	refcount_set(&mine.count, 1);
	mine.uts_ns = ns;
	task->nsproxy = &mine;
	KTEST_EXPECT_EQ(test, proc_do_uts_string(&table, 1, buf, &len, &pos), 0);
	task->nsproxy = saved;
	KTEST_EXPECT_STREQ(test, ns->name.nodename, "inner");
	KTEST_EXPECT_STREQ(test, init_uts_ns.name.nodename, "Nembra");
	put_uts_ns(ns);
}

static void namespace_limit_gives_enospc(struct ktest *test)
{
	struct cred *c = prepare_creds();
	struct user_namespace *ns;
	struct uts_namespace *uts;

	KTEST_ASSERT_EQ(test, create_user_ns(c), 0);
	ns = c->user_ns;
	ns->ucount_max[UCOUNT_UTS_NAMESPACES] = 1;
	uts = copy_utsname(CF_NEWUTS, ns, &init_uts_ns);
	KTEST_ASSERT_FALSE(test, IS_ERR(uts));
	KTEST_EXPECT_EQ(test, PTR_ERR(copy_utsname(CF_NEWUTS, ns, &init_uts_ns)), -ENOSPC);
	/* Without the flag the old namespace comes back with a reference. */
	KTEST_EXPECT_EQ(test, copy_utsname(0, ns, uts), uts);
	put_uts_ns(uts);
	put_uts_ns(uts);
	abort_creds(c);
}

static const struct ktest_case uts_cases[] = {
	KTEST_CASE(hostname_lengths),
	KTEST_CASE(personality_overrides),
	KTEST_CASE(sysctl_writes_only_own_namespace),
	KTEST_CASE(namespace_limit_gives_enospc),
	{},
};
KTEST_SUITE(utsname, uts_cases);
