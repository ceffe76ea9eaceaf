/*
 * The security framework: the hook lists every module adds to, start-up
 * of the modules in their fixed order, the per-object security blobs and
 * the dispatchers whose rule is more than one of the two plain walks. The
 * lists are filled once at start-up and never change afterwards, so every
 * dispatcher walks them without a lock.
 */
#include <vatok/bug.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/lsm_hooks.h>
#include <vatok/notifier.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "lsm_order.h"
#include "security_internal.h"

struct security_hook_heads security_hook_heads __ro_after_init;
struct lsm_blob_sizes blob_sizes __ro_after_init;
static struct kmem_cache *lsm_file_cache;
static struct kmem_cache *lsm_inode_cache;
char *lsm_names;

static BLOCKING_NOTIFIER_HEAD(blocking_lsm_notifier_chain);

static bool debug __initdata;
static const char *chosen_lsm_order __initdata;
static const char *chosen_major_lsm __initdata;

#define init_debug(...)                                      \
	do {                                                 \
		if (debug)                                   \
			pr_info("LSM: " __VA_ARGS__);        \
	} while (0)

static int lsm_cred_alloc(struct cred *cred, gfp_t gfp)
{
	if (blob_sizes.lbs_cred == 0) {
		cred->security = nullptr;
		return 0;
	}
	cred->security = kzalloc(blob_sizes.lbs_cred, gfp);
	return cred->security ? 0 : -ENOMEM;
}

static int lsm_task_alloc(struct task_struct *task)
{
	if (blob_sizes.lbs_task == 0) {
		task->security = nullptr;
		return 0;
	}
	task->security = kzalloc(blob_sizes.lbs_task, GFP_KERNEL);
	return task->security ? 0 : -ENOMEM;
}

/* A general-allocator blob of size bytes in *slot (null for size 0). */
static int lsm_blob_alloc(void **slot, int size, gfp_t gfp)
{
	if (size == 0) {
		*slot = nullptr;
		return 0;
	}
	*slot = kzalloc(size, gfp);
	return *slot ? 0 : -ENOMEM;
}

static int lsm_file_alloc(struct file *file)
{
	void **slot = lsm_blob_slot(file);

	if (!lsm_file_cache) {
		*slot = nullptr;
		return 0;
	}
	*slot = kmem_cache_zalloc(lsm_file_cache, GFP_KERNEL);
	return *slot ? 0 : -ENOMEM;
}

int lsm_inode_alloc(struct inode *inode)
{
	void **slot = lsm_blob_slot(inode);

	if (!lsm_inode_cache) {
		*slot = nullptr;
		return 0;
	}
	*slot = kmem_cache_zalloc(lsm_inode_cache, GFP_NOFS);
	return *slot ? 0 : -ENOMEM;
}

static void __init lsm_early_cred(struct cred *cred)
{
	if (lsm_cred_alloc(cred, GFP_KERNEL))
		panic("%s: Early cred alloc failed.\n", __func__);
}

static void __init lsm_early_task(struct task_struct *task)
{
	if (lsm_task_alloc(task))
		panic("%s: Early task alloc failed.\n", __func__);
}

static void __init initialize_lsm(struct lsm_info *lsm)
{
	if (is_enabled(lsm)) {
		int ret;

		init_debug("initializing %s\n", lsm->name);
		ret = lsm->init();
		WARN(ret, "%s failed to initialize: %d\n", lsm->name, ret);
	}
}

static void __init ordered_lsm_init(void)
{
	struct lsm_order_state s = {
		.table = __start_lsm_info,
		.table_end = __end_lsm_info,
		.debug = debug,
		.chosen_lsm_order = chosen_lsm_order,
		.chosen_major_lsm = chosen_major_lsm,
		.sizes = &blob_sizes,
	};

	lsm_build_order(&s);

	init_debug("cred blob size       = %d\n", blob_sizes.lbs_cred);
	init_debug("file blob size       = %d\n", blob_sizes.lbs_file);
	init_debug("inode blob size      = %d\n", blob_sizes.lbs_inode);
	init_debug("ipc blob size        = %d\n", blob_sizes.lbs_ipc);
	init_debug("msg_msg blob size    = %d\n", blob_sizes.lbs_msg_msg);
	init_debug("superblock blob size = %d\n", blob_sizes.lbs_superblock);
	init_debug("task blob size       = %d\n", blob_sizes.lbs_task);

	if (blob_sizes.lbs_file)
		lsm_file_cache = kmem_cache_create("lsm_file_cache", blob_sizes.lbs_file, 0, SLAB_PANIC, nullptr);
	if (blob_sizes.lbs_inode)
		lsm_inode_cache = kmem_cache_create("lsm_inode_cache", blob_sizes.lbs_inode, 0, SLAB_PANIC, nullptr);

	lsm_early_cred((struct cred *)get_current()->cred);
	lsm_early_task(get_current());
	for (int i = 0; i < s.last; i++)
		initialize_lsm(s.ordered[i]);
	kfree(s.ordered);
}

int __init early_security_init(void)
{
	struct lsm_order_state s = {
		.table = __start_early_lsm_info,
		.table_end = __end_early_lsm_info,
		.sizes = &blob_sizes,
	};

	for (struct hlist_head *head = (struct hlist_head *)&security_hook_heads;
	     head < (struct hlist_head *)(&security_hook_heads + 1); head++)
		INIT_HLIST_HEAD(head);

	for (struct lsm_info *lsm = __start_early_lsm_info; lsm < __end_early_lsm_info; lsm++) {
		if (!lsm->enabled)
			lsm->enabled = &lsm_enabled_true;
		lsm_prepare(&s, lsm);
		initialize_lsm(lsm);
	}
	return 0;
}

int __init security_init(void)
{
	pr_info("LSM: Security Framework initializing\n");
	for (struct lsm_info *lsm = __start_early_lsm_info; lsm < __end_early_lsm_info; lsm++) {
		if (lsm->enabled)
			lsm_append(lsm->name, &lsm_names);
	}
	ordered_lsm_init();
	return 0;
}

static int __init choose_major_lsm(char *str)
{
	chosen_major_lsm = str;
	return 1;
}
__setup("security=", choose_major_lsm);

static int __init choose_lsm_order(char *str)
{
	chosen_lsm_order = str;
	return 1;
}
__setup("lsm=", choose_lsm_order);

static int __init enable_debug(char *str)
{
	debug = true;
	return 1;
}
__setup("lsm.debug", enable_debug);

/* Appends at the tail, publishing the entry only once it is complete. */
static void hook_list_add_tail(struct hlist_node *n, struct hlist_head *h)
{
	struct hlist_node **pprev = &h->first;

	while (*pprev)
		pprev = &(*pprev)->next;
	n->next = nullptr;
	n->pprev = pprev;
	rcu_assign_pointer(*pprev, n);
}

void __init security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm)
{
	for (int i = 0; i < count; i++) {
		hooks[i].lsm = lsm;
		hook_list_add_tail(&hooks[i].list, hooks[i].head);
	}
	if (slab_is_available()) {
		if (lsm_append(lsm, &lsm_names) < 0)
			panic("%s - Cannot get early memory.\n", __func__);
	}
}

int call_blocking_lsm_notifier(enum lsm_event event, void *data)
{
	return blocking_notifier_call_chain(&blocking_lsm_notifier_chain, event, data);
}

int register_blocking_lsm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&blocking_lsm_notifier_chain, nb);
}

int unregister_blocking_lsm_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&blocking_lsm_notifier_chain, nb);
}

/* Process and system control. */

int security_vm_enough_memory_mm(struct mm_struct *mm, long pages)
{
	struct security_hook_list *hp;
	int cap_sys_admin = 1;

	/* The first module that denies the administrator reserve decides. */
	hlist_for_each_entry(hp, &security_hook_heads.vm_enough_memory, list) {
		if (hp->hook.vm_enough_memory(mm, pages) <= 0) {
			cap_sys_admin = 0;
			break;
		}
	}
	return __vm_enough_memory(mm, pages, cap_sys_admin);
}

/* File-system contexts and superblocks. */

int security_fs_context_parse_param(struct fs_context *fc, struct fs_parameter *param)
{
	struct security_hook_list *hp;
	int rc = -ENOPARAM;

	hlist_for_each_entry(hp, &security_hook_heads.fs_context_parse_param, list) {
		int trc = hp->hook.fs_context_parse_param(fc, param);

		if (trc == 0)
			rc = 0;
		else if (trc != -ENOPARAM)
			return trc;
	}
	return rc;
}

int security_sb_alloc(struct super_block *sb)
{
	int rc = lsm_blob_alloc(lsm_blob_slot(sb), blob_sizes.lbs_superblock, GFP_KERNEL);

	if (unlikely(rc))
		return rc;
	rc = call_int_hook(sb_alloc_security, 0, sb);
	if (unlikely(rc))
		security_sb_free(sb);
	return rc;
}

void security_sb_free(struct super_block *sb)
{
	void **slot = lsm_blob_slot(sb);

	call_void_hook(sb_free_security, sb);
	kfree(*slot);
	*slot = nullptr;
}

void security_free_mnt_opts(void **mnt_opts)
{
	if (!*mnt_opts)
		return;
	call_void_hook(sb_free_mnt_opts, *mnt_opts);
	*mnt_opts = nullptr;
}

int security_sb_set_mnt_opts(struct super_block *sb, void *mnt_opts, unsigned long kern_flags,
			     unsigned long *set_kern_flags)
{
	return call_int_hook(sb_set_mnt_opts, mnt_opts ? -EOPNOTSUPP : 0, sb, mnt_opts, kern_flags, set_kern_flags);
}

/* The walk that passes over modules answering "not supported". */
#define call_int_hook_skip_unsupported(FUNC, IRC, ...)                                   \
	({                                                                               \
		int RC = IRC;                                                            \
		struct security_hook_list *P;                                            \
		hlist_for_each_entry(P, &security_hook_heads.FUNC, list) {               \
			int TRC = P->hook.FUNC(__VA_ARGS__);                             \
			if (TRC == -EOPNOTSUPP)                                          \
				continue;                                                \
			RC = TRC;                                                        \
			break;                                                           \
		}                                                                        \
		RC;                                                                      \
	})

int security_dentry_init_security(struct dentry *dentry, int mode, const struct qstr *name, const char **xattr_name,
				  void **ctx, u32 *ctxlen)
{
	return call_int_hook_skip_unsupported(dentry_init_security, -EOPNOTSUPP, dentry, mode, name, xattr_name, ctx,
					      ctxlen);
}

/* The inode a rename decision concerns: the target's when it exists. */
static bool rename_is_private(struct dentry *old_dentry, struct dentry *new_dentry)
{
	struct inode *new_inode = d_backing_inode(new_dentry);

	return inode_is_private(d_backing_inode(old_dentry)) || (new_inode && inode_is_private(new_inode));
}

int security_path_rename(const struct path *old_dir, struct dentry *old_dentry, const struct path *new_dir,
			 struct dentry *new_dentry, unsigned int flags)
{
	if (unlikely(rename_is_private(old_dentry, new_dentry)))
		return 0;
	return call_int_hook(path_rename, 0, old_dir, old_dentry, new_dir, new_dentry, flags);
}

/* Inodes. */

int security_inode_alloc(struct inode *inode)
{
	int rc = lsm_inode_alloc(inode);

	if (unlikely(rc))
		return rc;
	rc = call_int_hook(inode_alloc_security, 0, inode);
	if (unlikely(rc))
		security_inode_free(inode);
	return rc;
}

static void inode_free_by_rcu(struct rcu_head *head)
{
	/* The RCU record is the first member of the blob. */
	kmem_cache_free(lsm_inode_cache, head);
}

void security_inode_free(struct inode *inode)
{
	void *blob;

	integrity_inode_free(inode);
	call_void_hook(inode_free_security, inode);
	/*
	 * The pointer stays: a lock-free path walk may still reach the inode
	 * during the grace period and find the blob intact.
	 */
	blob = *lsm_blob_slot(inode);
	if (blob)
		call_rcu((struct rcu_head *)blob, inode_free_by_rcu);
}

int security_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				 initxattrs initxattrs, void *fs_data)
{
	struct xattr new_xattrs[3] = {};
	struct xattr *lsm_xattr, *evm_xattr, *xattr;
	int ret;

	if (unlikely(inode_is_private(inode)))
		return 0;
	if (!initxattrs)
		return call_int_hook(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, nullptr, nullptr, nullptr);
	if (hlist_empty(&security_hook_heads.inode_init_security))
		return 0;
	lsm_xattr = new_xattrs;
	ret = call_int_hook(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, &lsm_xattr->name, &lsm_xattr->value,
			    &lsm_xattr->value_len);
	if (ret)
		goto out;
	evm_xattr = lsm_xattr + 1;
	ret = evm_inode_init_security(inode, lsm_xattr, evm_xattr);
	if (ret)
		goto out;
	ret = initxattrs(inode, new_xattrs, fs_data);
out:
	for (xattr = new_xattrs; xattr->value != nullptr; xattr++)
		kfree(xattr->value);
	return (ret == -EOPNOTSUPP) ? 0 : ret;
}

int security_old_inode_init_security(struct inode *inode, struct inode *dir, const struct qstr *qstr,
				     const char **name, void **value, size_t *len)
{
	if (unlikely(inode_is_private(inode)))
		return -EOPNOTSUPP;
	return call_int_hook(inode_init_security, -EOPNOTSUPP, inode, dir, qstr, name, value, len);
}

int security_inode_rename(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			  struct dentry *new_dentry, unsigned int flags)
{
	if (unlikely(rename_is_private(old_dentry, new_dentry)))
		return 0;
	if (flags & RENAME_EXCHANGE) {
		int err = call_int_hook(inode_rename, 0, new_dir, new_dentry, old_dir, old_dentry);

		if (err)
			return err;
	}
	return call_int_hook(inode_rename, 0, old_dir, old_dentry, new_dir, new_dentry);
}

int security_inode_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	int ret;

	if (unlikely(inode_is_private(d_backing_inode(dentry))))
		return 0;
	ret = call_int_hook(inode_setattr, 0, dentry, attr);
	if (ret)
		return ret;
	return evm_inode_setattr(mnt_userns, dentry, attr);
}

int security_inode_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			    const void *value, size_t size, int flags)
{
	int ret;

	if (unlikely(inode_is_private(d_backing_inode(dentry))))
		return 0;
	/* 1 means no module took the decision: the capability rule decides. */
	ret = call_int_hook(inode_setxattr, 1, mnt_userns, dentry, name, value, size, flags);
	if (ret == 1)
		ret = cap_inode_setxattr(dentry, name, value, size, flags);
	if (ret)
		return ret;
	return evm_inode_setxattr(mnt_userns, dentry, name, value, size);
}

void security_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size,
				  int flags)
{
	if (unlikely(inode_is_private(d_backing_inode(dentry))))
		return;
	call_void_hook(inode_post_setxattr, dentry, name, value, size, flags);
	evm_inode_post_setxattr(dentry, name, value, size);
}

int security_inode_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	int ret;

	if (unlikely(inode_is_private(d_backing_inode(dentry))))
		return 0;
	ret = call_int_hook(inode_removexattr, 1, mnt_userns, dentry, name);
	if (ret == 1)
		ret = cap_inode_removexattr(mnt_userns, dentry, name);
	if (ret)
		return ret;
	return evm_inode_removexattr(mnt_userns, dentry, name);
}

int security_inode_copy_up_xattr(const char *name)
{
	return call_int_hook_skip_unsupported(inode_copy_up_xattr, -EOPNOTSUPP, name);
}

/* Open files and mappings. */

int security_file_permission(struct file *file, int mask)
{
	int ret = call_int_hook(file_permission, 0, file, mask);

	if (ret)
		return ret;
	if (!(mask & (MAY_READ | MAY_OPEN)))
		return 0;
	return fsnotify_perm(file, mask);
}

int security_file_alloc(struct file *file)
{
	int rc = lsm_file_alloc(file);

	if (rc)
		return rc;
	rc = call_int_hook(file_alloc_security, 0, file);
	if (unlikely(rc))
		security_file_free(file);
	return rc;
}

void security_file_free(struct file *file)
{
	void **slot = lsm_blob_slot(file);
	void *blob;

	call_void_hook(file_free_security, file);
	blob = *slot;
	if (blob) {
		*slot = nullptr;
		kmem_cache_free(lsm_file_cache, blob);
	}
}

/* Read-implies-exec adds execute to a readable mapping unless its mount forbids execution. */
static unsigned long mmap_prot(struct file *file, unsigned long prot)
{
	if ((prot & (PROT_READ | PROT_EXEC)) != PROT_READ)
		return prot;
	if (!(get_current()->personality & READ_IMPLIES_EXEC))
		return prot;
	if (!file || !file_mount_noexec(file))
		return prot | PROT_EXEC;
	return prot;
}

int security_mmap_file(struct file *file, unsigned long prot, unsigned long flags)
{
	return call_int_hook(mmap_file, 0, file, prot, mmap_prot(file, prot), flags);
}

int security_file_open(struct file *file)
{
	int ret = call_int_hook(file_open, 0, file);

	if (ret)
		return ret;
	return fsnotify_open_perm(file);
}

/* Tasks, credentials and kernel services. */

int security_task_alloc(struct task_struct *task, unsigned long clone_flags)
{
	int rc = lsm_task_alloc(task);

	if (rc)
		return rc;
	rc = call_int_hook(task_alloc, 0, task, clone_flags);
	if (unlikely(rc))
		security_task_free(task);
	return rc;
}

void security_task_free(struct task_struct *task)
{
	call_void_hook(task_free, task);
	kfree(task->security);
	task->security = nullptr;
}

int security_cred_alloc_blank(struct cred *cred, gfp_t gfp)
{
	int rc = lsm_cred_alloc(cred, gfp | __GFP_ZERO);

	if (rc)
		return rc;
	rc = call_int_hook(cred_alloc_blank, 0, cred, gfp);
	if (unlikely(rc))
		security_cred_free(cred);
	return rc;
}

void security_cred_free(struct cred *cred)
{
	/* A partly built record has no blob and no module state. */
	if (unlikely(cred->security == nullptr))
		return;
	call_void_hook(cred_free, cred);
	kfree(cred->security);
	cred->security = nullptr;
}

int security_prepare_creds(struct cred *new_, const struct cred *old, gfp_t gfp)
{
	int rc = lsm_cred_alloc(new_, gfp | __GFP_ZERO);

	if (rc)
		return rc;
	rc = call_int_hook(cred_prepare, 0, new_, old, gfp);
	if (unlikely(rc))
		security_cred_free(new_);
	return rc;
}

void security_cred_getsecid(const struct cred *c, u32 *secid)
{
	*secid = 0;
	call_void_hook(cred_getsecid, c, secid);
}

int security_kernel_module_request(char *kmod_name)
{
	int ret = call_int_hook(kernel_module_request, 0, kmod_name);

	if (ret)
		return ret;
	return integrity_kernel_module_request(kmod_name);
}

void security_current_getsecid_subj(u32 *secid)
{
	*secid = 0;
	call_void_hook(current_getsecid_subj, secid);
}

void security_task_getsecid_obj(struct task_struct *p, u32 *secid)
{
	*secid = 0;
	call_void_hook(task_getsecid_obj, p, secid);
}

int security_task_prctl(int option, unsigned long arg2, unsigned long arg3, unsigned long arg4, unsigned long arg5)
{
	int rc = -ENOSYS;
	struct security_hook_list *hp;

	hlist_for_each_entry(hp, &security_hook_heads.task_prctl, list) {
		int thisrc = hp->hook.task_prctl(option, arg2, arg3, arg4, arg5);

		if (thisrc != -ENOSYS) {
			rc = thisrc;
			if (thisrc != 0)
				break;
		}
	}
	return rc;
}

/* System V IPC. */

void security_ipc_getsecid(struct kern_ipc_perm *ipcp, u32 *secid)
{
	*secid = 0;
	call_void_hook(ipc_getsecid, ipcp, secid);
}

/* The allocation dispatchers of the IPC objects: blob, walk, and the free path on refusal. */
#define IPC_BLOB_DISPATCHERS(OBJ, TYPE, SIZE)                                             \
	void security_##OBJ##_free(TYPE *p)                                               \
	{                                                                                 \
		void **slot = lsm_blob_slot(p);                                           \
		call_void_hook(OBJ##_free_security, p);                                   \
		kfree(*slot);                                                             \
		*slot = nullptr;                                                          \
	}                                                                                 \
	int security_##OBJ##_alloc(TYPE *p)                                               \
	{                                                                                 \
		int rc = lsm_blob_alloc(lsm_blob_slot(p), blob_sizes.SIZE, GFP_KERNEL);   \
		if (unlikely(rc))                                                         \
			return rc;                                                        \
		rc = call_int_hook(OBJ##_alloc_security, 0, p);                           \
		if (unlikely(rc))                                                         \
			security_##OBJ##_free(p);                                         \
		return rc;                                                                \
	}

IPC_BLOB_DISPATCHERS(msg_msg, struct msg_msg, lbs_msg_msg)
IPC_BLOB_DISPATCHERS(msg_queue, struct kern_ipc_perm, lbs_ipc)
IPC_BLOB_DISPATCHERS(shm, struct kern_ipc_perm, lbs_ipc)
IPC_BLOB_DISPATCHERS(sem, struct kern_ipc_perm, lbs_ipc)

/* Attributes and security contexts. */

void security_d_instantiate(struct dentry *dentry, struct inode *inode)
{
	if (unlikely(inode && inode_is_private(inode)))
		return;
	if (!inode)
		return;
	call_void_hook(d_instantiate, dentry, inode);
}

/* The named module's entry (the first one when lsm is null), or null. */
#define find_procattr_entry(FUNC, LSM)                                                    \
	({                                                                                \
		struct security_hook_list *F = nullptr, *P;                               \
		hlist_for_each_entry(P, &security_hook_heads.FUNC, list) {                \
			if (!(LSM) || !strcmp((LSM), P->lsm)) {                           \
				F = P;                                                    \
				break;                                                    \
			}                                                                 \
		}                                                                         \
		F;                                                                        \
	})

int security_getprocattr(struct task_struct *p, const char *lsm, const char *name, char **value)
{
	struct security_hook_list *hp = find_procattr_entry(getprocattr, lsm);

	return hp ? hp->hook.getprocattr(p, name, value) : -EINVAL;
}

int security_setprocattr(const char *lsm, const char *name, void *value, size_t size)
{
	struct security_hook_list *hp = find_procattr_entry(setprocattr, lsm);

	return hp ? hp->hook.setprocattr(name, value, size) : -EINVAL;
}

int security_secid_to_secctx(u32 secid, char **secdata, u32 *seclen)
{
	return call_int_hook_skip_unsupported(secid_to_secctx, -EOPNOTSUPP, secid, secdata, seclen);
}

int security_secctx_to_secid(const char *secdata, u32 seclen, u32 *secid)
{
	*secid = 0;
	return call_int_hook(secctx_to_secid, 0, secdata, seclen, secid);
}

int security_inode_getsecctx(struct inode *inode, void **ctx, u32 *ctxlen)
{
	return call_int_hook_skip_unsupported(inode_getsecctx, -EOPNOTSUPP, inode, ctx, ctxlen);
}

/* Networking and transforms. */

/* The flow's security ID field; the networking core provides the record. */
u32 *flowi_common_secid(struct flowi_common *flic);

void security_sk_classify_flow(struct sock *sk, struct flowi_common *flic)
{
	call_void_hook(sk_getsecid, sk, flowi_common_secid(flic));
}

int security_xfrm_state_pol_flow_match(struct xfrm_state *x, struct xfrm_policy *xp,
				       const struct flowi_common *flic)
{
	struct security_hook_list *hp;

	/* Only the first module answers: combining matches of several makes no sense. */
	hlist_for_each_entry(hp, &security_hook_heads.xfrm_state_pol_flow_match, list)
		return hp->hook.xfrm_state_pol_flow_match(x, xp, flic);
	return 1;
}

int security_xfrm_decode_session(struct sk_buff *skb, u32 *secid)
{
	return call_int_hook(xfrm_decode_session, 0, skb, secid, 1);
}

void security_skb_classify_flow(struct sk_buff *skb, struct flowi_common *flic)
{
	int rc = call_int_hook(xfrm_decode_session, 0, skb, flowi_common_secid(flic), 0);

	/* In the no-check mode no module of this build answers otherwise. */
	BUG_ON(rc);
}

/* Keys. */

int security_key_getsecurity(struct key *key, char **_buffer)
{
	*_buffer = nullptr;
	return call_int_hook(key_getsecurity, 0, key, _buffer);
}
