/*
 * The rules every file system shares for owners, modes and times: ID
 * mapping through a mount, ownership of new inodes, the permission checks
 * of an attribute change and the copy into the inode, the set-ID bits on
 * write, and when a read updates the access time.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/dcache.h>
#include <vatok/fs.h>
#include <vatok/mount.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/security.h>
#include <vatok/user_namespace.h>

#include "internal.h"

#define RLIMIT_FSIZE 1
#define SIGXFSZ 25

unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);

/* Signals reach tasks once the signal code offers a sender; until then nothing is sent. */
int __weak send_sig(int sig, struct task_struct *p, int priv)
{
	return 0;
}

/*
 * A file-system ID as seen through a mount's mapping: the ID the file
 * system stores is read in its owner namespace and shown in the mount's.
 */
static kuid_t mapped_kuid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid = from_kuid(fs_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(mnt_userns, uid);
}

static kgid_t mapped_kgid_fs(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	gid_t gid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid = from_kgid(fs_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(mnt_userns, gid);
}

/* The reverse: an ID seen through the mount, as the file system stores it. */
static kuid_t mapped_kuid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid)
{
	uid_t uid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kuid;
	uid = from_kuid(mnt_userns, kuid);
	if (uid == (uid_t)-1)
		return INVALID_UID;
	return make_kuid(fs_userns, uid);
}

static kgid_t mapped_kgid_user(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kgid_t kgid)
{
	gid_t gid;

	if (!mnt_userns || mnt_userns == &init_user_ns || mnt_userns == fs_userns)
		return kgid;
	gid = from_kgid(mnt_userns, kgid);
	if (gid == (gid_t)-1)
		return INVALID_GID;
	return make_kgid(fs_userns, gid);
}

kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kuid_fs(mnt_userns, i_user_ns(inode), inode->i_uid);
}

kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return mapped_kgid_fs(mnt_userns, i_user_ns(inode), inode->i_gid);
}

kuid_t inode_owner_uid(const struct inode *inode)
{
	return inode->i_uid;
}

kgid_t inode_owner_gid(const struct inode *inode)
{
	return inode->i_gid;
}

static kuid_t mapped_fsuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns)
{
	return mapped_kuid_user(mnt_userns, fs_userns, current_fsuid());
}

static kgid_t mapped_fsgid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns)
{
	return mapped_kgid_user(mnt_userns, fs_userns, current_fsgid());
}

bool in_group_or_capable(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid)
{
	if (in_group_p(gid))
		return true;
	return capable_wrt_inode_uidgid(mnt_userns, inode, CAP_FSETID);
}

void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode)
{
	inode->i_uid = mapped_fsuid(mnt_userns, i_user_ns(inode));
	if (dir && (dir->i_mode & S_ISGID)) {
		inode->i_gid = dir->i_gid;
		if (S_ISDIR(mode))
			mode |= S_ISGID;
	} else {
		inode->i_gid = mapped_fsgid(mnt_userns, i_user_ns(inode));
	}
	inode->i_mode = mode;
}

bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode)
{
	kuid_t i_uid = i_uid_into_mnt(mnt_userns, inode);
	struct user_namespace *ns;

	if (uid_eq(current_fsuid(), i_uid))
		return true;
	ns = current_user_ns();
	if (kuid_has_mapping(ns, i_uid) && ns_capable(ns, CAP_FOWNER))
		return true;
	return false;
}

umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode)
{
	if ((mode & (S_ISGID | S_IXGRP)) != (S_ISGID | S_IXGRP))
		return mode;
	if (S_ISDIR(mode) || !dir || !(dir->i_mode & S_ISGID))
		return mode;
	if (in_group_or_capable(mnt_userns, dir, i_gid_into_mnt(mnt_userns, dir)))
		return mode;
	return mode & ~S_ISGID;
}

int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode)
{
	umode_t mode = inode->i_mode;

	if (!(mode & S_ISGID))
		return 0;
	if (mode & S_IXGRP)
		return ATTR_KILL_SGID;
	if (!in_group_or_capable(mnt_userns, inode, i_gid_into_mnt(mnt_userns, inode)))
		return ATTR_KILL_SGID;
	return 0;
}

int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode)
{
	umode_t mode = inode->i_mode;
	int kill = 0;

	if (unlikely(mode & S_ISUID))
		kill = ATTR_KILL_SUID;
	kill |= setattr_should_drop_sgid(mnt_userns, inode);
	if (unlikely(kill && !capable(CAP_FSETID) && S_ISREG(mode)))
		return kill;
	return 0;
}

int inode_newsize_ok(const struct inode *inode, loff_t offset)
{
	if (offset < 0)
		return -EINVAL;
	if (inode->i_size < offset) {
		unsigned long limit = task_rlimit(get_current(), RLIMIT_FSIZE);

		if (limit != ~0UL && (unsigned long)offset > limit) {
			send_sig(SIGXFSZ, get_current(), 0);
			return -EFBIG;
		}
		if (offset > inode->i_sb->s_maxbytes)
			return -EFBIG;
	} else {
		if (inode->i_flags & S_SWAPFILE)
			return -ETXTBSY;
	}
	return 0;
}

static bool chown_ok(struct user_namespace *mnt_userns, const struct inode *inode, kuid_t uid)
{
	kuid_t kuid = i_uid_into_mnt(mnt_userns, inode);

	if (uid_eq(current_fsuid(), kuid) && uid_eq(uid, inode->i_uid))
		return true;
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	if (!uid_valid(kuid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

static bool chgrp_ok(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid)
{
	kgid_t kgid = i_gid_into_mnt(mnt_userns, inode);

	if (uid_eq(current_fsuid(), i_uid_into_mnt(mnt_userns, inode))) {
		kgid_t mapped = mapped_kgid_fs(mnt_userns, i_user_ns(inode), gid);

		if (gid_eq(gid, inode->i_gid) || in_group_p(mapped))
			return true;
	}
	if (capable_wrt_inode_uidgid(mnt_userns, inode, CAP_CHOWN))
		return true;
	if (!gid_valid(kgid) && ns_capable(inode->i_sb->s_user_ns, CAP_CHOWN))
		return true;
	return false;
}

int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	struct inode *inode = dentry->d_inode;
	unsigned int ia_valid = attr->ia_valid;

	/* A size change is checked even when the change is forced. */
	if (ia_valid & ATTR_SIZE) {
		int error = inode_newsize_ok(inode, attr->ia_size);

		if (error)
			return error;
	}

	if (ia_valid & ATTR_FORCE)
		goto kill_priv;

	if ((ia_valid & ATTR_UID) && !chown_ok(mnt_userns, inode, attr->ia_uid))
		return -EPERM;
	if ((ia_valid & ATTR_GID) && !chgrp_ok(mnt_userns, inode, attr->ia_gid))
		return -EPERM;

	if (ia_valid & ATTR_MODE) {
		kgid_t mapped_gid;

		if (!inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
		if (ia_valid & ATTR_GID)
			mapped_gid = mapped_kgid_fs(mnt_userns, i_user_ns(inode), attr->ia_gid);
		else
			mapped_gid = i_gid_into_mnt(mnt_userns, inode);
		if (!in_group_or_capable(mnt_userns, inode, mapped_gid))
			attr->ia_mode &= ~S_ISGID;
	}

	if (ia_valid & (ATTR_MTIME_SET | ATTR_ATIME_SET | ATTR_TIMES_SET)) {
		if (!inode_owner_or_capable(mnt_userns, inode))
			return -EPERM;
	}

kill_priv:
	if (ia_valid & ATTR_KILL_PRIV) {
		int error = security_inode_killpriv(mnt_userns, dentry);

		if (error)
			return error;
	}
	return 0;
}

void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr)
{
	unsigned int ia_valid = attr->ia_valid;

	if (ia_valid & ATTR_UID)
		inode->i_uid = mapped_kuid_user(mnt_userns, i_user_ns(inode), attr->ia_uid);
	if (ia_valid & ATTR_GID)
		inode->i_gid = mapped_kgid_user(mnt_userns, i_user_ns(inode), attr->ia_gid);
	if (ia_valid & ATTR_ATIME)
		inode->i_atime = attr->ia_atime;
	if (ia_valid & ATTR_MTIME)
		inode->i_mtime = attr->ia_mtime;
	if (ia_valid & ATTR_CTIME)
		inode->i_ctime = attr->ia_ctime;
	if (ia_valid & ATTR_MODE) {
		umode_t mode = attr->ia_mode;

		if (!in_group_or_capable(mnt_userns, inode, i_gid_into_mnt(mnt_userns, inode)))
			mode &= ~S_ISGID;
		inode->i_mode = mode;
	}
}

static bool timespec64_equal(const struct timespec64 *a, const struct timespec64 *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

/* The relative rule: update when the access time is not newer than a change, or a day old. */
static bool relatime_need_update(struct vfsmount *mnt, struct inode *inode, struct timespec64 now)
{
	if (!(mnt->mnt_flags & MNT_RELATIME))
		return true;
	if (timespec64_compare(&inode->i_mtime, &inode->i_atime) >= 0)
		return true;
	if (timespec64_compare(&inode->i_ctime, &inode->i_atime) >= 0)
		return true;
	if ((long)(now.tv_sec - inode->i_atime.tv_sec) >= 24 * 60 * 60)
		return true;
	return false;
}

bool atime_needs_update(const struct path *path, struct inode *inode)
{
	struct vfsmount *mnt = path->mnt;
	struct timespec64 now;

	if (inode->i_flags & S_NOATIME)
		return false;
	if (!uid_valid(i_uid_into_mnt(mnt_user_ns(mnt), inode)) ||
	    !gid_valid(i_gid_into_mnt(mnt_user_ns(mnt), inode)))
		return false;
	if (inode->i_sb->s_flags & (SB_RDONLY | SB_NOATIME))
		return false;
	if ((inode->i_sb->s_flags & SB_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;
	if (mnt->mnt_flags & MNT_NOATIME)
		return false;
	if ((mnt->mnt_flags & MNT_NODIRATIME) && S_ISDIR(inode->i_mode))
		return false;

	now = current_time(inode);
	if (!relatime_need_update(mnt, inode, now))
		return false;
	if (timespec64_equal(&inode->i_atime, &now))
		return false;
	return true;
}

int inode_needs_update_time(struct inode *inode, struct timespec64 *now)
{
	int sync_it = 0;

	if (inode->i_flags & S_NOCMTIME)
		return 0;
	if (!timespec64_equal(&inode->i_mtime, now))
		sync_it = S_MTIME;
	if (!timespec64_equal(&inode->i_ctime, now))
		sync_it |= S_CTIME;
	if ((inode->i_sb->s_flags & SB_I_VERSION) && (atomic64_read(&inode->i_version) & 1))
		sync_it |= S_VERSION;
	return sync_it;
}

int generic_update_time(struct inode *inode, struct timespec64 *time, int flags)
{
	int dirty_flags = 0;

	if (flags & (S_ATIME | S_CTIME | S_MTIME)) {
		if (flags & S_ATIME)
			inode->i_atime = *time;
		if (flags & S_CTIME)
			inode->i_ctime = *time;
		if (flags & S_MTIME)
			inode->i_mtime = *time;
		if (inode->i_sb->s_flags & SB_LAZYTIME)
			dirty_flags |= I_DIRTY_TIME;
		else
			dirty_flags |= I_DIRTY_SYNC;
	}
	if ((flags & S_VERSION) && inode_maybe_inc_iversion(inode, false))
		dirty_flags |= I_DIRTY_SYNC;
	__mark_inode_dirty(inode, dirty_flags);
	return 0;
}
