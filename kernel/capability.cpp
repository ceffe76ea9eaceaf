/*
 * Capability tests of the running task (or another task) in a user
 * namespace, and the capget and capset system calls. The decision itself
 * is the security modules' (security_capable); this file chooses the
 * credentials and options and records that privilege was used.
 */
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/task.h>
#include <vatok/security.h>
#include <vatok/syscalls_cred.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>

/* The credentials a file was opened with, and its inode's owner and group (the VFS keeps them). */
const struct cred *file_opener_cred(const struct file *file);
kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);
kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);

int file_caps_enabled = 1;

static int __init file_caps_disable(char *str)
{
	file_caps_enabled = 0;
	return 1;
}
__setup("no_file_caps", file_caps_disable);

static bool warned_legacy, warned_deprecated;

static void warn_legacy_capability_use(void)
{
	if (!warned_legacy) {
		warned_legacy = true;
		pr_info("capability: warning: `%s' uses 32-bit capabilities (legacy support in use)\n", current_comm());
	}
}

static void warn_deprecated_v2(void)
{
	if (!warned_deprecated) {
		warned_deprecated = true;
		pr_info("capability: warning: `%s' uses deprecated v2 capabilities in a way that may be insecure\n",
			current_comm());
	}
}

/* The header's version: the count of data elements it implies, or an error (the preferred version written back). */
static int cap_validate_magic(struct __user_cap_header_struct __user *header, unsigned *tocopy)
{
	u32 version;

	if (copy_from_user(&version, &header->version, sizeof(version)))
		return -EFAULT;
	switch (version) {
	case _VATOK_CAPABILITY_VERSION_1:
		warn_legacy_capability_use();
		*tocopy = _VATOK_CAPABILITY_U32S_1;
		break;
	case _VATOK_CAPABILITY_VERSION_2:
		warn_deprecated_v2();
		*tocopy = _VATOK_CAPABILITY_U32S_2;
		break;
	case _VATOK_CAPABILITY_VERSION_3:
		*tocopy = _VATOK_CAPABILITY_U32S_3;
		break;
	default:
		version = _KERNEL_CAPABILITY_VERSION;
		if (copy_to_user(&header->version, &version, sizeof(version)))
			return -EFAULT;
		return -EINVAL;
	}
	return 0;
}

static int cap_get_target_pid(pid_t pid, kernel_cap_t *pEp, kernel_cap_t *pIp, kernel_cap_t *pPp)
{
	int ret;

	if (pid && (pid != task_pid_vnr(get_current()))) {
		struct task_struct *target;

		rcu_read_lock();
		target = find_task_by_vpid(pid);
		if (!target)
			ret = -ESRCH;
		else
			ret = security_capget(target, pEp, pIp, pPp);
		rcu_read_unlock();
	} else {
		ret = security_capget(get_current(), pEp, pIp, pPp);
	}
	return ret;
}

long sys_capget(struct __user_cap_header_struct __user *header, struct __user_cap_data_struct __user *dataptr)
{
	int ret = 0;
	pid_t pid;
	unsigned tocopy;
	kernel_cap_t pE, pI, pP;
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S];

	ret = cap_validate_magic(header, &tocopy);
	/* With no data, an unknown version is a probe: the header now holds the preferred one. */
	if ((dataptr == nullptr) || (ret != 0))
		return ((dataptr == nullptr) && (ret == -EINVAL)) ? 0 : ret;

	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	if (pid < 0)
		return -EINVAL;

	ret = cap_get_target_pid(pid, &pE, &pI, &pP);
	if (ret)
		return ret;
	for (unsigned i = 0; i < tocopy; i++) {
		kdata[i].effective = pE.cap[i];
		kdata[i].permitted = pP.cap[i];
		kdata[i].inheritable = pI.cap[i];
	}
	/* Version 1 callers silently lose the upper capabilities. */
	if (copy_to_user(dataptr, kdata, tocopy * sizeof(struct __user_cap_data_struct)))
		return -EFAULT;
	return 0;
}

long sys_capset(struct __user_cap_header_struct __user *header, const struct __user_cap_data_struct __user *data)
{
	struct __user_cap_data_struct kdata[_KERNEL_CAPABILITY_U32S] = {};
	unsigned i, tocopy, copybytes;
	kernel_cap_t inheritable, permitted, effective;
	struct cred *new_;
	int ret;
	pid_t pid;

	ret = cap_validate_magic(header, &tocopy);
	if (ret != 0)
		return ret;
	if (copy_from_user(&pid, &header->pid, sizeof(pid)))
		return -EFAULT;
	/* Only the caller's own sets can be changed. */
	if (pid != 0 && pid != task_pid_vnr(get_current()))
		return -EPERM;

	copybytes = tocopy * sizeof(struct __user_cap_data_struct);
	if (copybytes > sizeof(kdata))
		return -EFAULT;
	if (copy_from_user(&kdata, data, copybytes))
		return -EFAULT;

	for (i = 0; i < tocopy; i++) {
		effective.cap[i] = kdata[i].effective;
		permitted.cap[i] = kdata[i].permitted;
		inheritable.cap[i] = kdata[i].inheritable;
	}
	while (i < _KERNEL_CAPABILITY_U32S) {
		effective.cap[i] = 0;
		permitted.cap[i] = 0;
		inheritable.cap[i] = 0;
		i++;
	}
	effective.cap[CAP_LAST_U32] &= CAP_LAST_U32_VALID_MASK;
	permitted.cap[CAP_LAST_U32] &= CAP_LAST_U32_VALID_MASK;
	inheritable.cap[CAP_LAST_U32] &= CAP_LAST_U32_VALID_MASK;

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;
	ret = security_capset(new_, current_cred(), &effective, &inheritable, &permitted);
	if (ret < 0) {
		abort_creds(new_);
		return ret;
	}
	return commit_creds(new_);
}

bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap)
{
	int ret;

	rcu_read_lock();
	ret = security_capable(__task_cred(t), ns, cap, CAP_OPT_NONE);
	rcu_read_unlock();
	return ret == 0;
}

bool has_capability(struct task_struct *t, int cap)
{
	return has_ns_capability(t, &init_user_ns, cap);
}

bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap)
{
	int ret;

	rcu_read_lock();
	ret = security_capable(__task_cred(t), ns, cap, CAP_OPT_NOAUDIT);
	rcu_read_unlock();
	return ret == 0;
}

bool has_capability_noaudit(struct task_struct *t, int cap)
{
	return has_ns_capability_noaudit(t, &init_user_ns, cap);
}

static bool ns_capable_common(struct user_namespace *ns, int cap, unsigned int opts)
{
	int capable_ret;

	if (unlikely(!cap_valid(cap))) {
		pr_crit("capability: capable() called with invalid cap=%u\n", cap);
		BUG();
	}
	capable_ret = security_capable(current_cred(), ns, cap, opts);
	if (capable_ret == 0) {
		get_current()->flags |= TSKF_SUPERPRIV;
		return true;
	}
	return false;
}

bool ns_capable(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NONE);
}

bool ns_capable_noaudit(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_NOAUDIT);
}

bool ns_capable_setid(struct user_namespace *ns, int cap)
{
	return ns_capable_common(ns, cap, CAP_OPT_INSETID);
}

bool capable(int cap)
{
	return ns_capable(&init_user_ns, cap);
}

bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap)
{
	if (WARN_ON_ONCE(!cap_valid(cap)))
		return false;
	if (security_capable(file_opener_cred(file), ns, cap, CAP_OPT_NONE) == 0)
		return true;
	return false;
}

bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
				 const struct inode *inode)
{
	return kuid_has_mapping(ns, i_uid_into_mnt(mnt_userns, inode)) &&
	       kgid_has_mapping(ns, i_gid_into_mnt(mnt_userns, inode));
}

bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap)
{
	struct user_namespace *ns = current_user_ns();

	return ns_capable(ns, cap) && privileged_wrt_inode_uidgid(ns, mnt_userns, inode);
}

/* The credentials a tracer had when it attached, or null when the task is not traced. */
const struct cred *ptracer_cred(struct task_struct *tsk);

bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns)
{
	int ret = 0;
	const struct cred *cred;

	rcu_read_lock();
	cred = ptracer_cred(tsk);
	if (cred)
		ret = security_capable(cred, ns, CAP_SYS_PTRACE, CAP_OPT_NOAUDIT);
	rcu_read_unlock();
	return ret == 0;
}
