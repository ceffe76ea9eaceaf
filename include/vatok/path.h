/* A place in the file tree: a mount and a dentry on it. */
#ifndef _VATOK_PATH_H
#define _VATOK_PATH_H

struct dentry;
struct vfsmount;

struct path {
	struct vfsmount *mnt;
	struct dentry *dentry;
};

#endif /* _VATOK_PATH_H */
