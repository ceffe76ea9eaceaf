/*
 * What the security framework calls of subsystems still on their way, in
 * their least form: no extended verification or integrity module, no
 * file notification, no address-space accounting, and no VFS records (so
 * no extended attributes). Each is weak, so the real one takes over when
 * its subsystem lands.
 */
#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/security.h>

#include "commoncap.h"
#include "security_internal.h"
#include "vfs_services.h"

unsigned long dac_mmap_min_addr __weak = 65536;

__weak int evm_inode_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			      const void *value, size_t size)
{
	return 0;
}

__weak int evm_inode_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	return 0;
}

__weak int evm_inode_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr)
{
	return 0;
}

__weak void evm_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size)
{
}

__weak int evm_inode_init_security(struct inode *inode, const struct xattr *xattr_array, struct xattr *evm)
{
	return 0;
}

__weak void integrity_inode_free(struct inode *inode)
{
}

__weak int integrity_kernel_module_request(char *kmod_name)
{
	return 0;
}

__weak int fsnotify_open_perm(struct file *file)
{
	return 0;
}

__weak int fsnotify_perm(struct file *file, int mask)
{
	return 0;
}

__weak int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin)
{
	return 0;
}

__weak bool file_mount_noexec(const struct file *file)
{
	return false;
}

__weak struct inode *d_backing_inode(const struct dentry *dentry)
{
	return nullptr;
}

__weak bool inode_is_private(const struct inode *inode)
{
	return false;
}

/* No such objects exist yet: nothing can ask for their blobs. */
__weak void **lsm_blob_slot(struct super_block *sb)
{
	return nullptr;
}

__weak void **lsm_blob_slot(struct inode *inode)
{
	return nullptr;
}

__weak void **lsm_blob_slot(struct file *file)
{
	return nullptr;
}

__weak void **lsm_blob_slot(struct kern_ipc_perm *perm)
{
	return nullptr;
}

__weak void **lsm_blob_slot(struct msg_msg *msg)
{
	return nullptr;
}

__weak u32 *flowi_common_secid(struct flowi_common *flic)
{
	return nullptr;
}

__weak int audit_log_bprm_fcaps(struct vatok_binprm *bprm, const struct cred *new_, const struct cred *old)
{
	return 0;
}

__weak bool file_mnt_may_suid(const struct file *file)
{
	return false;
}

__weak struct user_namespace *file_mnt_user_ns(const struct file *file)
{
	return &init_user_ns;
}

__weak struct dentry *file_dentry(const struct file *file)
{
	return nullptr;
}

__weak struct user_namespace *i_user_ns(const struct inode *inode)
{
	return &init_user_ns;
}

__weak ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value,
			      size_t size)
{
	return -EOPNOTSUPP;
}

__weak int __vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name)
{
	return -EOPNOTSUPP;
}

__weak ssize_t vfs_getxattr_alloc(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
				  char **xattr_value, size_t size, gfp_t flags)
{
	return -EOPNOTSUPP;
}

__weak struct dentry *d_find_any_alias(struct inode *inode)
{
	return nullptr;
}

__weak void dput(struct dentry *dentry)
{
}
