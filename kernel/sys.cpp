/*
 * The identity system calls: the ones that change or report a process's
 * user and group IDs, and those that report its process IDs. Every change
 * translates the caller's numbers into kernel IDs, prepares a private copy
 * of the credentials, applies the permission rule, lets the security
 * modules adjust the result and commits or aborts it.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/sched/task.h>
#include <vatok/sched/user.h>
#include <vatok/security.h>
#include <vatok/syscalls_cred.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>

#define RLIMIT_NPROC 6

/* The running task's soft limit of a resource (the limits core provides it). */
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);

/*
 * Marks the caller when the new credentials' user is over its process
 * limit; the next program execution checks it. The call itself never
 * fails for this.
 */
static void flag_nproc_exceeded(struct cred *new_)
{
	struct task_struct *task = get_current();

	if (new_->ucounts == current_ucounts())
		return;
	if (is_rlimit_overlimit(new_->ucounts, UCOUNT_RLIMIT_NPROC, task_rlimit(task, RLIMIT_NPROC)) &&
	    new_->user != INIT_USER)
		task->flags |= TSKF_NPROC_EXCEEDED;
	else
		task->flags &= ~TSKF_NPROC_EXCEEDED;
}

/* The real user ID changes: the user record follows. */
static int set_user(struct cred *new_)
{
	struct user_struct *new_user = alloc_uid(new_->uid);

	if (!new_user)
		return -EAGAIN;
	free_uid(new_->user);
	new_->user = new_user;
	return 0;
}

static bool setid_capable(int cap)
{
	return ns_capable_setid(current_user_ns(), cap);
}

/* The common tail of the calls that can change the real user ID. */
static long commit_uid_change(struct cred *new_, const struct cred *old, int kind)
{
	long retval = security_task_fix_setuid(new_, old, kind);

	if (retval < 0)
		goto error;
	retval = set_cred_ucounts(new_);
	if (retval < 0)
		goto error;
	flag_nproc_exceeded(new_);
	return commit_creds(new_);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setregid(gid_t rgid, gid_t egid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid);

	if ((rgid != (gid_t)-1) && !gid_valid(krgid))
		return -EINVAL;
	if ((egid != (gid_t)-1) && !gid_valid(kegid))
		return -EINVAL;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (rgid != (gid_t)-1) {
		if (gid_eq(old->gid, krgid) || gid_eq(old->egid, krgid) || setid_capable(CAP_SETGID))
			new_->gid = krgid;
		else
			goto error;
	}
	if (egid != (gid_t)-1) {
		if (gid_eq(old->gid, kegid) || gid_eq(old->egid, kegid) || gid_eq(old->sgid, kegid) ||
		    setid_capable(CAP_SETGID))
			new_->egid = kegid;
		else
			goto error;
	}
	if (rgid != (gid_t)-1 || (egid != (gid_t)-1 && !gid_eq(kegid, old->gid)))
		new_->sgid = new_->egid;
	new_->fsgid = new_->egid;

	retval = security_task_fix_setgid(new_, old, LSM_SETID_RE);
	if (retval < 0)
		goto error;
	return commit_creds(new_);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setgid(gid_t gid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kgid_t kgid = make_kgid(ns, gid);

	if (!gid_valid(kgid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (setid_capable(CAP_SETGID))
		new_->gid = new_->egid = new_->sgid = new_->fsgid = kgid;
	else if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->sgid))
		new_->egid = new_->fsgid = kgid;
	else
		goto error;

	retval = security_task_fix_setgid(new_, old, LSM_SETID_ID);
	if (retval < 0)
		goto error;
	return commit_creds(new_);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setreuid(uid_t ruid, uid_t euid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid);

	if ((ruid != (uid_t)-1) && !uid_valid(kruid))
		return -EINVAL;
	if ((euid != (uid_t)-1) && !uid_valid(keuid))
		return -EINVAL;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (ruid != (uid_t)-1) {
		new_->uid = kruid;
		if (!uid_eq(old->uid, kruid) && !uid_eq(old->euid, kruid) && !setid_capable(CAP_SETUID))
			goto error;
	}
	if (euid != (uid_t)-1) {
		new_->euid = keuid;
		if (!uid_eq(old->uid, keuid) && !uid_eq(old->euid, keuid) && !uid_eq(old->suid, keuid) &&
		    !setid_capable(CAP_SETUID))
			goto error;
	}
	if (!uid_eq(new_->uid, old->uid)) {
		retval = set_user(new_);
		if (retval < 0)
			goto error;
	}
	if (ruid != (uid_t)-1 || (euid != (uid_t)-1 && !uid_eq(keuid, old->uid)))
		new_->suid = new_->euid;
	new_->fsuid = new_->euid;
	return commit_uid_change(new_, old, LSM_SETID_RE);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setuid(uid_t uid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kuid_t kuid = make_kuid(ns, uid);

	if (!uid_valid(kuid))
		return -EINVAL;
	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	old = current_cred();

	retval = -EPERM;
	if (setid_capable(CAP_SETUID)) {
		new_->suid = new_->uid = kuid;
		if (!uid_eq(kuid, old->uid)) {
			retval = set_user(new_);
			if (retval < 0)
				goto error;
		}
	} else if (!uid_eq(kuid, old->uid) && !uid_eq(kuid, new_->suid)) {
		goto error;
	}
	new_->fsuid = new_->euid = kuid;
	return commit_uid_change(new_, old, LSM_SETID_ID);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kuid_t kruid = make_kuid(ns, ruid), keuid = make_kuid(ns, euid), ksuid = make_kuid(ns, suid);
	bool ruid_new, euid_new, suid_new;

	if ((ruid != (uid_t)-1) && !uid_valid(kruid))
		return -EINVAL;
	if ((euid != (uid_t)-1) && !uid_valid(keuid))
		return -EINVAL;
	if ((suid != (uid_t)-1) && !uid_valid(ksuid))
		return -EINVAL;

	old = current_cred();
	/* Nothing would change: no record is made at all. */
	if ((ruid == (uid_t)-1 || uid_eq(kruid, old->uid)) &&
	    (euid == (uid_t)-1 || (uid_eq(keuid, old->euid) && uid_eq(keuid, old->fsuid))) &&
	    (suid == (uid_t)-1 || uid_eq(ksuid, old->suid)))
		return 0;

	ruid_new = ruid != (uid_t)-1 && !uid_eq(kruid, old->uid) && !uid_eq(kruid, old->euid) &&
		   !uid_eq(kruid, old->suid);
	euid_new = euid != (uid_t)-1 && !uid_eq(keuid, old->uid) && !uid_eq(keuid, old->euid) &&
		   !uid_eq(keuid, old->suid);
	suid_new = suid != (uid_t)-1 && !uid_eq(ksuid, old->uid) && !uid_eq(ksuid, old->euid) &&
		   !uid_eq(ksuid, old->suid);
	if ((ruid_new || euid_new || suid_new) && !setid_capable(CAP_SETUID))
		return -EPERM;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	if (ruid != (uid_t)-1) {
		new_->uid = kruid;
		if (!uid_eq(kruid, old->uid)) {
			retval = set_user(new_);
			if (retval < 0)
				goto error;
		}
	}
	if (euid != (uid_t)-1)
		new_->euid = keuid;
	if (suid != (uid_t)-1)
		new_->suid = ksuid;
	new_->fsuid = new_->euid;
	return commit_uid_change(new_, old, LSM_SETID_RES);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid)
{
	struct user_namespace *ns = current_user_ns();
	const struct cred *old;
	struct cred *new_;
	long retval;
	kgid_t krgid = make_kgid(ns, rgid), kegid = make_kgid(ns, egid), ksgid = make_kgid(ns, sgid);
	bool rgid_new, egid_new, sgid_new;

	if ((rgid != (gid_t)-1) && !gid_valid(krgid))
		return -EINVAL;
	if ((egid != (gid_t)-1) && !gid_valid(kegid))
		return -EINVAL;
	if ((sgid != (gid_t)-1) && !gid_valid(ksgid))
		return -EINVAL;

	old = current_cred();
	if ((rgid == (gid_t)-1 || gid_eq(krgid, old->gid)) &&
	    (egid == (gid_t)-1 || (gid_eq(kegid, old->egid) && gid_eq(kegid, old->fsgid))) &&
	    (sgid == (gid_t)-1 || gid_eq(ksgid, old->sgid)))
		return 0;

	rgid_new = rgid != (gid_t)-1 && !gid_eq(krgid, old->gid) && !gid_eq(krgid, old->egid) &&
		   !gid_eq(krgid, old->sgid);
	egid_new = egid != (gid_t)-1 && !gid_eq(kegid, old->gid) && !gid_eq(kegid, old->egid) &&
		   !gid_eq(kegid, old->sgid);
	sgid_new = sgid != (gid_t)-1 && !gid_eq(ksgid, old->gid) && !gid_eq(ksgid, old->egid) &&
		   !gid_eq(ksgid, old->sgid);
	if ((rgid_new || egid_new || sgid_new) && !setid_capable(CAP_SETGID))
		return -EPERM;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	if (rgid != (gid_t)-1)
		new_->gid = krgid;
	if (egid != (gid_t)-1)
		new_->egid = kegid;
	if (sgid != (gid_t)-1)
		new_->sgid = ksgid;
	new_->fsgid = new_->egid;

	retval = security_task_fix_setgid(new_, old, LSM_SETID_RES);
	if (retval < 0)
		goto error;
	return commit_creds(new_);
error:
	abort_creds(new_);
	return retval;
}

long __sys_setfsuid(uid_t uid)
{
	const struct cred *old = current_cred();
	struct cred *new_;
	uid_t old_fsuid = from_kuid_munged(old->user_ns, old->fsuid);
	kuid_t kuid = make_kuid(old->user_ns, uid);

	if (!uid_valid(kuid))
		return old_fsuid;
	new_ = prepare_creds();
	if (!new_)
		return old_fsuid;

	if (uid_eq(kuid, old->uid) || uid_eq(kuid, old->euid) || uid_eq(kuid, old->suid) ||
	    uid_eq(kuid, old->fsuid) || setid_capable(CAP_SETUID)) {
		if (!uid_eq(kuid, old->fsuid)) {
			new_->fsuid = kuid;
			if (security_task_fix_setuid(new_, old, LSM_SETID_FS) == 0)
				goto change_okay;
		}
	}
	abort_creds(new_);
	return old_fsuid;
change_okay:
	commit_creds(new_);
	return old_fsuid;
}

long __sys_setfsgid(gid_t gid)
{
	const struct cred *old = current_cred();
	struct cred *new_;
	gid_t old_fsgid = from_kgid_munged(old->user_ns, old->fsgid);
	kgid_t kgid = make_kgid(old->user_ns, gid);

	if (!gid_valid(kgid))
		return old_fsgid;
	new_ = prepare_creds();
	if (!new_)
		return old_fsgid;

	if (gid_eq(kgid, old->gid) || gid_eq(kgid, old->egid) || gid_eq(kgid, old->sgid) ||
	    gid_eq(kgid, old->fsgid) || setid_capable(CAP_SETGID)) {
		if (!gid_eq(kgid, old->fsgid)) {
			new_->fsgid = kgid;
			if (security_task_fix_setgid(new_, old, LSM_SETID_FS) == 0)
				goto change_okay;
		}
	}
	abort_creds(new_);
	return old_fsgid;
change_okay:
	commit_creds(new_);
	return old_fsgid;
}

long sys_setuid(uid_t uid) { return __sys_setuid(uid); }
long sys_setgid(gid_t gid) { return __sys_setgid(gid); }
long sys_setreuid(uid_t ruid, uid_t euid) { return __sys_setreuid(ruid, euid); }
long sys_setregid(gid_t rgid, gid_t egid) { return __sys_setregid(rgid, egid); }
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid) { return __sys_setresuid(ruid, euid, suid); }
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid) { return __sys_setresgid(rgid, egid, sgid); }
long sys_setfsuid(uid_t uid) { return __sys_setfsuid(uid); }
long sys_setfsgid(gid_t gid) { return __sys_setfsgid(gid); }

long sys_getuid(void)
{
	return from_kuid_munged(current_user_ns(), current_uid());
}

long sys_geteuid(void)
{
	return from_kuid_munged(current_user_ns(), current_euid());
}

long sys_getgid(void)
{
	return from_kgid_munged(current_user_ns(), current_gid());
}

long sys_getegid(void)
{
	return from_kgid_munged(current_user_ns(), current_egid());
}

/* Writes the three IDs in order, stopping at the first failing write. */
static long put_three_ids(u32 a, u32 b, u32 c, u32 __user *pa, u32 __user *pb, u32 __user *pc)
{
	if (copy_to_user(pa, &a, sizeof(a)))
		return -EFAULT;
	if (copy_to_user(pb, &b, sizeof(b)))
		return -EFAULT;
	if (copy_to_user(pc, &c, sizeof(c)))
		return -EFAULT;
	return 0;
}

long sys_getresuid(uid_t __user *ruidp, uid_t __user *euidp, uid_t __user *suidp)
{
	const struct cred *cred = current_cred();
	struct user_namespace *ns = cred->user_ns;

	return put_three_ids(from_kuid_munged(ns, cred->uid), from_kuid_munged(ns, cred->euid),
			     from_kuid_munged(ns, cred->suid), ruidp, euidp, suidp);
}

long sys_getresgid(gid_t __user *rgidp, gid_t __user *egidp, gid_t __user *sgidp)
{
	const struct cred *cred = current_cred();
	struct user_namespace *ns = cred->user_ns;

	return put_three_ids(from_kgid_munged(ns, cred->gid), from_kgid_munged(ns, cred->egid),
			     from_kgid_munged(ns, cred->sgid), rgidp, egidp, sgidp);
}

long sys_getpid(void)
{
	return get_current()->tgid;
}

long sys_gettid(void)
{
	return task_pid_vnr(get_current());
}

long sys_getppid(void)
{
	struct task_struct *parent;
	long pid;

	rcu_read_lock();
	parent = rcu_dereference(get_current()->real_parent);
	pid = parent->tgid;
	rcu_read_unlock();
	return pid;
}
