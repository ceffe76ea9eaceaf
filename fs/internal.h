/* What the VFS files share among themselves. */
#ifndef _FS_INTERNAL_H
#define _FS_INTERNAL_H

#include <vatok/fs.h>

struct dentry;
struct fs_context;

/* dcache.cpp */
extern long nr_dentry_total(void);

/* inode.cpp */
void evict_one(struct inode *inode);
extern struct kmem_cache *inode_cachep;

/* super.cpp */
void super_init(void);

/* filesystems.cpp / fs_types */
extern struct file_system_type *file_systems_head(void);

/* namespace.cpp */
void mnt_init_caches(void);

/* init: the root and working directory of the first tasks. */
void set_init_root(const struct path *root);



/*
 * A zeroed hash table of 2^k buckets of bucketsize bytes: numentries
 * buckets, or when 0 one per 2^scale bytes of memory; stores k and 2^k - 1.
 */
void *vfs_hash_alloc(const char *name, unsigned long bucketsize, unsigned long numentries, int scale,
		     unsigned int *shift, unsigned int *mask);
#endif /* _FS_INTERNAL_H */
