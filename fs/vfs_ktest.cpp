/*
 * The VFS objects in the running kernel: dentry names and parallel
 * lookups, the last reference of a chain of dentries, the LRU's second
 * chance, the new-inode protocol, superblock sharing against a dying
 * instance, stacked mounts and the mount limit, the deferred final mntput
 * of kernel threads, directory listings that resume, anonymous device
 * numbers, and the refusals of link counts and attribute files.
 */
#include <vatok/completion.h>
#include <vatok/dcache.h>
#include <vatok/bitmap.h>
#include <vatok/delay.h>
#include <vatok/slab.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/fs_context.h>
#include <vatok/fs_struct.h>
#include <vatok/kthread.h>
#include <vatok/namei.h>
#include <vatok/sched/task.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/mount.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>

#include "internal.h"
#include "mount.h"

namespace {

struct vfsmount *ramfs_mount(struct ktest *test)
{
	struct file_system_type *type = get_fs_type("ramfs");
	struct vfsmount *mnt;

	if (!type) {
		KTEST_FAIL(test, "ramfs is not registered");
		return nullptr;
	}
	mnt = vfs_kern_mount(type, 0, "ktest", nullptr);
	put_filesystem(type);
	if (IS_ERR(mnt)) {
		KTEST_FAIL(test, "ramfs mount failed: %ld", PTR_ERR(mnt));
		return nullptr;
	}
	return mnt;
}

/* A hashed child of dir made the way lookup and create make it. */
struct dentry *make_child(struct dentry *dir, const char *name, umode_t mode)
{
	struct dentry *d = d_alloc_name(dir, name);
	struct inode *di = dir->d_inode;
	int err;

	if (!d)
		return nullptr;
	simple_lookup(di, d, 0);
	if (S_ISDIR(mode))
		err = di->i_op->mkdir(&init_user_ns, di, d, mode);
	else
		err = di->i_op->create(&init_user_ns, di, d, mode, false);
	if (err) {
		dput(d);
		return nullptr;
	}
	return d;
}

void vfs_dentry_names(struct ktest *test)
{
	static const char n31[] = "abcdefghijklmnopqrstuvwxyz01234";
	static const char n32[] = "abcdefghijklmnopqrstuvwxyz012345";
	struct vfsmount *mnt = ramfs_mount(test);
	struct dentry *d31, *d32, *anon;

	if (!mnt)
		return;
	static_assert(sizeof(n31) == 32 && sizeof(n32) == 33);
	d31 = d_alloc_name(mnt->mnt_root, n31);
	d32 = d_alloc_name(mnt->mnt_root, n32);
	anon = d_alloc_anon(mnt->mnt_sb);
	KTEST_ASSERT_TRUE(test, d31 && d32 && anon);

	KTEST_EXPECT_TRUE(test, d31->d_name.name == d31->d_iname);
	KTEST_EXPECT_EQ(test, d31->d_name.len, 31u);
	KTEST_EXPECT_STREQ(test, (const char *)d31->d_name.name, n31);
	KTEST_EXPECT_TRUE(test, d32->d_name.name != d32->d_iname);
	KTEST_EXPECT_EQ(test, d32->d_name.len, 32u);
	KTEST_EXPECT_STREQ(test, (const char *)d32->d_name.name, n32);
	KTEST_EXPECT_EQ(test, d31->d_name.hash, full_name_hash(mnt->mnt_root, n31, 31));

	KTEST_EXPECT_STREQ(test, (const char *)anon->d_name.name, "/");
	KTEST_EXPECT_EQ(test, anon->d_name.len, 1u);
	KTEST_EXPECT_EQ(test, anon->d_name.hash, 0u);
	KTEST_EXPECT_TRUE(test, IS_ROOT(anon));

	/* A snapshot of an external name outlives the dentry's own hold on it. */
	struct name_snapshot snap;

	take_dentry_name_snapshot(&snap, d32);
	dput(d32);
	KTEST_EXPECT_STREQ(test, (const char *)snap.name.name, n32);
	release_dentry_name_snapshot(&snap);

	dput(d31);
	dput(anon);
	mntput(mnt);
}

struct waiter {
	struct completion started, done;
	struct super_block *sb;
	struct dentry *parent;
	struct qstr name;
	struct wait_queue_head *wq;
	unsigned long ino;
	struct inode *inode;
	struct dentry *dentry;
	bool was_new;
	struct vfsmount *mnt;
	struct file_system_type *type;
};

void waiter_init(struct waiter *w)
{
	memset(w, 0, sizeof(*w));
	init_completion(&w->started);
	init_completion(&w->done);
}

int iget_waiter(void *arg)
{
	struct waiter *w = (struct waiter *)arg;

	complete(&w->started);
	w->inode = iget_locked(w->sb, w->ino);
	if (w->inode && (w->inode->i_state & I_NEW)) {
		w->was_new = true;
		w->inode->i_mode = S_IFREG;
		unlock_new_inode(w->inode);
	}
	complete(&w->done);
	return 0;
}

bool still_waiting(struct completion *done)
{
	msleep(30);
	return !completion_done(done);
}

void vfs_iget_one_creator(struct ktest *test)
{
	struct vfsmount *mnt = ramfs_mount(test);
	struct waiter w;
	struct inode *inode;

	if (!mnt)
		return;
	waiter_init(&w);
	w.sb = mnt->mnt_sb;
	w.ino = 5000;

	inode = iget_locked(w.sb, w.ino);
	KTEST_ASSERT_NOT_NULL(test, inode);
	KTEST_EXPECT_TRUE(test, inode->i_state & I_NEW);

	kthread_run(iget_waiter, &w, "ktest-iget");
	wait_for_completion(&w.started);
	KTEST_EXPECT_TRUE(test, still_waiting(&w.done));
	inode->i_mode = S_IFREG;
	unlock_new_inode(inode);
	wait_for_completion(&w.done);
	KTEST_EXPECT_TRUE(test, w.inode == inode);
	KTEST_EXPECT_FALSE(test, w.was_new);
	iput(w.inode);
	iput(inode);

	/* The creator gives up: the sleeper retries and becomes the creator itself. */
	waiter_init(&w);
	w.sb = mnt->mnt_sb;
	w.ino = 5001;
	inode = iget_locked(w.sb, w.ino);
	KTEST_ASSERT_NOT_NULL(test, inode);
	kthread_run(iget_waiter, &w, "ktest-iget");
	wait_for_completion(&w.started);
	KTEST_EXPECT_TRUE(test, still_waiting(&w.done));
	iget_failed(inode);
	wait_for_completion(&w.done);
	KTEST_ASSERT_NOT_NULL(test, w.inode);
	KTEST_EXPECT_TRUE(test, w.was_new);
	KTEST_EXPECT_FALSE(test, is_bad_inode(w.inode));
	iput(w.inode);
	mntput(mnt);
}

int parallel_waiter(void *arg)
{
	struct waiter *w = (struct waiter *)arg;

	complete(&w->started);
	w->dentry = d_alloc_parallel(w->parent, &w->name, w->wq);
	complete(&w->done);
	return 0;
}

void vfs_alloc_parallel_joins(struct ktest *test)
{
	DECLARE_WAIT_QUEUE_HEAD(wq);
	struct vfsmount *mnt = ramfs_mount(test);
	struct waiter w;
	struct dentry *d;

	if (!mnt)
		return;
	waiter_init(&w);
	w.parent = mnt->mnt_root;
	w.name.name = (const unsigned char *)"par";
	w.name.hash_len = hashlen_string(w.parent, "par");
	w.wq = &wq;

	d = d_alloc_parallel(w.parent, &w.name, &wq);
	KTEST_ASSERT_FALSE(test, IS_ERR(d));
	KTEST_EXPECT_TRUE(test, d_in_lookup(d));

	kthread_run(parallel_waiter, &w, "ktest-dpar");
	wait_for_completion(&w.started);
	KTEST_EXPECT_TRUE(test, still_waiting(&w.done));
	/* The lookup ends with a negative entry: the waiter gets that very dentry. */
	d_add(d, nullptr);
	wait_for_completion(&w.done);
	KTEST_EXPECT_TRUE(test, w.dentry == d);
	KTEST_EXPECT_FALSE(test, d_in_lookup(d));
	KTEST_EXPECT_FALSE(test, d_unhashed(d));
	if (!IS_ERR(w.dentry))
		dput(w.dentry);

	/* A name already in the cache is found without a new lookup. */
	struct dentry *again = d_alloc_parallel(w.parent, &w.name, &wq);

	KTEST_EXPECT_TRUE(test, again == d);
	if (!IS_ERR(again))
		dput(again);
	dput(d);
	mntput(mnt);
}

void vfs_dput_frees_unhashed_chain(struct ktest *test)
{
	struct vfsmount *mnt = ramfs_mount(test);
	struct dentry_stat_t before, after;
	struct dentry *a, *b, *c;
	int root_count;

	if (!mnt)
		return;
	root_count = mnt->mnt_root->d_lockref.count;
	a = d_alloc_name(mnt->mnt_root, "a");
	b = d_alloc_name(a, "b");
	c = d_alloc_name(b, "c");
	KTEST_ASSERT_TRUE(test, a && b && c);
	/* Only c stays referenced by us; b and a are held by their children. */
	dput(a);
	dput(b);
	KTEST_EXPECT_EQ(test, a->d_lockref.count, 1);
	get_dentry_stat(&before);
	dput(c);
	get_dentry_stat(&after);
	KTEST_EXPECT_EQ(test, before.nr_dentry - after.nr_dentry, 3L);
	KTEST_EXPECT_EQ(test, mnt->mnt_root->d_lockref.count, root_count);
	KTEST_EXPECT_EQ(test, after.age_limit, 45L);
	mntput(mnt);
}

bool cached_in(struct dentry *parent, const struct qstr *name)
{
	unsigned seq;
	bool found;

	rcu_read_lock();
	found = __d_lookup_rcu(parent, name, &seq) != nullptr;
	rcu_read_unlock();
	return found;
}

void vfs_lru_second_chance(struct ktest *test)
{
	struct vfsmount *mnt = ramfs_mount(test);
	struct super_block *sb;
	struct qstr name;
	struct dentry *d;

	if (!mnt)
		return;
	sb = mnt->mnt_sb;
	name.name = (const unsigned char *)"cached";
	name.hash_len = hashlen_string(mnt->mnt_root, "cached");
	d = d_alloc(mnt->mnt_root, &name);
	KTEST_ASSERT_NOT_NULL(test, d);
	d_add(d, nullptr);
	dput(d);
	KTEST_EXPECT_TRUE(test, d->d_flags & DCACHE_LRU_LIST);
	KTEST_EXPECT_FALSE(test, d->d_flags & DCACHE_REFERENCED);

	/* Used again: released with the second-chance bit. */
	d = d_lookup(mnt->mnt_root, &name);
	KTEST_ASSERT_NOT_NULL(test, d);
	dput(d);
	KTEST_EXPECT_TRUE(test, d->d_flags & DCACHE_REFERENCED);

	struct shrink_control sc = { .gfp_mask = GFP_KERNEL, .nid = 0, .nr_to_scan = 16 };

	KTEST_EXPECT_EQ(test, prune_dcache_sb(sb, &sc), 0L);
	KTEST_EXPECT_TRUE(test, cached_in(mnt->mnt_root, &name));
	KTEST_EXPECT_EQ(test, list_lru_count(&sb->s_dentry_lru), 1ul);
	KTEST_EXPECT_FALSE(test, d->d_flags & DCACHE_REFERENCED);

	KTEST_EXPECT_EQ(test, prune_dcache_sb(sb, &sc), 1L);
	KTEST_EXPECT_FALSE(test, cached_in(mnt->mnt_root, &name));
	KTEST_EXPECT_EQ(test, list_lru_count(&sb->s_dentry_lru), 0ul);
	mntput(mnt);
}

/* A single-instance file system whose teardown can be held up. */
struct completion slowfs_kill_entered, slowfs_kill_proceed;
bool slowfs_hold_kill;
int slowfs_fills, slowfs_kills;

int slowfs_fill(struct super_block *sb, struct fs_context *fc)
{
	static const struct tree_descr files[] = { { "" } };

	slowfs_fills++;
	return simple_fill_super(sb, 0x51095, files);
}

int slowfs_get_tree(struct fs_context *fc)
{
	return get_tree_single(fc, slowfs_fill);
}

const struct fs_context_operations slowfs_ops = { .get_tree = slowfs_get_tree };

int slowfs_init_fs_context(struct fs_context *fc)
{
	fc->ops = &slowfs_ops;
	return 0;
}

void slowfs_kill_sb(struct super_block *sb)
{
	if (slowfs_hold_kill) {
		complete(&slowfs_kill_entered);
		wait_for_completion(&slowfs_kill_proceed);
	}
	kill_litter_super(sb);
	slowfs_kills++;
}

struct file_system_type slowfs_type = {
	.name = "ktest_slowfs",
	.init_fs_context = slowfs_init_fs_context,
	.kill_sb = slowfs_kill_sb,
};

int unmount_thread(void *arg)
{
	struct waiter *w = (struct waiter *)arg;

	complete(&w->started);
	kern_unmount(w->mnt);
	complete(&w->done);
	return 0;
}

int mount_thread(void *arg)
{
	struct waiter *w = (struct waiter *)arg;

	complete(&w->started);
	w->mnt = kern_mount(w->type);
	complete(&w->done);
	return 0;
}

void vfs_sget_waits_for_dying_instance(struct ktest *test)
{
	struct waiter unmounter, mounter;
	struct vfsmount *first;

	KTEST_ASSERT_EQ(test, register_filesystem(&slowfs_type), 0);
	KTEST_EXPECT_EQ(test, register_filesystem(&slowfs_type), -EBUSY);
	slowfs_fills = slowfs_kills = 0;
	first = kern_mount(&slowfs_type);
	KTEST_ASSERT_FALSE(test, IS_ERR(first));
	KTEST_EXPECT_EQ(test, slowfs_fills, 1);

	/* A second mount shares the instance. */
	struct vfsmount *second = kern_mount(&slowfs_type);

	KTEST_ASSERT_FALSE(test, IS_ERR(second));
	KTEST_EXPECT_TRUE(test, second->mnt_sb == first->mnt_sb);
	KTEST_EXPECT_EQ(test, slowfs_fills, 1);
	kern_unmount(second);

	init_completion(&slowfs_kill_entered);
	init_completion(&slowfs_kill_proceed);
	slowfs_hold_kill = true;
	waiter_init(&unmounter);
	unmounter.mnt = first;
	kthread_run(unmount_thread, &unmounter, "ktest-umount");
	wait_for_completion(&slowfs_kill_entered);

	/* The instance is dying but still findable: the new mount must wait it out. */
	waiter_init(&mounter);
	mounter.type = &slowfs_type;
	kthread_run(mount_thread, &mounter, "ktest-mount");
	wait_for_completion(&mounter.started);
	KTEST_EXPECT_TRUE(test, still_waiting(&mounter.done));
	slowfs_hold_kill = false;
	complete(&slowfs_kill_proceed);
	wait_for_completion(&unmounter.done);
	wait_for_completion(&mounter.done);
	KTEST_ASSERT_FALSE(test, IS_ERR(mounter.mnt));
	KTEST_EXPECT_EQ(test, slowfs_kills, 1);
	KTEST_EXPECT_EQ(test, slowfs_fills, 2);
	kern_unmount(mounter.mnt);
	KTEST_EXPECT_EQ(test, slowfs_kills, 2);
	KTEST_EXPECT_EQ(test, unregister_filesystem(&slowfs_type), 0);
	KTEST_EXPECT_EQ(test, unregister_filesystem(&slowfs_type), -EINVAL);
}

void vfs_final_mntput_of_kthread_is_deferred(struct ktest *test)
{
	struct vfsmount *mnt;

	KTEST_ASSERT_EQ(test, register_filesystem(&slowfs_type), 0);
	slowfs_hold_kill = false;
	slowfs_kills = 0;
	mnt = vfs_kern_mount(&slowfs_type, 0, "none", nullptr);
	KTEST_ASSERT_FALSE(test, IS_ERR(mnt));
	KTEST_EXPECT_FALSE(test, mnt->mnt_flags & MNT_INTERNAL);
	KTEST_EXPECT_STREQ(test, real_mount(mnt)->mnt_devname, "none");
	/* This is a kernel thread: no return to user mode runs task work for it. */
	KTEST_EXPECT_TRUE(test, get_current()->flags & PF_KTHREAD);
	mntput(mnt);
	KTEST_EXPECT_EQ(test, slowfs_kills, 0);
	for (int i = 0; i < 100 && !READ_ONCE(slowfs_kills); i++)
		msleep(10);
	KTEST_EXPECT_EQ(test, slowfs_kills, 1);
	KTEST_EXPECT_EQ(test, unregister_filesystem(&slowfs_type), 0);
}

void vfs_mount_stacks_and_limit(struct ktest *test)
{
	struct fs_struct *fs = current_fs();
	struct path root, at, top;
	struct vfsmount *m1, *m2, *m3;
	struct mountpoint *mp;
	struct dentry *dir;
	int saved_max = sysctl_mount_max;

	get_fs_root(fs, &root);
	KTEST_ASSERT_NOT_NULL(test, root.mnt);
	dir = make_child(root.dentry, "ktest_mnt", S_IFDIR | 0755);
	KTEST_ASSERT_NOT_NULL(test, dir);

	m1 = ramfs_mount(test);
	m2 = ramfs_mount(test);
	m3 = ramfs_mount(test);
	KTEST_ASSERT_TRUE(test, m1 && m2 && m3);

	at.mnt = mntget(root.mnt);
	at.dentry = dget(dir);
	mp = lock_mount(&at);
	KTEST_ASSERT_FALSE(test, IS_ERR(mp));
	KTEST_EXPECT_EQ(test, do_add_mount(real_mount(m1), mp, &at, 0), 0);
	unlock_mount(mp);
	path_put(&at);

	/* Mounting on the same place again lands on top of the first mount. */
	at.mnt = mntget(root.mnt);
	at.dentry = dget(dir);
	mp = lock_mount(&at);
	KTEST_ASSERT_FALSE(test, IS_ERR(mp));
	KTEST_EXPECT_TRUE(test, at.mnt == m1);
	KTEST_EXPECT_TRUE(test, at.dentry == m1->mnt_root);
	KTEST_EXPECT_EQ(test, do_add_mount(real_mount(m2), mp, &at, 0), 0);
	unlock_mount(mp);
	path_put(&at);

	at.mnt = root.mnt;
	at.dentry = dir;
	top.mnt = lookup_mnt(&at);
	KTEST_EXPECT_TRUE(test, top.mnt == m1);
	KTEST_EXPECT_TRUE(test, path_is_mountpoint(&at));
	top.dentry = m1->mnt_root;
	struct vfsmount *upper = lookup_mnt(&top);

	KTEST_EXPECT_TRUE(test, upper == m2);
	mntput(upper);
	mntput(top.mnt);

	/* The namespace is full: one more mount is refused, and fits once the limit grows. */
	sysctl_mount_max = (int)init_mnt_ns->mounts;
	at.mnt = mntget(root.mnt);
	at.dentry = dget(dir);
	mp = lock_mount(&at);
	KTEST_ASSERT_FALSE(test, IS_ERR(mp));
	KTEST_EXPECT_EQ(test, do_add_mount(real_mount(m3), mp, &at, 0), -ENOSPC);
	KTEST_EXPECT_EQ(test, init_mnt_ns->pending_mounts, 0u);
	sysctl_mount_max = (int)init_mnt_ns->mounts + 1;
	KTEST_EXPECT_EQ(test, do_add_mount(real_mount(m3), mp, &at, 0), 0);
	unlock_mount(mp);
	path_put(&at);
	sysctl_mount_max = saved_max;

	namespace_lock();
	lock_mount_hash();
	umount_tree(real_mount(m1), UMOUNT_SYNC);
	unlock_mount_hash();
	namespace_unlock();
	KTEST_EXPECT_FALSE(test, d_mountpoint(dir));
	/* The namespace held the references the mounts were made with; the unmount dropped them. */
	KTEST_EXPECT_EQ(test, simple_rmdir(root.dentry->d_inode, dir), 0);
	d_delete(dir);
	dput(dir);
	path_put(&root);
}

struct listing {
	struct dir_context ctx;
	char names[16][8];
	int n;
	int room;
};

bool listing_actor(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino, unsigned int type)
{
	struct listing *l = container_of(ctx, struct listing, ctx);

	if (l->room-- <= 0 || l->n >= 16)
		return false;
	memcpy(l->names[l->n], name, (size_t)namelen);
	l->names[l->n][namelen] = 0;
	l->n++;
	return true;
}

void vfs_libfs_listing_resumes(struct ktest *test)
{
	static const char *const expect[] = { ".", "..", "f5", "f4", "f3", "f2", "f1" };
	struct vfsmount *mnt = ramfs_mount(test);
	struct dentry *files[5];
	struct listing l = {};
	struct file file = {};
	struct inode *dir;

	if (!mnt)
		return;
	dir = mnt->mnt_root->d_inode;
	for (int i = 0; i < 5; i++) {
		char name[4] = { 'f', (char)('1' + i), 0 };

		files[i] = make_child(mnt->mnt_root, name, S_IFREG | 0644);
		KTEST_ASSERT_NOT_NULL(test, files[i]);
	}
	file.f_path.mnt = mnt;
	file.f_path.dentry = mnt->mnt_root;
	file.f_inode = dir;
	KTEST_ASSERT_EQ(test, dcache_dir_open(dir, &file), 0);

	/* Three entries per call: each call goes on where the last one stopped. */
	l.ctx.actor = listing_actor;
	for (int call = 0; call < 4; call++) {
		l.room = 3;
		l.ctx.pos = file.f_pos;
		dcache_readdir(&file, &l.ctx);
		file.f_pos = l.ctx.pos;
	}
	KTEST_ASSERT_EQ(test, l.n, 7);
	for (int i = 0; i < 7; i++)
		KTEST_EXPECT_STREQ(test, l.names[i], expect[i]);
	KTEST_EXPECT_EQ(test, file.f_pos, 7);

	/* Seeking to position 4 starts at the third name; a name removed meanwhile is skipped. */
	KTEST_EXPECT_EQ(test, dcache_dir_lseek(&file, 4, SEEK_SET), 4);
	KTEST_EXPECT_EQ(test, simple_unlink(dir, files[2]), 0);
	d_delete(files[2]);
	l.n = 0;
	l.room = 16;
	l.ctx.pos = file.f_pos;
	dcache_readdir(&file, &l.ctx);
	KTEST_ASSERT_EQ(test, l.n, 2);
	KTEST_EXPECT_STREQ(test, l.names[0], "f2");
	KTEST_EXPECT_STREQ(test, l.names[1], "f1");
	KTEST_EXPECT_EQ(test, dcache_dir_lseek(&file, -1, SEEK_SET), -EINVAL);
	KTEST_EXPECT_EQ(test, dcache_dir_lseek(&file, 0, 7), -EINVAL);

	dcache_dir_close(dir, &file);
	for (int i = 0; i < 5; i++)
		dput(files[i]);
	mntput(mnt);
}

void vfs_last_anonymous_device(struct ktest *test)
{
	unsigned long *mine = (unsigned long *)kvzalloc(BITS_TO_LONGS(1u << MINORBITS) * sizeof(long), GFP_KERNEL);
	unsigned int last = 0;
	dev_t first, dev;
	int got = 0;
	int err;

	KTEST_ASSERT_NOT_NULL(test, mine);
	KTEST_ASSERT_EQ(test, get_anon_bdev(&first), 0);
	KTEST_EXPECT_EQ(test, MAJOR(first), 0u);
	KTEST_EXPECT_NE(test, MINOR(first), 0u);
	free_anon_bdev(first);

	/* Take every free minor: the range ends at 2^20 - 1, and the next request fails. */
	while ((err = get_anon_bdev(&dev)) == 0) {
		got++;
		__set_bit(MINOR(dev), mine);
		if (MINOR(dev) > last)
			last = MINOR(dev);
	}
	KTEST_EXPECT_EQ(test, err, -EMFILE);
	KTEST_EXPECT_EQ(test, last, 0xfffffu);
	KTEST_EXPECT_GT(test, got, 0xff000);
	KTEST_EXPECT_FALSE(test, test_bit(0, mine));
	for (unsigned int m = 1; m <= 0xfffff; m++)
		if (test_bit(m, mine))
			free_anon_bdev(MKDEV(0u, m));
	kvfree(mine);
	KTEST_EXPECT_EQ(test, get_anon_bdev(&dev), 0);
	KTEST_EXPECT_EQ(test, dev, first);
	free_anon_bdev(dev);
}

void vfs_link_count_stays_at_zero(struct ktest *test)
{
	struct vfsmount *mnt = ramfs_mount(test);
	struct inode *inode;
	long removes;

	if (!mnt)
		return;
	inode = new_inode(mnt->mnt_sb);
	KTEST_ASSERT_NOT_NULL(test, inode);
	inode->i_mode = S_IFREG;
	removes = atomic_long_read(&mnt->mnt_sb->s_remove_count);
	drop_nlink(inode);
	KTEST_EXPECT_EQ(test, inode->i_nlink, 0u);
	KTEST_EXPECT_EQ(test, atomic_long_read(&mnt->mnt_sb->s_remove_count), removes + 1);
	/* Dropping a link that is not there warns and changes nothing. */
	drop_nlink(inode);
	KTEST_EXPECT_EQ(test, inode->i_nlink, 0u);
	KTEST_EXPECT_EQ(test, atomic_long_read(&mnt->mnt_sb->s_remove_count), removes + 1);
	set_nlink(inode, 1);
	KTEST_EXPECT_EQ(test, atomic_long_read(&mnt->mnt_sb->s_remove_count), removes);
	iput(inode);
	mntput(mnt);
}

u64 attr_value;

int attr_get(void *data, u64 *val)
{
	*val = attr_value;
	return 0;
}

int attr_set(void *data, u64 val)
{
	attr_value = val;
	return 0;
}

void vfs_attr_write_refuses_long_text(struct ktest *test)
{
	const unsigned long ubase = 0x400000;
	struct ktest_user_space us;
	struct inode inode = {};
	struct file file = {};
	ssize_t long_ret, short_ret, read_ret, ro_ret;
	char readback[8] = {};
	char *page;

	if (!ktest_user_space_init(&us)) {
		ktest_user_space_destroy(&us);
		KTEST_SKIP(test, "no user space");
	}
	page = (char *)ktest_user_map_page(&us, ubase, true, false);
	KTEST_ASSERT_NOT_NULL(test, page);
	/* 30 characters: the first 23 parse as a different number than the whole. */
	memcpy(page, "123456789012345678901234567890", 30);
	memcpy(page + 64, "0x10", 4);

	attr_value = 7;
	KTEST_ASSERT_EQ(test, simple_attr_open(&inode, &file, attr_get, attr_set, "%llu\n"), 0);
	preempt_disable();
	ktest_user_space_load(&us);
	long_ret = simple_attr_write(&file, (const char __user *)ubase, 30, &file.f_pos);
	short_ret = simple_attr_write(&file, (const char __user *)(ubase + 64), 4, &file.f_pos);
	file.f_pos = 0;
	read_ret = simple_attr_read(&file, (char __user *)(ubase + 128), 8, &file.f_pos);
	ktest_user_space_unload();
	preempt_enable();
	memcpy(readback, page + 128, 3);

	KTEST_EXPECT_EQ(test, long_ret, (ssize_t)-EINVAL);
	KTEST_EXPECT_EQ(test, short_ret, (ssize_t)4);
	KTEST_EXPECT_EQ(test, attr_value, 16ull);
	KTEST_EXPECT_EQ(test, read_ret, (ssize_t)3);
	KTEST_EXPECT_STREQ(test, readback, "16\n");
	simple_attr_release(&inode, &file);

	KTEST_ASSERT_EQ(test, simple_attr_open(&inode, &file, attr_get, nullptr, "%llu\n"), 0);
	ro_ret = simple_attr_write(&file, (const char __user *)ubase, 2, &file.f_pos);
	KTEST_EXPECT_EQ(test, ro_ret, (ssize_t)-EACCES);
	simple_attr_release(&inode, &file);
	ktest_user_space_destroy(&us);
}

void vfs_rootfs_is_the_root(struct ktest *test)
{
	struct path root;

	get_fs_root(current_fs(), &root);
	KTEST_ASSERT_NOT_NULL(test, root.mnt);
	KTEST_EXPECT_STREQ(test, root.mnt->mnt_sb->s_type->name, "rootfs");
	KTEST_EXPECT_TRUE(test, root.dentry == root.mnt->mnt_root);
	KTEST_EXPECT_TRUE(test, S_ISDIR(root.dentry->d_inode->i_mode));
	KTEST_EXPECT_TRUE(test, real_mount(root.mnt)->mnt_ns == init_mnt_ns);
	KTEST_EXPECT_TRUE(test, root.mnt->mnt_flags & MNT_LOCKED);
	KTEST_EXPECT_EQ(test, real_mount(root.mnt)->mnt_ns->mounts, 1u);
	path_put(&root);
}

/* A file system on the legacy mount entry: its contexts go through the adapter. */
int legacyfs_fill(struct super_block *sb, void *data, int silent)
{
	static const struct tree_descr files[] = { { "" } };

	return simple_fill_super(sb, 0x1e9acf, files);
}

struct dentry *legacyfs_mount(struct file_system_type *type, int flags, const char *dev, void *data)
{
	return mount_nodev(type, flags, data, legacyfs_fill);
}

struct file_system_type legacyfs_type = {
	.name = "ktest_legacyfs",
	.mount = legacyfs_mount,
	.kill_sb = kill_litter_super,
};

void vfs_legacy_context_and_dup(struct ktest *test)
{
	struct fs_context *fc, *copy;
	struct vfsmount *mnt;
	char big[4096];
	int err;

	fc = fs_context_for_mount(&legacyfs_type, 0);
	KTEST_ASSERT_FALSE(test, IS_ERR(fc));
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "x", nullptr, 0), 0);
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "y", "2", 1), 0);
	KTEST_EXPECT_STREQ(test, *(char **)fc->fs_private, "x,y=2");
	/* "ro" never reaches the file system: it is a superblock flag. */
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "ro", nullptr, 0), 0);
	KTEST_EXPECT_EQ(test, fc->sb_flags & SB_RDONLY, (unsigned)SB_RDONLY);
	KTEST_EXPECT_STREQ(test, *(char **)fc->fs_private, "x,y=2");
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "a,b", nullptr, 0), -EINVAL);

	/* Options add up to one page: used bytes + new text + 2 may reach 4096, not pass it. */
	size_t used = strlen("x,y=2");
	size_t fits = 4096 - used - 2 - 2; /* key "k", "=" and the value */

	memset(big, 'v', sizeof(big));
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "k", big, fits + 1), -EINVAL);
	KTEST_EXPECT_EQ(test, vfs_parse_fs_string(fc, "k", big, fits), 0);
	/* The comma, "k=" and the value after the five bytes: 4095 and the terminator fill the page. */
	KTEST_EXPECT_EQ(test, strlen(*(char **)fc->fs_private), 4095ul);

	/* Without a root the context copies, with its own option page. */
	copy = vfs_dup_fs_context(fc);
	KTEST_ASSERT_FALSE(test, IS_ERR(copy));
	KTEST_EXPECT_TRUE(test, *(char **)copy->fs_private != *(char **)fc->fs_private);
	put_fs_context(copy);
	KTEST_EXPECT_EQ(test, parse_monolithic_mount_data(fc, nullptr), -EINVAL);
	put_fs_context(fc);

	/* A context that holds a root is not copied: the copy would share its references. */
	mnt = vfs_kern_mount(&legacyfs_type, 0, "none", nullptr);
	KTEST_ASSERT_FALSE(test, IS_ERR(mnt));
	fc = fs_context_for_reconfigure(mnt->mnt_root, 0, 0);
	KTEST_ASSERT_FALSE(test, IS_ERR(fc));
	KTEST_EXPECT_TRUE(test, fc->root == mnt->mnt_root);
	copy = vfs_dup_fs_context(fc);
	err = IS_ERR(copy) ? (int)PTR_ERR(copy) : 0;
	KTEST_EXPECT_EQ(test, err, -EBUSY);
	if (!IS_ERR(copy))
		put_fs_context(copy);
	KTEST_EXPECT_EQ(test, vfs_get_tree(fc), -EBUSY);
	put_fs_context(fc);
	KTEST_EXPECT_EQ(test, atomic_read(&mnt->mnt_sb->s_active), 1);
	mntput(mnt);
}

const struct ktest_case vfs_cases[] = {
	KTEST_CASE(vfs_rootfs_is_the_root),
	KTEST_CASE(vfs_dentry_names),
	KTEST_CASE(vfs_iget_one_creator),
	KTEST_CASE(vfs_alloc_parallel_joins),
	KTEST_CASE(vfs_dput_frees_unhashed_chain),
	KTEST_CASE(vfs_lru_second_chance),
	KTEST_CASE(vfs_sget_waits_for_dying_instance),
	KTEST_CASE(vfs_final_mntput_of_kthread_is_deferred),
	KTEST_CASE(vfs_mount_stacks_and_limit),
	KTEST_CASE(vfs_libfs_listing_resumes),
	KTEST_CASE(vfs_link_count_stays_at_zero),
	KTEST_CASE(vfs_attr_write_refuses_long_text),
	KTEST_CASE(vfs_legacy_context_and_dup),
	KTEST_CASE(vfs_last_anonymous_device),
	{},
};

} // namespace

KTEST_SUITE(vfs, vfs_cases);
