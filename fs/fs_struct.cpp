/*
 * A task's root and working directory. Every task shares the initial set
 * until tasks get their own.
 */
#include <vatok/dcache.h>
#include <vatok/fs_struct.h>
#include <vatok/mount.h>
#include <vatok/namei.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>

#include "internal.h"

struct fs_struct init_fs = {
	.users = 1,
	.lock = __SPIN_LOCK_UNLOCKED(init_fs.lock),
	.seq = { 0 },
	.umask = 0022,
	.in_exec = 0,
	.root = { nullptr, nullptr },
	.pwd = { nullptr, nullptr },
};

void path_get(const struct path *path)
{
	mntget(path->mnt);
	dget(path->dentry);
}

void path_put(const struct path *path)
{
	dput(path->dentry);
	mntput(path->mnt);
}

struct fs_struct *current_fs(void)
{
	struct fs_struct *fs = get_current()->fs;

	return fs ? fs : &init_fs;
}

void set_fs_root(struct fs_struct *fs, const struct path *path)
{
	struct path old_root;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old_root = fs->root;
	fs->root = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old_root.dentry)
		path_put(&old_root);
}

void set_fs_pwd(struct fs_struct *fs, const struct path *path)
{
	struct path old_pwd;

	path_get(path);
	spin_lock(&fs->lock);
	write_seqcount_begin(&fs->seq);
	old_pwd = fs->pwd;
	fs->pwd = *path;
	write_seqcount_end(&fs->seq);
	spin_unlock(&fs->lock);
	if (old_pwd.dentry)
		path_put(&old_pwd);
}

void get_fs_root(struct fs_struct *fs, struct path *root)
{
	spin_lock(&fs->lock);
	*root = fs->root;
	path_get(root);
	spin_unlock(&fs->lock);
}

void get_fs_pwd(struct fs_struct *fs, struct path *pwd)
{
	spin_lock(&fs->lock);
	*pwd = fs->pwd;
	path_get(pwd);
	spin_unlock(&fs->lock);
}

void set_init_root(const struct path *root)
{
	set_fs_pwd(current_fs(), root);
	set_fs_root(current_fs(), root);
}
