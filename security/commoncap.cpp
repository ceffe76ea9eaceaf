/*
 * The capabilities module: whether credentials hold a capability in a
 * user namespace, the capget/capset rules, the adjustment of the sets
 * when user IDs change, the capability process controls and the
 * privilege rules of security attributes and low mappings. It always
 * runs, first, and owns no blob. The exec transformation lives in
 * commoncap_exec.cpp.
 */
#include <vatok/binfmts.h>
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/lsm_hooks.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/task.h>
#include <vatok/security.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

#include "commoncap.h"
#include "vfs_services.h"

int cap_capable(const struct cred *cred, struct user_namespace *targ_ns, int cap, unsigned int opts)
{
	struct user_namespace *ns = targ_ns;

	for (;;) {
		if (ns == cred->user_ns)
			return cap_raised(cred->cap_effective, cap) ? 0 : -EPERM;
		/* Not an ancestor of cred's namespace, and cred cannot reach below its own. */
		if (ns->level <= cred->user_ns->level)
			return -EPERM;
		/* The owner of a child namespace holds every capability in it. */
		if (ns->parent == cred->user_ns && uid_eq(ns->owner, cred->euid))
			return 0;
		ns = ns->parent;
	}
}

int cap_settime(const struct timespec64 *ts, const struct timezone *tz)
{
	if (!capable(CAP_SYS_TIME))
		return -EPERM;
	return 0;
}

int cap_ptrace_access_check(struct task_struct *child, unsigned int mode)
{
	const struct cred *cred, *child_cred;
	const kernel_cap_t *caller_caps;
	int ret = 0;

	rcu_read_lock();
	cred = current_cred();
	child_cred = __task_cred(child);
	/* With the file-system-credentials mode the effective set is what counts. */
	if (mode & 8)
		caller_caps = &cred->cap_effective;
	else
		caller_caps = &cred->cap_permitted;
	if (cred->user_ns == child_cred->user_ns && cap_issubset(child_cred->cap_permitted, *caller_caps))
		goto out;
	if (ns_capable(child_cred->user_ns, CAP_SYS_PTRACE))
		goto out;
	ret = -EPERM;
out:
	rcu_read_unlock();
	return ret;
}

int cap_ptrace_traceme(struct task_struct *parent)
{
	const struct cred *cred, *child_cred;
	int ret = 0;

	rcu_read_lock();
	cred = __task_cred(parent);
	child_cred = current_cred();
	if (cred->user_ns == child_cred->user_ns && cap_issubset(child_cred->cap_permitted, cred->cap_permitted))
		goto out;
	if (has_ns_capability(parent, child_cred->user_ns, CAP_SYS_PTRACE))
		goto out;
	ret = -EPERM;
out:
	rcu_read_unlock();
	return ret;
}

int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted)
{
	const struct cred *cred;

	rcu_read_lock();
	cred = rcu_dereference(target->cred);
	*effective = cred->cap_effective;
	*inheritable = cred->cap_inheritable;
	*permitted = cred->cap_permitted;
	rcu_read_unlock();
	return 0;
}

/* Whether the caller may add to its inheritable set beyond its permitted set (setpcap, this module's rule). */
static inline bool cap_inh_is_capped(void)
{
	return cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, CAP_OPT_NONE) != 0;
}

int cap_capset(struct cred *new_, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted)
{
	if (cap_inh_is_capped() && !cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_permitted)))
		return -EPERM;
	if (!cap_issubset(*inheritable, cap_combine(old->cap_inheritable, old->cap_bset)))
		return -EPERM;
	if (!cap_issubset(*permitted, old->cap_permitted))
		return -EPERM;
	if (!cap_issubset(*effective, *permitted))
		return -EPERM;

	new_->cap_effective = *effective;
	new_->cap_inheritable = *inheritable;
	new_->cap_permitted = *permitted;
	new_->cap_ambient = cap_intersect(new_->cap_ambient, cap_intersect(*permitted, *inheritable));
	if (WARN_ON(!cap_issubset(new_->cap_ambient, cap_intersect(new_->cap_permitted, new_->cap_inheritable))))
		return -EINVAL;
	return 0;
}

int get_file_caps(struct vatok_binprm *bprm, struct file *file, bool *effective, bool *has_fcap)
{
	struct cpu_vfs_cap_data vcaps;
	int rc;

	bprm->cred->cap_permitted = CAP_EMPTY_SET;
	if (!file_caps_enabled)
		return 0;
	if (!file_mnt_may_suid(file))
		return 0;
	/* Capabilities of a file system the caller's namespace is not within do not apply. */
	if (!current_in_userns(i_user_ns(d_backing_inode(file_dentry(file)))))
		return 0;

	rc = get_vfs_caps_from_disk(file_mnt_user_ns(file), file_dentry(file), &vcaps);
	if (rc < 0) {
		if (rc == -EINVAL)
			printk(KERN_NOTICE "Invalid argument reading file caps for %s\n", bprm->filename);
		else if (rc == -ENODATA)
			rc = 0;
		goto out;
	}
	rc = bprm_caps_from_vfs_caps(&vcaps, bprm, effective, has_fcap);
out:
	if (rc)
		bprm->cred->cap_permitted = CAP_EMPTY_SET;
	return rc;
}

int get_vfs_caps_from_disk(struct user_namespace *mnt_userns, const struct dentry *dentry,
			   struct cpu_vfs_cap_data *cpu_caps)
{
	struct inode *inode = d_backing_inode(dentry);
	struct vfs_ns_cap_data data;
	ssize_t size;

	memset(cpu_caps, 0, sizeof(*cpu_caps));
	if (!inode)
		return -ENODATA;
	size = __vfs_getxattr((struct dentry *)dentry, inode, XATTR_NAME_CAPS, &data, XATTR_CAPS_SZ);
	if (size == -ENODATA || size == -EOPNOTSUPP)
		return -ENODATA;
	if (size < 0)
		return (int)size;
	return vfs_caps_from_data(&data, size, i_user_ns(inode), mnt_userns, cpu_caps);
}

/* A valid revision 2 (root 0) or revision 3 header of exactly its size, with no flag but the effective one. */
static bool validheader(size_t size, const struct vfs_cap_data *cap)
{
	u32 magic = cap->magic_etc & ~VFS_CAP_FLAGS_EFFECTIVE;

	if (size == XATTR_CAPS_SZ_2)
		return magic == VFS_CAP_REVISION_2;
	if (size == XATTR_CAPS_SZ_3)
		return magic == VFS_CAP_REVISION_3;
	return false;
}

int cap_convert_nscap(struct user_namespace *mnt_userns, struct dentry *dentry, const void **ivalue, size_t size)
{
	const struct vfs_ns_cap_data *cap = (const struct vfs_ns_cap_data *)*ivalue;
	struct vfs_ns_cap_data *nscap;
	struct inode *inode = d_backing_inode(dentry);
	struct user_namespace *task_ns = current_user_ns(), *fs_ns;
	uid_t nsrootid;
	kuid_t rootid;

	if (!*ivalue || !validheader(size, (const struct vfs_cap_data *)cap))
		return -EINVAL;
	if (!capable_wrt_inode_uidgid(mnt_userns, inode, CAP_SETFCAP))
		return -EPERM;
	fs_ns = i_user_ns(inode);
	if (size == XATTR_CAPS_SZ_2 && (mnt_userns == fs_ns || !mnt_userns) && ns_capable(fs_ns, CAP_SETFCAP))
		return (int)size;

	rootid = make_kuid(task_ns, size == XATTR_CAPS_SZ_3 ? cap->rootid : 0);
	if (!uid_valid(rootid))
		return -EINVAL;
	rootid = mnt_unmap_kuid(mnt_userns, fs_ns, rootid);
	if (!uid_valid(rootid))
		return -EINVAL;
	nsrootid = from_kuid(fs_ns, rootid);
	if (nsrootid == (uid_t)-1)
		return -EINVAL;

	nscap = (struct vfs_ns_cap_data *)kmalloc(sizeof(*nscap), GFP_ATOMIC);
	if (!nscap)
		return -ENOMEM;
	nscap->rootid = nsrootid;
	nscap->magic_etc = VFS_CAP_REVISION_3 | (cap->magic_etc & VFS_CAP_FLAGS_EFFECTIVE);
	memcpy(&nscap->data, &cap->data, sizeof(nscap->data));
	*ivalue = nscap;
	return XATTR_CAPS_SZ_3;
}

int cap_inode_need_killpriv(struct dentry *dentry)
{
	struct inode *inode = d_backing_inode(dentry);

	return __vfs_getxattr(dentry, inode, XATTR_NAME_CAPS, nullptr, 0) > 0;
}

int cap_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry)
{
	int error = __vfs_removexattr(mnt_userns, dentry, XATTR_NAME_CAPS);

	return error == -EOPNOTSUPP ? 0 : error;
}

int cap_inode_getsecurity(struct user_namespace *mnt_userns, struct inode *inode, const char *name,
			  void **buffer, bool alloc)
{
	struct user_namespace *fs_ns;
	struct dentry *dentry;
	struct vfs_ns_cap_data *nscap = nullptr;
	struct vfs_cap_data *cap;
	char *tmpbuf = nullptr;
	uid_t root, mappedroot;
	kuid_t kroot;
	ssize_t size;
	int ret;

	if (strcmp(name, XATTR_CAPS_SUFFIX) != 0)
		return -EOPNOTSUPP;
	dentry = d_find_any_alias(inode);
	if (!dentry)
		return -EINVAL;
	size = vfs_getxattr_alloc(mnt_userns, dentry, XATTR_NAME_CAPS, &tmpbuf, XATTR_CAPS_SZ, GFP_NOFS);
	dput(dentry);
	if (size < 0) {
		kfree(tmpbuf);
		return (int)size;
	}
	ret = (int)size;
	fs_ns = i_user_ns(inode);
	cap = (struct vfs_cap_data *)tmpbuf;
	if (!validheader((size_t)size, cap)) {
		kfree(tmpbuf);
		return -EINVAL;
	}
	if (size == XATTR_CAPS_SZ_2) {
		root = 0;
	} else {
		nscap = (struct vfs_ns_cap_data *)tmpbuf;
		root = nscap->rootid;
	}
	kroot = make_kuid(fs_ns, root);
	kroot = mnt_map_kuid(mnt_userns, fs_ns, kroot);

	/* A root that is not 0 in the reader's namespace is presented as a revision 3 value. */
	mappedroot = from_kuid(current_user_ns(), kroot);
	if (mappedroot != (uid_t)-1 && mappedroot != 0) {
		size = XATTR_CAPS_SZ_3;
		if (alloc) {
			if (!nscap) {
				nscap = (struct vfs_ns_cap_data *)kzalloc(size, GFP_ATOMIC);
				if (!nscap) {
					kfree(tmpbuf);
					return -ENOMEM;
				}
				nscap->magic_etc = VFS_CAP_REVISION_3 | (cap->magic_etc & VFS_CAP_FLAGS_EFFECTIVE);
				memcpy(&nscap->data, &cap->data, sizeof(nscap->data));
				kfree(tmpbuf);
			}
			nscap->rootid = mappedroot;
			*buffer = nscap;
		} else {
			kfree(tmpbuf);
		}
		return (int)size;
	}

	if (!rootid_owns_currentns(current_user_ns(), kroot)) {
		kfree(tmpbuf);
		return -EOVERFLOW;
	}

	size = XATTR_CAPS_SZ_2;
	if (alloc) {
		if (nscap) {
			cap = (struct vfs_cap_data *)kzalloc(size, GFP_ATOMIC);
			if (!cap) {
				kfree(tmpbuf);
				return -ENOMEM;
			}
			cap->magic_etc = VFS_CAP_REVISION_2 | (nscap->magic_etc & VFS_CAP_FLAGS_EFFECTIVE);
			memcpy(&cap->data, &nscap->data, sizeof(cap->data));
			kfree(tmpbuf);
			*buffer = cap;
		} else {
			*buffer = tmpbuf;
		}
	} else {
		kfree(tmpbuf);
	}
	(void)ret;
	return (int)size;
}

int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags)
{
	struct user_namespace *user_ns = i_user_ns(d_backing_inode(dentry));

	if (strncmp(name, XATTR_SECURITY_PREFIX, sizeof(XATTR_SECURITY_PREFIX) - 1) != 0)
		return 0;
	/* The capability attribute's own check is in cap_convert_nscap. */
	if (strcmp(name, XATTR_NAME_CAPS) == 0)
		return 0;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

int cap_inode_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	struct inode *inode = d_backing_inode(dentry);

	if (strncmp(name, XATTR_SECURITY_PREFIX, sizeof(XATTR_SECURITY_PREFIX) - 1) != 0)
		return 0;
	if (strcmp(name, XATTR_NAME_CAPS) == 0) {
		if (!inode)
			return -EINVAL;
		if (!capable_wrt_inode_uidgid(mnt_userns, inode, CAP_SETFCAP))
			return -EPERM;
		return 0;
	}
	if (!ns_capable(i_user_ns(inode), CAP_SYS_ADMIN))
		return -EPERM;
	return 0;
}

/*
 * Leaving user ID 0 (of old's namespace) for good drops the permitted and
 * effective sets unless keep-caps is set, and always the ambient set;
 * the effective set follows the effective user ID to and from 0.
 */
static void cap_emulate_setxuid(struct cred *new_, const struct cred *old)
{
	kuid_t root_uid = make_kuid(old->user_ns, 0);

	if ((uid_eq(old->uid, root_uid) || uid_eq(old->euid, root_uid) || uid_eq(old->suid, root_uid)) &&
	    (!uid_eq(new_->uid, root_uid) && !uid_eq(new_->euid, root_uid) && !uid_eq(new_->suid, root_uid))) {
		if (!(current_cred()->securebits & issecure_mask(SECURE_KEEP_CAPS))) {
			new_->cap_permitted = CAP_EMPTY_SET;
			new_->cap_effective = CAP_EMPTY_SET;
		}
		new_->cap_ambient = CAP_EMPTY_SET;
	}
	if (uid_eq(old->euid, root_uid) && !uid_eq(new_->euid, root_uid))
		new_->cap_effective = CAP_EMPTY_SET;
	if (!uid_eq(old->euid, root_uid) && uid_eq(new_->euid, root_uid))
		new_->cap_effective = new_->cap_permitted;
}

int cap_task_fix_setuid(struct cred *new_, const struct cred *old, int flags)
{
	kuid_t root_uid = make_kuid(old->user_ns, 0);

	switch (flags) {
	case LSM_SETID_RE:
	case LSM_SETID_ID:
	case LSM_SETID_RES:
		if (!(current_cred()->securebits & issecure_mask(SECURE_NO_SETUID_FIXUP)))
			cap_emulate_setxuid(new_, old);
		break;
	case LSM_SETID_FS:
		if (!(current_cred()->securebits & issecure_mask(SECURE_NO_SETUID_FIXUP))) {
			if (uid_eq(old->fsuid, root_uid) && !uid_eq(new_->fsuid, root_uid))
				new_->cap_effective = cap_drop_fs_set(new_->cap_effective);
			if (!uid_eq(old->fsuid, root_uid) && uid_eq(new_->fsuid, root_uid))
				new_->cap_effective = cap_raise_fs_set(new_->cap_effective, new_->cap_permitted);
		}
		break;
	default:
		return -EINVAL;
	}
	return 0;
}

/* Whether the caller may change p's scheduling: p's privileges must be within the caller's. */
static int cap_safe_nice(struct task_struct *p)
{
	bool is_subset;

	rcu_read_lock();
	is_subset = cap_issubset(__task_cred(p)->cap_permitted, current_cred()->cap_permitted);
	if (!is_subset && !ns_capable(__task_cred(p)->user_ns, CAP_SYS_NICE)) {
		rcu_read_unlock();
		return -EPERM;
	}
	rcu_read_unlock();
	return 0;
}

int cap_task_setscheduler(struct task_struct *p)
{
	return cap_safe_nice(p);
}

int cap_task_setioprio(struct task_struct *p, int ioprio)
{
	return cap_safe_nice(p);
}

int cap_task_setnice(struct task_struct *p, int nice)
{
	return cap_safe_nice(p);
}

static int cap_prctl_drop(unsigned long cap)
{
	struct cred *new_;

	if (!ns_capable(current_user_ns(), CAP_SETPCAP))
		return -EPERM;
	if (!cap_valid((long)cap))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	cap_lower(new_->cap_bset, (int)cap);
	return commit_creds(new_);
}

int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	const struct cred *old = current_cred();
	struct cred *new_;

	switch (option) {
	case PR_CAPBSET_READ:
		if (!cap_valid((long)arg2))
			return -EINVAL;
		return cap_raised(old->cap_bset, (int)arg2);

	case PR_CAPBSET_DROP:
		return cap_prctl_drop(arg2);

	case PR_SET_SECUREBITS:
		/* A locked bit may not change, a lock may not be released, nothing outside the eight bits. */
		if ((((old->securebits & SECURE_ALL_LOCKS) >> 1) & (old->securebits ^ arg2)) ||
		    ((old->securebits & SECURE_ALL_LOCKS & ~arg2)) || (arg2 & ~(SECURE_ALL_LOCKS | SECURE_ALL_BITS)) ||
		    (cap_capable(current_cred(), current_cred()->user_ns, CAP_SETPCAP, CAP_OPT_NONE) != 0))
			return -EPERM;
		new_ = prepare_creds();
		if (!new_)
			return -ENOMEM;
		new_->securebits = (unsigned)arg2;
		return commit_creds(new_);

	case PR_GET_SECUREBITS:
		return (int)old->securebits;

	case PR_GET_KEEPCAPS:
		return !!(old->securebits & issecure_mask(SECURE_KEEP_CAPS));

	case PR_SET_KEEPCAPS:
		if (arg2 > 1)
			return -EINVAL;
		if (old->securebits & issecure_mask(SECURE_KEEP_CAPS_LOCKED))
			return -EPERM;
		new_ = prepare_creds();
		if (!new_)
			return -ENOMEM;
		if (arg2)
			new_->securebits |= issecure_mask(SECURE_KEEP_CAPS);
		else
			new_->securebits &= ~issecure_mask(SECURE_KEEP_CAPS);
		return commit_creds(new_);

	case PR_CAP_AMBIENT:
		if (arg2 == PR_CAP_AMBIENT_CLEAR_ALL) {
			if (arg3 | arg4 | arg5)
				return -EINVAL;
			new_ = prepare_creds();
			if (!new_)
				return -ENOMEM;
			new_->cap_ambient = CAP_EMPTY_SET;
			return commit_creds(new_);
		}
		if (((!cap_valid((long)arg3)) | arg4 | arg5))
			return -EINVAL;
		if (arg2 == PR_CAP_AMBIENT_IS_SET)
			return !!cap_raised(current_cred()->cap_ambient, (int)arg3);
		if (arg2 != PR_CAP_AMBIENT_RAISE && arg2 != PR_CAP_AMBIENT_LOWER)
			return -EINVAL;
		if (arg2 == PR_CAP_AMBIENT_RAISE &&
		    (!cap_raised(current_cred()->cap_permitted, (int)arg3) ||
		     !cap_raised(current_cred()->cap_inheritable, (int)arg3) ||
		     (current_cred()->securebits & issecure_mask(SECURE_NO_CAP_AMBIENT_RAISE))))
			return -EPERM;
		new_ = prepare_creds();
		if (!new_)
			return -ENOMEM;
		if (arg2 == PR_CAP_AMBIENT_RAISE)
			cap_raise(new_->cap_ambient, (int)arg3);
		else
			cap_lower(new_->cap_ambient, (int)arg3);
		return commit_creds(new_);

	default:
		/* Not ours: another module may handle it. */
		return -ENOSYS;
	}
}

int cap_vm_enough_memory(struct mm_struct *mm, long pages)
{
	return cap_capable(current_cred(), &init_user_ns, CAP_SYS_ADMIN, CAP_OPT_NOAUDIT) == 0;
}

int cap_mmap_addr(unsigned long addr)
{
	int ret = 0;

	if (addr < dac_mmap_min_addr) {
		ret = cap_capable(current_cred(), &init_user_ns, CAP_SYS_RAWIO, CAP_OPT_NONE);
		if (ret == 0)
			get_current()->flags |= TSKF_SUPERPRIV;
	}
	return ret;
}

int cap_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags)
{
	return 0;
}

static struct security_hook_list capability_hooks[] __ro_after_init = {
	LSM_HOOK_INIT(capable, cap_capable),
	LSM_HOOK_INIT(settime, cap_settime),
	LSM_HOOK_INIT(ptrace_access_check, cap_ptrace_access_check),
	LSM_HOOK_INIT(ptrace_traceme, cap_ptrace_traceme),
	LSM_HOOK_INIT(capget, cap_capget),
	LSM_HOOK_INIT(capset, cap_capset),
	LSM_HOOK_INIT(bprm_creds_from_file, cap_bprm_creds_from_file),
	LSM_HOOK_INIT(inode_need_killpriv, cap_inode_need_killpriv),
	LSM_HOOK_INIT(inode_killpriv, cap_inode_killpriv),
	LSM_HOOK_INIT(inode_getsecurity, cap_inode_getsecurity),
	LSM_HOOK_INIT(mmap_addr, cap_mmap_addr),
	LSM_HOOK_INIT(mmap_file, cap_mmap_file),
	LSM_HOOK_INIT(task_fix_setuid, cap_task_fix_setuid),
	LSM_HOOK_INIT(task_prctl, cap_task_prctl),
	LSM_HOOK_INIT(task_setscheduler, cap_task_setscheduler),
	LSM_HOOK_INIT(task_setioprio, cap_task_setioprio),
	LSM_HOOK_INIT(task_setnice, cap_task_setnice),
	LSM_HOOK_INIT(vm_enough_memory, cap_vm_enough_memory),
};

static int __init capability_init(void)
{
	security_add_hooks(capability_hooks, ARRAY_SIZE(capability_hooks), "capability");
	return 0;
}

DEFINE_LSM(capability) = {
	.name = "capability",
	.order = LSM_ORDER_FIRST,
	.init = capability_init,
};
