/*
 * What the security code needs of the VFS records (files, dentries,
 * inodes, mounts) before those records exist: the VFS supplies each of
 * these; until then weak stand-ins answer as for a file system without
 * extended attributes.
 */
#ifndef _SECURITY_VFS_SERVICES_H
#define _SECURITY_VFS_SERVICES_H

#include <vatok/types.h>
#include <vatok/uidgid.h>

struct dentry;
struct file;
struct inode;
struct user_namespace;

bool file_mnt_may_suid(const struct file *file);
struct user_namespace *file_mnt_user_ns(const struct file *file);
struct dentry *file_dentry(const struct file *file);
struct user_namespace *i_user_ns(const struct inode *inode);
kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);
kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);
ssize_t __vfs_getxattr(struct dentry *dentry, struct inode *inode, const char *name, void *value, size_t size);
int __vfs_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name);
ssize_t vfs_getxattr_alloc(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
			   char **xattr_value, size_t size, gfp_t flags);
struct dentry *d_find_any_alias(struct inode *inode);
void dput(struct dentry *dentry);

#endif /* _SECURITY_VFS_SERVICES_H */
