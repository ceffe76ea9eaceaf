/*
 * The capability sets of an executing program: file capabilities from
 * "security.capability", the compatibility rules for user ID 0, the
 * ambient set and the limits that a traced or no-new-privileges exec
 * puts on all of them. Runs in the executing task, on its prepared copy
 * of the credentials.
 */
#include <vatok/binfmts.h>
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/string.h>
#include <vatok/security.h>
#include <vatok/user_namespace.h>

#include "commoncap.h"

static inline u32 le32_val(u32 v)
{
	return v; /* little-endian machine */
}

int vfs_caps_from_data(const void *data, ssize_t size, struct user_namespace *fs_ns,
		       struct user_namespace *mnt_userns, struct cpu_vfs_cap_data *cpu_caps)
{
	const struct vfs_ns_cap_data *nscaps = (const struct vfs_ns_cap_data *)data;
	kuid_t rootkuid;
	u32 magic_etc;
	unsigned int tocopy;

	memset(cpu_caps, 0, sizeof(*cpu_caps));
	if (size < (ssize_t)sizeof(magic_etc))
		return -EINVAL;
	cpu_caps->magic_etc = magic_etc = le32_val(nscaps->magic_etc);
	rootkuid = make_kuid(fs_ns, 0);
	switch (magic_etc & VFS_CAP_REVISION_MASK) {
	case VFS_CAP_REVISION_1:
		if (size != XATTR_CAPS_SZ_1)
			return -EINVAL;
		tocopy = VFS_CAP_U32_1;
		break;
	case VFS_CAP_REVISION_2:
		if (size != XATTR_CAPS_SZ_2)
			return -EINVAL;
		tocopy = VFS_CAP_U32_2;
		break;
	case VFS_CAP_REVISION_3:
		if (size != XATTR_CAPS_SZ_3)
			return -EINVAL;
		tocopy = VFS_CAP_U32_3;
		rootkuid = make_kuid(fs_ns, le32_val(nscaps->rootid));
		break;
	default:
		return -EINVAL;
	}

	rootkuid = mnt_map_kuid(mnt_userns, fs_ns, rootkuid);
	if (!uid_valid(rootkuid) || !rootid_owns_currentns(current_user_ns(), rootkuid))
		return -ENODATA;

	for (unsigned int i = 0; i < tocopy; i++) {
		cpu_caps->permitted.cap[i] = le32_val(nscaps->data[i].permitted);
		cpu_caps->inheritable.cap[i] = le32_val(nscaps->data[i].inheritable);
	}
	cpu_caps->permitted.cap[CAP_LAST_U32] &= CAP_LAST_U32_VALID_MASK;
	cpu_caps->inheritable.cap[CAP_LAST_U32] &= CAP_LAST_U32_VALID_MASK;
	cpu_caps->rootid = rootkuid;
	return 0;
}

/*
 * Whether kroot is user ID 0 of ns or of one of its ancestors: only then
 * do the file capabilities apply to a task of ns.
 */
bool rootid_owns_currentns(struct user_namespace *ns, kuid_t kroot)
{
	for (; ns; ns = ns->parent) {
		if (uid_eq(make_kuid(ns, 0), kroot))
			return true;
		if (ns == &init_user_ns)
			break;
	}
	return false;
}

/*
 * A kernel ID of the file system turned into one of the mount's ID
 * mapping: unchanged when the mount is not ID-mapped.
 */
kuid_t mnt_map_kuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	if (fs_userns == &init_user_ns)
		uid = __kuid_val(kuid);
	else
		uid = from_kuid(fs_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(mnt_userns, uid);
}

/* The inverse: a kernel ID seen through the mount back into the file system's terms. */
kuid_t mnt_unmap_kuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid = from_kuid(mnt_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	if (fs_userns == &init_user_ns)
		return KUIDT_INIT(uid);
	return make_kuid(fs_userns, uid);
}

/*
 * new permitted = (bounding ∩ file permitted) ∪ (inheritable ∩ file
 * inheritable); a program with the effective flag that cannot get every
 * forced capability is refused.
 */
int bprm_caps_from_vfs_caps(struct cpu_vfs_cap_data *caps, struct vatok_binprm *bprm, bool *effective,
			    bool *has_fcap)
{
	struct cred *new_ = bprm->cred;
	int ret = 0;

	if (caps->magic_etc & VFS_CAP_FLAGS_EFFECTIVE)
		*effective = true;
	if (caps->magic_etc & VFS_CAP_REVISION_MASK)
		*has_fcap = true;
	for (unsigned int i = 0; i < _KERNEL_CAPABILITY_U32S; i++) {
		u32 permitted = caps->permitted.cap[i];
		u32 inheritable = caps->inheritable.cap[i];

		new_->cap_permitted.cap[i] = (new_->cap_bset.cap[i] & permitted) |
					     (new_->cap_inheritable.cap[i] & inheritable);
		if (permitted & ~new_->cap_permitted.cap[i])
			ret = -EPERM;
	}
	/* Without the effective flag a shortfall is accepted: the program copes with fewer. */
	return *effective ? ret : 0;
}

static inline bool root_privileged(void)
{
	return true;
}

static inline bool __is_real(kuid_t uid, struct cred *cred) { return uid_eq(cred->uid, uid); }
static inline bool __is_eff(kuid_t uid, struct cred *cred) { return uid_eq(cred->euid, uid); }
static inline bool __is_suid(kuid_t uid, struct cred *cred) { return !__is_real(uid, cred) && __is_eff(uid, cred); }

static void handle_privileged_root(struct vatok_binprm *bprm, bool has_fcap, bool *effective, kuid_t root_uid)
{
	const struct cred *old = current_cred();
	struct cred *new_ = bprm->cred;

	if (!root_privileged() || (old->securebits & issecure_mask(SECURE_NOROOT)))
		return;
	/* A set-user-ID-root program with file capabilities gets only those. */
	if (has_fcap && __is_suid(root_uid, new_)) {
		static bool warned;

		if (!warned) {
			warned = true;
			pr_info("warning: `%s' has both setuid-root and effective capabilities. Therefore not raising all capabilities.\n",
				bprm->filename);
		}
		return;
	}
	if (__is_eff(root_uid, new_) || __is_real(root_uid, new_))
		new_->cap_permitted = cap_combine(old->cap_bset, old->cap_inheritable);
	if (__is_eff(root_uid, new_))
		*effective = true;
}

static inline bool cap_ambient_invariant_ok(const struct cred *cred)
{
	return cap_issubset(cred->cap_ambient, cap_intersect(cred->cap_permitted, cred->cap_inheritable));
}

#define __cap_gained(field, target, source) !cap_issubset(target->cap_##field, source->cap_##field)
#define __cap_grew(target, source, cred) !cap_issubset(cred->cap_##target, cred->cap_##source)
#define __cap_full(field, cred) cap_issubset(CAP_FULL_SET, cred->cap_##field)

static inline bool nonroot_raised_pE(struct cred *new_, const struct cred *old, kuid_t root, bool has_fcap)
{
	bool ret = false;

	if ((__cap_grew(effective, ambient, new_) &&
	     !(__cap_full(effective, new_) && (__is_eff(root, new_) || __is_real(root, new_)) && root_privileged())) ||
	    (root_privileged() && __is_suid(root, new_) && !__cap_full(effective, new_)) ||
	    (!__is_real(root, new_) && ((has_fcap && __cap_gained(permitted, new_, old)) ||
					 __cap_gained(ambient, new_, old))))
		ret = true;
	return ret;
}

int cap_bprm_creds_from_file(struct vatok_binprm *bprm, struct file *file)
{
	const struct cred *old = current_cred();
	struct cred *new_ = bprm->cred;
	bool effective = false, has_fcap = false, is_setid;
	int ret;
	kuid_t root_uid;

	if (WARN_ON(!cap_ambient_invariant_ok(old)))
		return -EPERM;

	ret = get_file_caps(bprm, file, &effective, &has_fcap);
	if (ret < 0)
		return ret;

	root_uid = make_kuid(new_->user_ns, 0);
	handle_privileged_root(bprm, has_fcap, &effective, root_uid);

	/* More privilege: the personality bits that would weaken the new image go. */
	if (__cap_gained(permitted, new_, old))
		bprm->per_clear |= PER_CLEAR_ON_SETID;

	is_setid = !uid_eq(new_->euid, old->uid) || !gid_eq(new_->egid, old->gid);
	if ((is_setid || __cap_gained(permitted, new_, old)) &&
	    ((bprm->unsafe & ~LSM_UNSAFE_PTRACE) || !ptracer_capable(get_current(), new_->user_ns))) {
		/* A traced or no-new-privileges exec keeps only what the caller had. */
		if (!ns_capable(new_->user_ns, CAP_SETUID) || (bprm->unsafe & LSM_UNSAFE_NO_NEW_PRIVS)) {
			new_->euid = new_->uid;
			new_->egid = new_->gid;
		}
		new_->cap_permitted = cap_intersect(new_->cap_permitted, old->cap_permitted);
	}

	new_->suid = new_->fsuid = new_->euid;
	new_->sgid = new_->fsgid = new_->egid;

	if (has_fcap || is_setid)
		new_->cap_ambient = CAP_EMPTY_SET;

	new_->cap_permitted = cap_combine(new_->cap_permitted, new_->cap_ambient);
	if (effective)
		new_->cap_effective = new_->cap_permitted;
	else
		new_->cap_effective = new_->cap_ambient;

	if (WARN_ON(!cap_ambient_invariant_ok(new_)))
		return -EPERM;

	if (nonroot_raised_pE(new_, old, root_uid, has_fcap)) {
		ret = audit_log_bprm_fcaps(bprm, new_, old);
		if (ret < 0)
			return ret;
	}

	new_->securebits &= ~issecure_mask(SECURE_KEEP_CAPS);

	if (WARN_ON(!cap_ambient_invariant_ok(new_)))
		return -EPERM;

	if (is_setid || (!__is_real(root_uid, new_) && (effective || __cap_grew(permitted, ambient, new_))))
		bprm->secureexec = 1;

	return 0;
}
