/*
 * Superblocks: creating an instance or finding one to share, the three
 * kinds of reference (passive s_count, active s_active, the s_umount
 * lock), shutdown, the global list and its walks, the per-instance
 * shrinker, anonymous device numbers and the stock get-tree and kill
 * routines.
 *
 * Lock order: s_umount is never taken while sb_lock is held.
 */
#include <vatok/backing-dev.h>
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/dcache.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/fs_context.h>
#include <vatok/idr.h>
#include <vatok/mount.h>
#include <vatok/printk.h>
#include <vatok/security.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

#include "internal.h"

struct backing_dev_info noop_backing_dev_info = { .name = "noop" };

static LIST_HEAD(super_blocks);
static DEFINE_SPINLOCK(sb_lock);

int sysctl_vfs_cache_pressure = 100;

static inline unsigned long vfs_pressure_ratio(unsigned long val)
{
	unsigned long p = (unsigned long)sysctl_vfs_cache_pressure;

	return (val / 100) * p + ((val % 100) * p) / 100;
}

/* The per-instance shrinker. */

unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	long fs_objects = 0;
	long total_objects;
	long freed = 0;
	long dentries;
	long inodes;

	if (!(sc->gfp_mask & __GFP_FS))
		return SHRINK_STOP;
	if (!trylock_super(sb))
		return SHRINK_STOP;

	if (sb->s_op->nr_cached_objects)
		fs_objects = sb->s_op->nr_cached_objects(sb, sc);

	inodes = (long)list_lru_shrink_count(&sb->s_inode_lru, sc);
	dentries = (long)list_lru_shrink_count(&sb->s_dentry_lru, sc);
	total_objects = dentries + inodes + fs_objects + 1;

	/* Shares in proportion, without overflowing the product. */
	unsigned long want = sc->nr_to_scan;
	auto share = [&](long count) -> unsigned long {
		return (want / (unsigned long)total_objects) * (unsigned long)count +
		       ((want % (unsigned long)total_objects) * (unsigned long)count) / (unsigned long)total_objects;
	};
	dentries = (long)share(dentries);
	inodes = (long)share(inodes);
	fs_objects = (long)share(fs_objects);

	/* Dentries first: they pin inodes. */
	sc->nr_to_scan = (unsigned long)dentries + 1;
	freed = prune_dcache_sb(sb, sc);
	sc->nr_to_scan = (unsigned long)inodes + 1;
	freed += prune_icache_sb(sb, sc);

	if (fs_objects) {
		sc->nr_to_scan = (unsigned long)fs_objects + 1;
		freed += sb->s_op->free_cached_objects(sb, sc);
	}
	up_read(&sb->s_umount);
	return (unsigned long)freed;
}

unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc)
{
	struct super_block *sb = container_of(shrink, struct super_block, s_shrink);
	unsigned long total_objects = 0;

	/* Only born instances are counted; the barrier before SB_BORN publishes their state. */
	if (!(READ_ONCE(sb->s_flags) & SB_BORN))
		return 0;
	smp_rmb();

	if (sb->s_op && sb->s_op->nr_cached_objects)
		total_objects = (unsigned long)sb->s_op->nr_cached_objects(sb, sc);
	total_objects += list_lru_shrink_count(&sb->s_dentry_lru, sc);
	total_objects += list_lru_shrink_count(&sb->s_inode_lru, sc);

	if (!total_objects)
		return SHRINK_EMPTY;
	return vfs_pressure_ratio(total_objects);
}

static void destroy_super_work(struct work_struct *work)
{
	struct super_block *s = container_of(work, struct super_block, destroy_work);

	kfree(s);
}

static void destroy_super_rcu(struct rcu_head *head)
{
	struct super_block *s = container_of(head, struct super_block, rcu);

	INIT_WORK(&s->destroy_work, destroy_super_work);
	schedule_work(&s->destroy_work);
}

/* Undoes a record that was never published: nobody else can see it. */
static void destroy_unused_super(struct super_block *s)
{
	if (!s)
		return;
	up_write(&s->s_umount);
	list_lru_destroy(&s->s_dentry_lru);
	list_lru_destroy(&s->s_inode_lru);
	security_sb_free(s);
	put_user_ns(s->s_user_ns);
	kfree(s->s_subtype);
	free_prealloced_shrinker(&s->s_shrink);
	kfree(s);
}

static const struct super_operations default_op = {};

static struct super_block *alloc_super(struct file_system_type *type, int flags, struct user_namespace *user_ns)
{
	struct super_block *s = (struct super_block *)kzalloc(sizeof(struct super_block), GFP_KERNEL);

	if (!s)
		return nullptr;

	INIT_LIST_HEAD(&s->s_mounts);
	s->s_user_ns = get_user_ns(user_ns);
	init_rwsem(&s->s_umount);
	/* A new instance is born locked. */
	down_write(&s->s_umount);

	if (security_sb_alloc(s))
		goto fail;
	init_waitqueue_head(&s->s_writers.wait_unfrozen);
	s->s_bdi = &noop_backing_dev_info;
	s->s_flags = (unsigned long)(unsigned int)flags;
	if (s->s_user_ns != &init_user_ns)
		s->s_iflags |= SB_I_NODEV;
	INIT_HLIST_NODE(&s->s_instances);
	INIT_HLIST_BL_HEAD(&s->s_roots);
	mutex_init(&s->s_sync_lock);
	INIT_LIST_HEAD(&s->s_inodes);
	spin_lock_init(&s->s_inode_list_lock);
	INIT_LIST_HEAD(&s->s_inodes_wb);
	spin_lock_init(&s->s_inode_wblist_lock);
	INIT_LIST_HEAD(&s->s_list);
	INIT_HLIST_HEAD(&s->s_pins);

	s->s_count = 1;
	atomic_set(&s->s_active, 1);
	mutex_init(&s->s_vfs_rename_mutex);
	s->s_maxbytes = 0x7fffffff;
	s->s_op = &default_op;
	s->s_time_gran = 1000000000;
	s->s_time_min = (time64_t)(1ULL << 63);
	s->s_time_max = (time64_t)((1ULL << 63) - 1);

	s->s_shrink.seeks = DEFAULT_SEEKS;
	s->s_shrink.scan_objects = super_cache_scan;
	s->s_shrink.count_objects = super_cache_count;
	s->s_shrink.batch = 1024;
	s->s_shrink.flags = SHRINKER_NUMA_AWARE | SHRINKER_MEMCG_AWARE;
	if (prealloc_shrinker(&s->s_shrink, "sb-%s", type->name))
		goto fail;
	if (list_lru_init(&s->s_dentry_lru))
		goto fail;
	if (list_lru_init(&s->s_inode_lru))
		goto fail;
	return s;

fail:
	destroy_unused_super(s);
	return nullptr;
}

static void __put_super(struct super_block *s)
{
	if (!--s->s_count) {
		list_del_init(&s->s_list);
		WARN_ON(s->s_dentry_lru.initialised);
		WARN_ON(s->s_inode_lru.initialised);
		WARN_ON(!list_empty(&s->s_mounts));
		security_sb_free(s);
		put_user_ns(s->s_user_ns);
		kfree(s->s_subtype);
		call_rcu(&s->rcu, destroy_super_rcu);
	}
}

void put_super(struct super_block *sb)
{
	spin_lock(&sb_lock);
	__put_super(sb);
	spin_unlock(&sb_lock);
}

void deactivate_locked_super(struct super_block *s)
{
	struct file_system_type *fs = s->s_type;

	if (atomic_dec_and_test(&s->s_active)) {
		/* First, so that reclaim cannot enter a dying instance. */
		unregister_shrinker(&s->s_shrink);
		fs->kill_sb(s);
		list_lru_destroy(&s->s_dentry_lru);
		list_lru_destroy(&s->s_inode_lru);
		put_filesystem(fs);
		put_super(s);
	} else {
		up_write(&s->s_umount);
	}
}

void deactivate_super(struct super_block *s)
{
	if (!atomic_add_unless(&s->s_active, -1, 1)) {
		down_write(&s->s_umount);
		deactivate_locked_super(s);
	}
}

/* Called with sb_lock held; returns with it released. */
static bool grab_super(struct super_block *s)
{
	s->s_count++;
	spin_unlock(&sb_lock);
	down_write(&s->s_umount);
	if ((s->s_flags & SB_BORN) && atomic_inc_not_zero(&s->s_active)) {
		put_super(s);
		return true;
	}
	up_write(&s->s_umount);
	put_super(s);
	return false;
}

bool trylock_super(struct super_block *sb)
{
	if (down_read_trylock(&sb->s_umount)) {
		if (!hlist_unhashed(&sb->s_instances) && sb->s_root && (sb->s_flags & SB_BORN))
			return true;
		up_read(&sb->s_umount);
	}
	return false;
}

void generic_shutdown_super(struct super_block *sb)
{
	const struct super_operations *sop = sb->s_op;

	if (sb->s_root) {
		shrink_dcache_for_umount(sb);
		sb->s_flags &= ~SB_ACTIVE;
		evict_inodes(sb);
		security_sb_delete(sb);
		if (sop->put_super)
			sop->put_super(sb);

		if (!list_empty(&sb->s_inodes)) {
			struct inode *inode;

			pr_err("VFS: Busy inodes after unmount of %s (%s)\n", sb->s_id, sb->s_type->name);
			WARN_ON(1);
			/* Any later use of such an inode faults at once. */
			list_for_each_entry(inode, &sb->s_inodes, i_sb_list) {
				inode->i_op = (const struct inode_operations *)0xdead000000000400UL;
				inode->i_sb = (struct super_block *)0xdead000000000400UL;
				inode->i_mapping = (struct address_space *)0xdead000000000400UL;
			}
		}
	}
	spin_lock(&sb_lock);
	hlist_del_init(&sb->s_instances);
	spin_unlock(&sb_lock);
	up_write(&sb->s_umount);
	if (sb->s_bdi != &noop_backing_dev_info)
		sb->s_bdi = &noop_backing_dev_info;
}

struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *))
{
	struct super_block *s = nullptr;
	struct super_block *old;
	struct user_namespace *user_ns = fc->global ? &init_user_ns : fc->user_ns;
	int err;

retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &fc->fs_type->fs_supers, s_instances) {
			if (test(old, fc))
				goto share_extant_sb;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(fc->fs_type, (int)fc->sb_flags, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}

	s->s_fs_info = fc->s_fs_info;
	err = set(s, fc);
	if (err) {
		s->s_fs_info = nullptr;
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	fc->s_fs_info = nullptr;
	s->s_type = fc->fs_type;
	s->s_iflags |= fc->s_iflags;
	strscpy_pad(s->s_id, s->s_type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &s->s_type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(s->s_type);
	register_shrinker_prepared(&s->s_shrink);
	return s;

share_extant_sb:
	if (user_ns != old->s_user_ns) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(-EBUSY);
	}
	if (!grab_super(old))
		goto retry;
	destroy_unused_super(s);
	return old;
}

struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data)
{
	struct user_namespace *user_ns = current_user_ns();
	struct super_block *s = nullptr;
	struct super_block *old;
	int err;

	if (flags & SB_SUBMOUNT)
		user_ns = &init_user_ns;

retry:
	spin_lock(&sb_lock);
	if (test) {
		hlist_for_each_entry(old, &type->fs_supers, s_instances) {
			if (!test(old, data))
				continue;
			if (user_ns != old->s_user_ns) {
				spin_unlock(&sb_lock);
				destroy_unused_super(s);
				return (struct super_block *)ERR_PTR(-EBUSY);
			}
			if (!grab_super(old))
				goto retry;
			destroy_unused_super(s);
			return old;
		}
	}
	if (!s) {
		spin_unlock(&sb_lock);
		s = alloc_super(type, flags & ~SB_SUBMOUNT, user_ns);
		if (!s)
			return (struct super_block *)ERR_PTR(-ENOMEM);
		goto retry;
	}

	err = set(s, data);
	if (err) {
		spin_unlock(&sb_lock);
		destroy_unused_super(s);
		return (struct super_block *)ERR_PTR(err);
	}
	s->s_type = type;
	strscpy_pad(s->s_id, type->name, sizeof(s->s_id));
	list_add_tail(&s->s_list, &super_blocks);
	hlist_add_head(&s->s_instances, &type->fs_supers);
	spin_unlock(&sb_lock);
	get_filesystem(type);
	register_shrinker_prepared(&s->s_shrink);
	return s;
}

static void __iterate_list(struct hlist_head *type_list, void (*f)(struct super_block *, void *), void *arg,
			   bool lock)
{
	struct super_block *sb, *p = nullptr;

	spin_lock(&sb_lock);
	if (type_list) {
		hlist_for_each_entry(sb, type_list, s_instances) {
			if (hlist_unhashed(&sb->s_instances))
				continue;
			sb->s_count++;
			spin_unlock(&sb_lock);
			if (lock) {
				down_read(&sb->s_umount);
				if (sb->s_root && (sb->s_flags & SB_BORN))
					f(sb, arg);
				up_read(&sb->s_umount);
			} else {
				f(sb, arg);
			}
			spin_lock(&sb_lock);
			if (p)
				__put_super(p);
			p = sb;
		}
	} else {
		list_for_each_entry(sb, &super_blocks, s_list) {
			if (hlist_unhashed(&sb->s_instances))
				continue;
			sb->s_count++;
			spin_unlock(&sb_lock);
			if (lock) {
				down_read(&sb->s_umount);
				if (sb->s_root && (sb->s_flags & SB_BORN))
					f(sb, arg);
				up_read(&sb->s_umount);
			} else {
				f(sb, arg);
			}
			spin_lock(&sb_lock);
			if (p)
				__put_super(p);
			p = sb;
		}
	}
	if (p)
		__put_super(p);
	spin_unlock(&sb_lock);
}

void iterate_supers(void (*f)(struct super_block *, void *), void *arg)
{
	__iterate_list(nullptr, f, arg, true);
}

void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg)
{
	__iterate_list(&type->fs_supers, f, arg, true);
}

struct super_block *user_get_super(dev_t dev, bool excl)
{
	struct super_block *sb;

	spin_lock(&sb_lock);
rescan:
	list_for_each_entry(sb, &super_blocks, s_list) {
		if (hlist_unhashed(&sb->s_instances))
			continue;
		if (sb->s_dev != dev)
			continue;
		sb->s_count++;
		spin_unlock(&sb_lock);
		if (excl)
			down_write(&sb->s_umount);
		else
			down_read(&sb->s_umount);
		if (sb->s_root && (sb->s_flags & SB_BORN))
			return sb;
		if (excl)
			up_write(&sb->s_umount);
		else
			up_read(&sb->s_umount);
		spin_lock(&sb_lock);
		__put_super(sb);
		goto rescan;
	}
	spin_unlock(&sb_lock);
	return nullptr;
}

void drop_super(struct super_block *sb)
{
	up_read(&sb->s_umount);
	put_super(sb);
}

void drop_super_exclusive(struct super_block *sb)
{
	up_write(&sb->s_umount);
	put_super(sb);
}

/* Anonymous device numbers: major 0, minors 1 to 2^20 - 1. */
static DEFINE_IDA(unnamed_dev_ida);

int get_anon_bdev(dev_t *p)
{
	int dev;

	dev = ida_alloc_range(&unnamed_dev_ida, 1, (1 << MINORBITS) - 1, GFP_ATOMIC);
	if (dev == -ENOSPC)
		dev = -EMFILE;
	if (dev < 0)
		return dev;
	*p = MKDEV(0U, (unsigned)dev);
	return 0;
}

void free_anon_bdev(dev_t dev)
{
	ida_free(&unnamed_dev_ida, MINOR(dev));
}

int set_anon_super(struct super_block *s, void *data)
{
	return get_anon_bdev(&s->s_dev);
}

int set_anon_super_fc(struct super_block *sb, struct fs_context *fc)
{
	return set_anon_super(sb, nullptr);
}

void kill_anon_super(struct super_block *sb)
{
	dev_t dev = sb->s_dev;

	generic_shutdown_super(sb);
	free_anon_bdev(dev);
}

void kill_litter_super(struct super_block *sb)
{
	if (sb->s_root)
		d_genocide(sb->s_root);
	kill_anon_super(sb);
}

static int test_keyed_super(struct super_block *sb, struct fs_context *fc)
{
	return sb->s_fs_info == fc->s_fs_info;
}

static int test_single_super(struct super_block *s, struct fs_context *fc)
{
	return 1;
}

int __weak reconfigure_super(struct fs_context *fc)
{
	if (fc->ops->reconfigure)
		return fc->ops->reconfigure(fc);
	return 0;
}

int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	int (*test)(struct super_block *, struct fs_context *);
	struct super_block *sb;
	int err;

	switch (keying) {
	case vfs_get_single_super:
	case vfs_get_single_reconf_super:
		test = test_single_super;
		break;
	case vfs_get_keyed_super:
		test = test_keyed_super;
		break;
	case vfs_get_independent_super:
		test = nullptr;
		break;
	default:
		BUG();
	}

	sb = sget_fc(fc, test, set_anon_super_fc);
	if (IS_ERR(sb))
		return (int)PTR_ERR(sb);

	if (!sb->s_root) {
		err = fill_super(sb, fc);
		if (err)
			goto error;
		sb->s_flags |= SB_ACTIVE;
		fc->root = dget(sb->s_root);
	} else {
		fc->root = dget(sb->s_root);
		if (keying == vfs_get_single_reconf_super) {
			err = reconfigure_super(fc);
			if (err < 0) {
				dput(fc->root);
				fc->root = nullptr;
				goto error;
			}
		}
	}
	return 0;

error:
	deactivate_locked_super(sb);
	return err;
}

int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_independent_super, fill_super);
}

int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc))
{
	return vfs_get_super(fc, vfs_get_single_super, fill_super);
}

int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key)
{
	fc->s_fs_info = key;
	return vfs_get_super(fc, vfs_get_keyed_super, fill_super);
}

struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int))
{
	int error;
	struct super_block *s = sget(fs_type, nullptr, set_anon_super, flags, nullptr);

	if (IS_ERR(s))
		return (struct dentry *)s;

	error = fill_super(s, data, flags & SB_SILENT ? 1 : 0);
	if (error) {
		deactivate_locked_super(s);
		return (struct dentry *)ERR_PTR(error);
	}
	s->s_flags |= SB_ACTIVE;
	return dget(s->s_root);
}

bool mount_capable(struct fs_context *fc)
{
	if (!(fc->fs_type->fs_flags & FS_USERNS_MOUNT))
		return capable(CAP_SYS_ADMIN);
	return ns_capable(fc->user_ns, CAP_SYS_ADMIN);
}
