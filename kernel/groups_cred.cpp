/*
 * Supplementary groups in credentials: installing a list, membership
 * tests of the caller, and the getgroups and setgroups system calls.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/security.h>
#include <vatok/syscalls_cred.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>

void set_groups(struct cred *new_, struct group_info *group_info)
{
	put_group_info(new_->group_info);
	get_group_info(group_info);
	new_->group_info = group_info;
}

int set_current_groups(struct group_info *group_info)
{
	struct cred *new_;
	const struct cred *old;
	int retval;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();
	set_groups(new_, group_info);
	retval = security_task_fix_setgroups(new_, old);
	if (retval < 0) {
		abort_creds(new_);
		return retval;
	}
	return commit_creds(new_);
}

int in_group_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->fsgid))
		return 1;
	return groups_search(cred->group_info, grp);
}

int in_egroup_p(kgid_t grp)
{
	const struct cred *cred = current_cred();

	if (gid_eq(grp, cred->egid))
		return 1;
	return groups_search(cred->group_info, grp);
}

bool may_setgroups(void)
{
	struct user_namespace *user_ns = current_user_ns();

	return ns_capable_setid(user_ns, CAP_SETGID) && userns_may_setgroups(user_ns);
}

long sys_getgroups(int gidsetsize, gid_t __user *grouplist)
{
	const struct cred *cred = current_cred();
	struct user_namespace *user_ns = cred->user_ns;
	struct group_info *group_info = cred->group_info;
	int i;

	if (gidsetsize < 0)
		return -EINVAL;
	i = group_info->ngroups;
	if (gidsetsize) {
		if (i > gidsetsize)
			return -EINVAL;
		for (int n = 0; n < i; n++) {
			gid_t gid = from_kgid_munged(user_ns, group_info->gid[n]);

			if (copy_to_user(grouplist + n, &gid, sizeof(gid)))
				return -EFAULT;
		}
	}
	return i;
}

long sys_setgroups(int gidsetsize, gid_t __user *grouplist)
{
	struct user_namespace *user_ns = current_user_ns();
	struct group_info *group_info;
	int retval;

	if (!may_setgroups())
		return -EPERM;
	if ((unsigned)gidsetsize > NGROUPS_MAX)
		return -EINVAL;

	group_info = groups_alloc(gidsetsize);
	if (!group_info)
		return -ENOMEM;
	for (int i = 0; i < gidsetsize; i++) {
		gid_t gid;
		kgid_t kgid;

		if (copy_from_user(&gid, grouplist + i, sizeof(gid))) {
			retval = -EFAULT;
			goto out;
		}
		kgid = make_kgid(user_ns, gid);
		if (!gid_valid(kgid)) {
			retval = -EINVAL;
			goto out;
		}
		group_info->gid[i] = kgid;
	}
	groups_sort(group_info);
	retval = set_current_groups(group_info);
out:
	put_group_info(group_info);
	return retval;
}
