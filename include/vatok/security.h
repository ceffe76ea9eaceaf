/*
 * The security framework as the rest of the kernel calls it: one
 * security_*() dispatcher per hook, the blob of each object kind, the
 * capability module's entry points that other code calls directly, and
 * the notifier on which modules announce policy changes.
 */
#ifndef _VATOK_SECURITY_H
#define _VATOK_SECURITY_H

#include <vatok/capability.h>
#include <vatok/key.h>
#include <vatok/sockptr.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>

struct audit_krule;
struct bpf_map;
struct bpf_prog;
struct bpf_prog_aux;
struct cred;
struct dentry;
struct file;
struct flowi_common;
struct fown_struct;
struct fs_context;
struct fs_parameter;
struct iattr;
struct inode;
struct io_uring_cmd;
struct kern_ipc_perm;
struct kernel_siginfo;
struct kernfs_node;
struct key;
struct mm_struct;
struct msg_msg;
struct msghdr;
struct notifier_block;
struct path;
struct perf_event;
struct perf_event_attr;
struct qstr;
struct request_sock;
struct rlimit;
struct sctp_association;
struct sembuf;
struct seq_file;
struct sk_buff;
struct sock;
struct sockaddr;
struct socket;
struct super_block;
struct task_struct;
struct timespec64;
struct timezone;
struct user_namespace;
struct vatok_binprm;
struct vfsmount;
struct vm_area_struct;
struct xfrm_policy;
struct xfrm_sec_ctx;
struct xfrm_state;
struct xfrm_user_sec_ctx;
union bpf_attr;
typedef unsigned int fmode_t;
enum kernel_load_data_id : int;
enum kernel_read_file_id : int;
enum key_need_perm : int;
enum lockdown_reason : int;

/* Kinds of user-ID change passed to task_fix_setuid / task_fix_setgid. */
#define LSM_SETID_ID 1
#define LSM_SETID_RE 2
#define LSM_SETID_RES 4
#define LSM_SETID_FS 8

/* Error number of a file-system parameter no module knows. */
#define ENOPARAM 519

enum lsm_event {
	LSM_POLICY_CHANGE,
};

/* An extended attribute a new inode gets, and the file system's routine that writes them. */
struct xattr {
	const char *name;
	void *value;
	size_t value_len;
};

typedef int (*initxattrs)(struct inode *inode, const struct xattr *xattr_array, void *fs_data);

#include <vatok/security_hooks.h>

/* Start-up: empty hook lists before architecture set-up; the modules once the allocator is up. */
int early_security_init(void);
int security_init(void);

int call_blocking_lsm_notifier(enum lsm_event event, void *data);
int register_blocking_lsm_notifier(struct notifier_block *nb);
int unregister_blocking_lsm_notifier(struct notifier_block *nb);

/* The comma-separated names of the modules that added hooks. */
extern char *lsm_names;

/* The capabilities module's rules, which other code calls directly. */
int cap_capable(const struct cred *cred, struct user_namespace *ns, int cap, unsigned int opts);
int cap_settime(const struct timespec64 *ts, const struct timezone *tz);
int cap_ptrace_access_check(struct task_struct *child, unsigned int mode);
int cap_ptrace_traceme(struct task_struct *parent);
int cap_capget(struct task_struct *target, kernel_cap_t *effective, kernel_cap_t *inheritable,
	       kernel_cap_t *permitted);
int cap_capset(struct cred *new_, const struct cred *old, const kernel_cap_t *effective,
	       const kernel_cap_t *inheritable, const kernel_cap_t *permitted);
int cap_bprm_creds_from_file(struct vatok_binprm *bprm, struct file *file);
int cap_inode_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size, int flags);
int cap_inode_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name);
int cap_inode_need_killpriv(struct dentry *dentry);
int cap_inode_killpriv(struct user_namespace *mnt_userns, struct dentry *dentry);
int cap_inode_getsecurity(struct user_namespace *mnt_userns, struct inode *inode, const char *name,
			  void **buffer, bool alloc);
int cap_mmap_addr(unsigned long addr);
int cap_mmap_file(struct file *file, unsigned long reqprot, unsigned long prot, unsigned long flags);
int cap_task_fix_setuid(struct cred *new_, const struct cred *old, int flags);
int cap_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5);
int cap_task_setscheduler(struct task_struct *p);
int cap_task_setioprio(struct task_struct *p, int ioprio);
int cap_task_setnice(struct task_struct *p, int nice);
int cap_vm_enough_memory(struct mm_struct *mm, long pages);

/* Lowest address an unprivileged task may map (sys_rawio lets a task go below). */
extern unsigned long dac_mmap_min_addr;

/* Secure bits of a credential record. */
#define SECURE_NOROOT 0
#define SECURE_NOROOT_LOCKED 1
#define SECURE_NO_SETUID_FIXUP 2
#define SECURE_NO_SETUID_FIXUP_LOCKED 3
#define SECURE_KEEP_CAPS 4
#define SECURE_KEEP_CAPS_LOCKED 5
#define SECURE_NO_CAP_AMBIENT_RAISE 6
#define SECURE_NO_CAP_AMBIENT_RAISE_LOCKED 7
#define issecure_mask(X) (1U << (X))
#define SECURE_ALL_BITS \
	(issecure_mask(SECURE_NOROOT) | issecure_mask(SECURE_NO_SETUID_FIXUP) | issecure_mask(SECURE_KEEP_CAPS) | \
	 issecure_mask(SECURE_NO_CAP_AMBIENT_RAISE))
#define SECURE_ALL_LOCKS (SECURE_ALL_BITS << 1)

/* The process controls the capabilities module answers. */
#define PR_GET_KEEPCAPS 7
#define PR_SET_KEEPCAPS 8
#define PR_CAPBSET_READ 23
#define PR_CAPBSET_DROP 24
#define PR_GET_SECUREBITS 27
#define PR_SET_SECUREBITS 28
#define PR_CAP_AMBIENT 47
#define PR_CAP_AMBIENT_IS_SET 1
#define PR_CAP_AMBIENT_RAISE 2
#define PR_CAP_AMBIENT_LOWER 3
#define PR_CAP_AMBIENT_CLEAR_ALL 4

/* What the VFS provides to the dispatchers: an inode's private flag and the slots of the blobs. */
struct inode *d_backing_inode(const struct dentry *dentry);
bool inode_is_private(const struct inode *inode);
void **lsm_blob_slot(struct super_block *sb);
void **lsm_blob_slot(struct inode *inode);
void **lsm_blob_slot(struct file *file);
void **lsm_blob_slot(struct kern_ipc_perm *perm);
void **lsm_blob_slot(struct msg_msg *msg);

#endif /* _VATOK_SECURITY_H */
