/*
 * capget and capset through user memory (versions, the preferred-version
 * probe, the masks of the upper word), the capability tests across user
 * namespaces and the capability process controls.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/sched/task.h>
#include <vatok/security.h>
#include <vatok/syscalls_cred.h>
#include <vatok/user_namespace.h>

#include "cred_ktest_user.h"

/* Header at offset 0, data elements from offset 64. */
#define HDR 0
#define DATA 64

static struct __user_cap_header_struct *khdr(struct ktest_user_page *p)
{
	return (struct __user_cap_header_struct *)ktest_kptr(p, HDR);
}

static struct __user_cap_data_struct *kdata(struct ktest_user_page *p)
{
	return (struct __user_cap_data_struct *)ktest_kptr(p, DATA);
}

static void set_header(struct ktest_user_page *p, u32 version, int pid)
{
	khdr(p)->version = version;
	khdr(p)->pid = pid;
}

static void capget_versions(struct ktest *test)
{
	struct ktest_user_page p;
	auto *uhdr = ktest_uptr<struct __user_cap_header_struct>(HDR);
	auto *udata = ktest_uptr<struct __user_cap_data_struct>(DATA);

	if (!ktest_user_page_map(&p))
		KTEST_SKIP(test, "no room for a user page");

	/* Probing with no data: success, and the header names the preferred version. */
	set_header(&p, 0x12345678, 0);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, nullptr), 0);
	KTEST_EXPECT_EQ(test, khdr(&p)->version, 0x20080522u);
	/* With data the same version is an error, written back all the same. */
	set_header(&p, 0x12345678, 0);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, udata), -EINVAL);
	KTEST_EXPECT_EQ(test, khdr(&p)->version, 0x20080522u);

	set_header(&p, 0x20080522, 0);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, udata), 0);
	KTEST_EXPECT_EQ(test, kdata(&p)[0].effective, ~0u);
	KTEST_EXPECT_EQ(test, kdata(&p)[1].permitted, 0x1ffu);
	KTEST_EXPECT_EQ(test, kdata(&p)[1].inheritable, 0u);

	/* Version 1 fills one element only. */
	memset(kdata(&p), 0xaa, 2 * sizeof(struct __user_cap_data_struct));
	set_header(&p, 0x19980330, 0);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, udata), 0);
	KTEST_EXPECT_EQ(test, kdata(&p)[0].permitted, ~0u);
	KTEST_EXPECT_EQ(test, kdata(&p)[1].permitted, 0xaaaaaaaau);

	set_header(&p, 0x20071026, -1);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, udata), -EINVAL);
	set_header(&p, 0x20071026, 0x7ffffff0);
	KTEST_EXPECT_EQ(test, sys_capget(uhdr, udata), -ESRCH);
	KTEST_EXPECT_EQ(test, sys_capget((struct __user_cap_header_struct __user *)KTEST_USER_UNMAPPED, udata),
			-EFAULT);
	ktest_user_page_unmap(&p);
}

static void capset_masks_and_rules(struct ktest *test)
{
	struct ktest_user_page p;
	auto *uhdr = ktest_uptr<struct __user_cap_header_struct>(HDR);
	auto *udata = ktest_uptr<const struct __user_cap_data_struct>(DATA);
	const struct cred *c;

	if (!ktest_user_page_map(&p))
		KTEST_SKIP(test, "no room for a user page");

	/* Bits above capability 40 are dropped. */
	set_header(&p, 0x20080522, 0);
	for (int i = 0; i < 2; i++) {
		kdata(&p)[i].effective = ~0u;
		kdata(&p)[i].permitted = ~0u;
		kdata(&p)[i].inheritable = 0;
	}
	KTEST_EXPECT_EQ(test, sys_capset(uhdr, udata), 0);
	c = current_cred();
	KTEST_EXPECT_EQ(test, c->cap_permitted.cap[1], 0x1ffu);
	KTEST_EXPECT_EQ(test, c->cap_effective.cap[1], 0x1ffu);

	/* Version 1 clears capabilities 32 to 40. */
	set_header(&p, 0x19980330, 0);
	kdata(&p)[0].effective = ~0u;
	kdata(&p)[0].permitted = ~0u;
	kdata(&p)[0].inheritable = 0;
	KTEST_EXPECT_EQ(test, sys_capset(uhdr, udata), 0);
	c = current_cred();
	KTEST_EXPECT_EQ(test, c->cap_permitted.cap[1], 0u);
	KTEST_EXPECT_EQ(test, c->cap_permitted.cap[0], ~0u);

	/* Permitted cannot grow back, effective must stay within permitted. */
	set_header(&p, 0x20080522, 0);
	kdata(&p)[1].permitted = 1;
	kdata(&p)[1].effective = 0;
	KTEST_EXPECT_EQ(test, sys_capset(uhdr, udata), -EPERM);
	kdata(&p)[1].permitted = 0;
	kdata(&p)[1].effective = 1;
	KTEST_EXPECT_EQ(test, sys_capset(uhdr, udata), -EPERM);

	/* Only the caller's own sets. */
	set_header(&p, 0x20080522, 1);
	kdata(&p)[1].effective = 0;
	KTEST_EXPECT_EQ(test, sys_capset(uhdr, udata), get_current()->pid == 1 ? 0 : -EPERM);

	commit_creds(prepare_kernel_cred(nullptr));
	ktest_user_page_unmap(&p);
}

/* The owner of a child namespace holds every capability there, with no bit of its own. */
static void owner_of_child_namespace_is_capable(struct ktest *test)
{
	struct cred *owner = prepare_creds(), *stranger;
	struct user_namespace *child;

	KTEST_ASSERT_NOT_NULL(test, owner);
	owner->euid = KUIDT_INIT(1500);
	KTEST_ASSERT_EQ(test, create_user_ns(owner), 0);
	child = owner->user_ns;
	/* Drop back to the parent view without capabilities. */
	stranger = prepare_creds();
	stranger->euid = KUIDT_INIT(1500);
	stranger->cap_effective = CAP_EMPTY_SET;
	KTEST_EXPECT_EQ(test, cap_capable(stranger, child, CAP_SYS_ADMIN, CAP_OPT_NONE), 0);
	stranger->euid = KUIDT_INIT(1501);
	KTEST_EXPECT_EQ(test, cap_capable(stranger, child, CAP_SYS_ADMIN, CAP_OPT_NONE), -EPERM);
	/* And the child cannot reach into its parent. */
	KTEST_EXPECT_EQ(test, cap_capable(owner, &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NONE), -EPERM);
	KTEST_EXPECT_EQ(test, cap_capable(owner, child, CAP_SYS_ADMIN, CAP_OPT_NONE), 0);
	abort_creds(stranger);
	abort_creds(owner);
}

static void use_of_privilege_is_recorded(struct ktest *test)
{
	struct task_struct *task = get_current();

	task->flags &= ~TSKF_SUPERPRIV;
	KTEST_EXPECT_TRUE(test, has_capability(task, CAP_SYS_ADMIN));
	KTEST_EXPECT_FALSE(test, task->flags & TSKF_SUPERPRIV);
	KTEST_EXPECT_TRUE(test, capable(CAP_SYS_ADMIN));
	KTEST_EXPECT_TRUE(test, task->flags & TSKF_SUPERPRIV);
	task->flags &= ~TSKF_SUPERPRIV;
	KTEST_EXPECT_TRUE(test, ptracer_capable(task, &init_user_ns));
}

static void capability_prctls(struct ktest *test)
{
	struct cred *new_;

	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAPBSET_READ, 41, 0, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAPBSET_READ, 40, 0, 0, 0), 1);
	KTEST_EXPECT_EQ(test, security_task_prctl(12345, 0, 0, 0, 0), -ENOSYS);

	/* Secure bits: nothing beyond the eight, no lock released, no locked bit changed. */
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_SECUREBITS, 0x100, 0, 0, 0), -EPERM);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_SECUREBITS, 0x2, 0, 0, 0), 0);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_GET_SECUREBITS, 0, 0, 0, 0), 0x2);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_SECUREBITS, 0x0, 0, 0, 0), -EPERM);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_SECUREBITS, 0x3, 0, 0, 0), -EPERM);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_SECUREBITS, 0x12, 0, 0, 0), 0);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_GET_KEEPCAPS, 0, 0, 0, 0), 1);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_SET_KEEPCAPS, 2, 0, 0, 0), -EINVAL);

	/* Ambient: only what is both permitted and inheritable. */
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_NICE, 0, 0), -EPERM);
	new_ = prepare_creds();
	cap_raise(new_->cap_inheritable, CAP_SYS_NICE);
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_NICE, 0, 0), 0);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_NICE, 0, 0), 1);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 1, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, 9, CAP_SYS_NICE, 0, 0), -EINVAL);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0), 0);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_NICE, 0, 0), 0);

	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAPBSET_DROP, CAP_SYS_BOOT, 0, 0, 0), 0);
	KTEST_EXPECT_EQ(test, security_task_prctl(PR_CAPBSET_READ, CAP_SYS_BOOT, 0, 0, 0), 0);

	commit_creds(prepare_kernel_cred(nullptr));
}

static void low_mappings_need_rawio(struct ktest *test)
{
	struct cred *new_ = prepare_creds();

	KTEST_EXPECT_EQ(test, security_mmap_addr(4096), 0);
	KTEST_EXPECT_EQ(test, security_mmap_addr(dac_mmap_min_addr), 0);
	cap_lower(new_->cap_effective, CAP_SYS_RAWIO);
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, security_mmap_addr(4096), -EPERM);
	KTEST_EXPECT_EQ(test, security_mmap_addr(dac_mmap_min_addr), 0);
	commit_creds(prepare_kernel_cred(nullptr));
}

static const struct ktest_case capability_cases[] = {
	KTEST_CASE(capget_versions),
	KTEST_CASE(capset_masks_and_rules),
	KTEST_CASE(owner_of_child_namespace_is_capable),
	KTEST_CASE(use_of_privilege_is_recorded),
	KTEST_CASE(capability_prctls),
	KTEST_CASE(low_mappings_need_rawio),
	{},
};
KTEST_SUITE(capability, capability_cases);
