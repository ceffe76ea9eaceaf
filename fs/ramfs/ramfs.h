/* ramfs, as other in-memory file systems and the initial root use it. */
#ifndef _FS_RAMFS_H
#define _FS_RAMFS_H

#include <vatok/types.h>

struct fs_context;
struct inode;
struct super_block;

struct inode *ramfs_get_inode(struct super_block *sb, const struct inode *dir, umode_t mode, dev_t dev);
int ramfs_init_fs_context(struct fs_context *fc);

#endif /* _FS_RAMFS_H */
