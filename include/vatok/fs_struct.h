/* A task's root and working directory. */
#ifndef _VATOK_FS_STRUCT_H
#define _VATOK_FS_STRUCT_H

#include <vatok/path.h>
#include <vatok/seqlock.h>
#include <vatok/spinlock.h>

struct fs_struct {
	int users;
	spinlock_t lock;
	seqcount_t seq;
	int umask;
	int in_exec;
	struct path root, pwd;
};

extern struct fs_struct init_fs;

void set_fs_root(struct fs_struct *fs, const struct path *path);
void set_fs_pwd(struct fs_struct *fs, const struct path *path);
/* The current task's working directory, with references. */
void get_fs_pwd(struct fs_struct *fs, struct path *pwd);
void get_fs_root(struct fs_struct *fs, struct path *root);
struct fs_struct *current_fs(void);

#endif /* _VATOK_FS_STRUCT_H */
