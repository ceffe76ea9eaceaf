/*
 * Mounts: the mount record with its per-CPU reference and writer counts,
 * mount IDs, the two hash tables (mounts by parent and mountpoint,
 * mountpoints by dentry) under mount_lock, lookup of the mount at a path,
 * the reference protocol with its deferred final release, the
 * constructors kernel code uses, attaching and detaching mounts under
 * namespace_sem, the per-namespace mount limit, and the boot-time set-up
 * that mounts the initial root.
 *
 * Lock order: the mountpoint's inode lock, namespace_sem, mount_lock.
 */
#include <vatok/cpumask.h>
#include <vatok/cred.h>
#include <vatok/dcache.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/fs_context.h>
#include <vatok/fs_struct.h>
#include <vatok/idr.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/llist.h>
#include <vatok/mount.h>
#include <vatok/nsproxy.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/task_work.h>
#include <vatok/user_namespace.h>
#include <vatok/workqueue.h>

#include "internal.h"
#include "mount.h"

seqcount_t mount_lock_seq;
spinlock_t mount_lock_lock;

static unsigned int m_hash_mask;
static unsigned int m_hash_shift;
static unsigned int mp_hash_mask;
static unsigned int mp_hash_shift;
static unsigned long mhash_entries;
static unsigned long mphash_entries;

static struct hlist_head *mount_hashtable;
static struct hlist_head *mountpoint_hashtable;
static struct kmem_cache *mnt_cache;
static DEFINE_IDA(mnt_id_ida);
static DEFINE_IDA(mnt_group_ida);
static DECLARE_RWSEM(namespace_sem);
static HLIST_HEAD(unmounted);
static LIST_HEAD(ex_mountpoints);
static u64 event;

int sysctl_mount_max = 100000;
struct mnt_namespace *init_mnt_ns;

static int __init set_mhash_entries(char *str)
{
	if (!str)
		return 0;
	mhash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mhash_entries=", set_mhash_entries);

static int __init set_mphash_entries(char *str)
{
	if (!str)
		return 0;
	mphash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("mphash_entries=", set_mphash_entries);

static inline struct hlist_head *m_hash(struct vfsmount *mnt, struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)mnt / 64);

	tmp += ((unsigned long)dentry / 64);
	tmp = tmp + (tmp >> m_hash_shift);
	return &mount_hashtable[tmp & m_hash_mask];
}

static inline struct hlist_head *mp_hash(struct dentry *dentry)
{
	unsigned long tmp = ((unsigned long)dentry / 64);

	tmp = tmp + (tmp >> mp_hash_shift);
	return &mountpoint_hashtable[tmp & mp_hash_mask];
}

static inline void hlist_add_head_rcu_mnt(struct hlist_node *n, struct hlist_head *h)
{
	smp_wmb();
	hlist_add_head(n, h);
}

static int mnt_alloc_id(struct mount *mnt)
{
	int res = ida_alloc(&mnt_id_ida, GFP_KERNEL);

	if (res < 0)
		return res;
	mnt->mnt_id = res;
	return 0;
}

static void mnt_free_id(struct mount *mnt)
{
	ida_free(&mnt_id_ida, (unsigned)mnt->mnt_id);
}

void mnt_release_group_id(struct mount *mnt)
{
	ida_free(&mnt_group_ida, (unsigned)mnt->mnt_group_id);
	mnt->mnt_group_id = 0;
}

static inline void mnt_add_count(struct mount *mnt, int n)
{
	this_cpu_add(mnt->mnt_pcp->mnt_count, n);
}

int mnt_get_count(struct mount *mnt)
{
	int count = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_count;
	return count;
}

int mnt_get_writers(struct mount *mnt)
{
	int count = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		count += per_cpu_ptr(mnt->mnt_pcp, cpu)->mnt_writers;
	return count;
}

static struct mount *alloc_vfsmnt(const char *name)
{
	struct mount *mnt = (struct mount *)kmem_cache_zalloc(mnt_cache, GFP_KERNEL);
	int err;

	if (!mnt)
		return nullptr;
	err = mnt_alloc_id(mnt);
	if (err)
		goto out_free_cache;
	if (name) {
		mnt->mnt_devname = kstrdup_const(name, GFP_KERNEL_ACCOUNT);
		if (!mnt->mnt_devname)
			goto out_free_id;
	}
	mnt->mnt_pcp = (struct mnt_pcp *)__alloc_percpu(sizeof(struct mnt_pcp), __alignof__(struct mnt_pcp));
	if (!mnt->mnt_pcp)
		goto out_free_devname;
	this_cpu_add(mnt->mnt_pcp->mnt_count, 1);

	INIT_HLIST_NODE(&mnt->mnt_hash);
	INIT_LIST_HEAD(&mnt->mnt_child);
	INIT_LIST_HEAD(&mnt->mnt_mounts);
	INIT_LIST_HEAD(&mnt->mnt_list);
	INIT_LIST_HEAD(&mnt->mnt_expire);
	INIT_LIST_HEAD(&mnt->mnt_share);
	INIT_LIST_HEAD(&mnt->mnt_slave_list);
	INIT_LIST_HEAD(&mnt->mnt_slave);
	INIT_HLIST_NODE(&mnt->mnt_mp_list);
	INIT_LIST_HEAD(&mnt->mnt_umounting);
	INIT_LIST_HEAD(&mnt->mnt_instance);
	INIT_HLIST_HEAD(&mnt->mnt_stuck_children);
	INIT_HLIST_HEAD(&mnt->mnt_pins);
	mnt->mnt.mnt_userns = &init_user_ns;
	return mnt;

out_free_devname:
	kfree_const(mnt->mnt_devname);
out_free_id:
	mnt_free_id(mnt);
out_free_cache:
	kmem_cache_free(mnt_cache, mnt);
	return nullptr;
}

static void free_vfsmnt(struct mount *mnt)
{
	struct user_namespace *mnt_userns = mnt->mnt.mnt_userns;

	if (mnt_userns != &init_user_ns)
		put_user_ns(mnt_userns);
	kfree_const(mnt->mnt_devname);
	free_percpu(mnt->mnt_pcp);
	kmem_cache_free(mnt_cache, mnt);
}

static void delayed_free_vfsmnt(struct rcu_head *head)
{
	free_vfsmnt(container_of(head, struct mount, mnt_rcu));
}

struct user_namespace *mnt_user_ns(const struct vfsmount *mnt)
{
	return mnt->mnt_userns;
}

bool is_idmapped_mnt(const struct vfsmount *mnt)
{
	return mnt_user_ns(mnt) != mnt->mnt_sb->s_user_ns;
}

static struct mnt_namespace *current_mnt_ns(void)
{
	struct nsproxy *ns = get_current()->nsproxy;

	return ns ? ns->mnt_ns : nullptr;
}

static inline int check_mnt(struct mount *mnt)
{
	return mnt->mnt_ns == current_mnt_ns();
}

bool mnt_may_suid(struct vfsmount *mnt)
{
	return !(mnt->mnt_flags & MNT_NOSUID) && check_mnt(real_mount(mnt)) &&
	       current_in_userns(mnt->mnt_sb->s_user_ns);
}

/* Lookup. */

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry)
{
	struct hlist_head *head = m_hash(mnt, dentry);
	struct mount *p;

	hlist_for_each_entry(p, head, mnt_hash)
		if (&p->mnt_parent->mnt == mnt && p->mnt_mountpoint == dentry)
			return p;
	return nullptr;
}

int __legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	struct mount *mnt;

	if (read_seqcount_retry(&mount_lock_seq, seq))
		return 1;
	if (bastard == nullptr)
		return 0;
	mnt = real_mount(bastard);
	mnt_add_count(mnt, 1);
	smp_mb();
	if (likely(!read_seqcount_retry(&mount_lock_seq, seq)))
		return 0;
	if (bastard->mnt_flags & MNT_SYNC_UMOUNT) {
		mnt_add_count(mnt, -1);
		return 1;
	}
	lock_mount_hash();
	if (unlikely(bastard->mnt_flags & MNT_DOOMED)) {
		mnt_add_count(mnt, -1);
		unlock_mount_hash();
		return 1;
	}
	unlock_mount_hash();
	return -1;
}

bool legitimize_mnt(struct vfsmount *bastard, unsigned seq)
{
	int res = __legitimize_mnt(bastard, seq);

	if (likely(!res))
		return true;
	if (unlikely(res < 0)) {
		rcu_read_unlock();
		mntput(bastard);
		rcu_read_lock();
	}
	return false;
}

struct vfsmount *lookup_mnt(const struct path *path)
{
	struct mount *child_mnt;
	struct vfsmount *m;
	unsigned seq;

	rcu_read_lock();
	do {
		seq = read_seqcount_begin(&mount_lock_seq);
		child_mnt = __lookup_mnt(path->mnt, path->dentry);
		m = child_mnt ? &child_mnt->mnt : nullptr;
	} while (!legitimize_mnt(m, seq));
	rcu_read_unlock();
	return m;
}

bool path_is_mountpoint(const struct path *path)
{
	unsigned seq;
	bool res;

	if (!d_mountpoint(path->dentry))
		return false;
	rcu_read_lock();
	do {
		struct mount *m;

		seq = read_seqcount_begin(&mount_lock_seq);
		m = __lookup_mnt(path->mnt, path->dentry);
		res = m && !(m->mnt.mnt_flags & MNT_SYNC_UMOUNT);
	} while (read_seqcount_retry(&mount_lock_seq, seq));
	rcu_read_unlock();
	return res;
}

/* Mountpoints. */

static struct mountpoint *lookup_mountpoint(struct dentry *dentry)
{
	struct hlist_head *chain = mp_hash(dentry);
	struct mountpoint *mp;

	hlist_for_each_entry(mp, chain, m_hash) {
		if (mp->m_dentry == dentry) {
			mp->m_count++;
			return mp;
		}
	}
	return nullptr;
}

struct mountpoint *get_mountpoint(struct dentry *dentry)
{
	struct mountpoint *mp, *new_ = nullptr;
	int ret;

	if (d_mountpoint(dentry)) {
		if (d_unlinked(dentry))
			return (struct mountpoint *)ERR_PTR(-ENOENT);
mountpoint:
		spin_lock(&mount_lock_lock);
		mp = lookup_mountpoint(dentry);
		spin_unlock(&mount_lock_lock);
		if (mp)
			goto done;
	}

	if (!new_)
		new_ = (struct mountpoint *)kmalloc(sizeof(struct mountpoint), GFP_KERNEL);
	if (!new_)
		return (struct mountpoint *)ERR_PTR(-ENOMEM);

	ret = d_set_mounted(dentry);
	if (ret == -EBUSY)
		goto mountpoint;
	mp = (struct mountpoint *)ERR_PTR(ret);
	if (ret)
		goto done;

	spin_lock(&mount_lock_lock);
	new_->m_dentry = dget(dentry);
	new_->m_count = 1;
	hlist_add_head(&new_->m_hash, mp_hash(dentry));
	INIT_HLIST_HEAD(&new_->m_list);
	spin_unlock(&mount_lock_lock);
	mp = new_;
	new_ = nullptr;
done:
	kfree(new_);
	return mp;
}

/* Drops one holder; the mount_lock spin lock is held. */
static void __put_mountpoint(struct mountpoint *mp, struct list_head *list)
{
	if (!--mp->m_count) {
		struct dentry *dentry = mp->m_dentry;

		BUG_ON(!hlist_empty(&mp->m_list));
		spin_lock(&dentry->d_lock);
		dentry->d_flags &= ~DCACHE_MOUNTED;
		spin_unlock(&dentry->d_lock);
		dput_to_list(dentry, list);
		hlist_del(&mp->m_hash);
		kfree(mp);
	}
}

void put_mountpoint(struct mountpoint *mp)
{
	__put_mountpoint(mp, &ex_mountpoints);
}

/* Links, all under mount_lock held for writing. */

static struct mountpoint *unhash_mnt(struct mount *mnt)
{
	struct mountpoint *mp;

	mnt->mnt_parent = mnt;
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	list_del_init(&mnt->mnt_child);
	hlist_del_init(&mnt->mnt_hash);
	hlist_del_init(&mnt->mnt_mp_list);
	mp = mnt->mnt_mp;
	mnt->mnt_mp = nullptr;
	return mp;
}

static void umount_mnt(struct mount *mnt)
{
	put_mountpoint(unhash_mnt(mnt));
}

void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt)
{
	mp->m_count++;
	mnt_add_count(mnt, 1);
	child_mnt->mnt_mountpoint = mp->m_dentry;
	child_mnt->mnt_parent = mnt;
	child_mnt->mnt_mp = mp;
	hlist_add_head(&child_mnt->mnt_mp_list, &mp->m_list);
}

static void __attach_mnt(struct mount *mnt, struct mount *parent)
{
	hlist_add_head_rcu_mnt(&mnt->mnt_hash, m_hash(&parent->mnt, mnt->mnt_mountpoint));
	list_add_tail(&mnt->mnt_child, &parent->mnt_mounts);
}

static void attach_mnt(struct mount *mnt, struct mount *parent, struct mountpoint *mp)
{
	mnt_set_mountpoint(parent, mp, mnt);
	__attach_mnt(mnt, parent);
}

static void touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns) {
		ns->event = ++event;
		__wake_up(&ns->poll, TASK_INTERRUPTIBLE, 1, nullptr);
	}
}

static void __touch_mnt_namespace(struct mnt_namespace *ns)
{
	if (ns && ns->event != event) {
		ns->event = event;
		__wake_up(&ns->poll, TASK_INTERRUPTIBLE, 1, nullptr);
	}
}

static struct mount *next_mnt(struct mount *p, struct mount *root)
{
	struct list_head *next = p->mnt_mounts.next;

	if (next == &p->mnt_mounts) {
		while (1) {
			if (p == root)
				return nullptr;
			next = p->mnt_child.next;
			if (next != &p->mnt_parent->mnt_mounts)
				break;
			p = p->mnt_parent;
		}
	}
	return list_entry(next, struct mount, mnt_child);
}

static void commit_tree(struct mount *mnt)
{
	struct mount *parent = mnt->mnt_parent;
	struct mount *m;
	LIST_HEAD(head);
	struct mnt_namespace *n = parent->mnt_ns;

	BUG_ON(parent == mnt);

	list_add_tail(&head, &mnt->mnt_list);
	list_for_each_entry(m, &head, mnt_list)
		m->mnt_ns = n;
	list_splice_tail(&head, &n->list);
	n->mounts += n->pending_mounts;
	n->pending_mounts = 0;

	__attach_mnt(mnt, parent);
	touch_mnt_namespace(n);
}

/* Namespace lock with deferred release of what was detached under it. */

void namespace_lock(void)
{
	down_write(&namespace_sem);
}

void namespace_unlock(void)
{
	struct hlist_head head;
	struct hlist_node *p;
	struct mount *m;
	LIST_HEAD(list);

	hlist_move_list(&unmounted, &head);
	list_splice_init(&ex_mountpoints, &list);
	up_write(&namespace_sem);

	shrink_dentry_list(&list);

	if (likely(hlist_empty(&head)))
		return;
	/* Lock-free path walks may still be crossing the detached mounts. */
	synchronize_rcu();
	hlist_for_each_entry_safe(m, p, &head, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
}

static bool disconnect_mount(struct mount *mnt, enum umount_tree_flags how)
{
	if (how & UMOUNT_SYNC)
		return true;
	if (!mnt_has_parent(mnt))
		return true;
	if (!(mnt->mnt_parent->mnt.mnt_flags & MNT_UMOUNT))
		return true;
	if (how & UMOUNT_CONNECTED)
		return false;
	if (mnt->mnt.mnt_flags & MNT_LOCKED)
		return false;
	return true;
}

void umount_tree(struct mount *mnt, enum umount_tree_flags how)
{
	LIST_HEAD(tmp_list);
	struct mount *p;

	for (p = mnt; p; p = next_mnt(p, mnt)) {
		p->mnt.mnt_flags |= MNT_UMOUNT;
		list_move(&p->mnt_list, &tmp_list);
	}
	list_for_each_entry(p, &tmp_list, mnt_list)
		list_del_init(&p->mnt_child);

	while (!list_empty(&tmp_list)) {
		struct mnt_namespace *ns;
		bool disconnect;

		p = list_first_entry(&tmp_list, struct mount, mnt_list);
		list_del_init(&p->mnt_expire);
		list_del_init(&p->mnt_list);
		ns = p->mnt_ns;
		if (ns && !IS_ERR(ns)) {
			ns->mounts--;
			__touch_mnt_namespace(ns);
		}
		p->mnt_ns = nullptr;
		if (how & UMOUNT_SYNC)
			p->mnt.mnt_flags |= MNT_SYNC_UMOUNT;

		disconnect = disconnect_mount(p, how);
		if (mnt_has_parent(p)) {
			mnt_add_count(p->mnt_parent, -1);
			if (!disconnect)
				list_add_tail(&p->mnt_child, &p->mnt_parent->mnt_mounts);
			else
				umount_mnt(p);
		}
		if (p->mnt_group_id)
			mnt_release_group_id(p);
		p->mnt.mnt_flags &= ~MNT_SHARED;
		if (disconnect)
			hlist_add_head(&p->mnt_umount, &unmounted);
	}
}

/* Mount limit. */

int count_mounts(struct mnt_namespace *ns, struct mount *mnt)
{
	unsigned int max = (unsigned int)READ_ONCE(sysctl_mount_max);
	unsigned int mounts = 0;
	struct mount *p;

	if (ns->mounts >= max)
		return -ENOSPC;
	max -= ns->mounts;
	if (ns->pending_mounts >= max)
		return -ENOSPC;
	max -= ns->pending_mounts;

	for (p = mnt; p; p = next_mnt(p, mnt))
		mounts++;
	if (mounts > max)
		return -ENOSPC;
	ns->pending_mounts += mounts;
	return 0;
}

static int attach_recursive_mnt(struct mount *source_mnt, struct mount *dest_mnt, struct mountpoint *dest_mp,
				bool moving)
{
	struct mnt_namespace *ns = dest_mnt->mnt_ns;
	struct mountpoint *smp;
	int err;

	/* Copies that land where a mount already sits go beneath it, on this mountpoint. */
	smp = get_mountpoint(source_mnt->mnt.mnt_root);
	if (IS_ERR(smp))
		return (int)PTR_ERR(smp);

	if (!moving) {
		err = count_mounts(ns, source_mnt);
		if (err)
			goto out;
	}

	lock_mount_hash();
	if (moving) {
		unhash_mnt(source_mnt);
		attach_mnt(source_mnt, dest_mnt, dest_mp);
		touch_mnt_namespace(source_mnt->mnt_ns);
	} else {
		if (source_mnt->mnt_ns && !IS_ERR(source_mnt->mnt_ns)) {
			/* The tree leaves its anonymous namespace; the caller destroys it. */
			list_del_init(&source_mnt->mnt_ns->list);
		}
		mnt_set_mountpoint(dest_mnt, dest_mp, source_mnt);
		commit_tree(source_mnt);
	}
	put_mountpoint(smp);
	unlock_mount_hash();
	return 0;

out:
	if (ns && !IS_ERR(ns))
		ns->pending_mounts = 0;
	spin_lock(&mount_lock_lock);
	put_mountpoint(smp);
	spin_unlock(&mount_lock_lock);
	return err;
}

struct mountpoint *lock_mount(struct path *path)
{
	struct vfsmount *mnt;
	struct dentry *dentry = path->dentry;

retry:
	inode_lock(dentry->d_inode);
	if (unlikely(dentry->d_flags & DCACHE_CANT_MOUNT)) {
		inode_unlock(dentry->d_inode);
		return (struct mountpoint *)ERR_PTR(-ENOENT);
	}
	namespace_lock();
	mnt = lookup_mnt(path);
	if (likely(!mnt)) {
		struct mountpoint *mp = get_mountpoint(dentry);

		if (IS_ERR(mp)) {
			namespace_unlock();
			inode_unlock(dentry->d_inode);
			return mp;
		}
		return mp;
	}
	/* Something is mounted here already: go to the top of the stack. */
	namespace_unlock();
	inode_unlock(path->dentry->d_inode);
	dput(path->dentry);
	mntput(path->mnt);
	path->mnt = mnt;
	dentry = path->dentry = dget(mnt->mnt_root);
	goto retry;
}

void unlock_mount(struct mountpoint *where)
{
	struct dentry *dentry = where->m_dentry;

	spin_lock(&mount_lock_lock);
	put_mountpoint(where);
	spin_unlock(&mount_lock_lock);
	namespace_unlock();
	inode_unlock(dentry->d_inode);
}

int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp)
{
	if (mnt->mnt.mnt_sb->s_flags & SB_NOUSER)
		return -EINVAL;
	if (d_is_dir(mp->m_dentry) != d_is_dir(mnt->mnt.mnt_root))
		return -ENOTDIR;
	return attach_recursive_mnt(mnt, p, mp, false);
}

int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags)
{
	struct mount *parent = real_mount(path->mnt);

	mnt_flags &= (int)MNT_INTERNAL_FLAGS_KEEP;

	if (unlikely(!check_mnt(parent))) {
		if (!(mnt_flags & MNT_SHRINKABLE))
			return -EINVAL;
		if (!parent->mnt_ns)
			return -EINVAL;
	}
	if (path->mnt->mnt_sb == newmnt->mnt.mnt_sb && path->mnt->mnt_root == path->dentry)
		return -EBUSY;
	if (d_is_symlink(newmnt->mnt.mnt_root))
		return -EINVAL;
	newmnt->mnt.mnt_flags = mnt_flags;
	return graft_tree(newmnt, parent, mp);
}

void lock_mnt_tree(struct mount *mnt)
{
	for (struct mount *p = mnt; p; p = next_mnt(p, mnt)) {
		int flags = p->mnt.mnt_flags;

		flags |= MNT_LOCK_ATIME;
		if (flags & MNT_READONLY)
			flags |= MNT_LOCK_READONLY;
		if (flags & MNT_NODEV)
			flags |= MNT_LOCK_NODEV;
		if (flags & MNT_NOSUID)
			flags |= MNT_LOCK_NOSUID;
		if (flags & MNT_NOEXEC)
			flags |= MNT_LOCK_NOEXEC;
		if (list_empty(&p->mnt_expire))
			flags |= MNT_LOCKED;
		p->mnt.mnt_flags = flags;
	}
}

/* References and the final release. */

struct vfsmount *mntget(struct vfsmount *mnt)
{
	if (mnt)
		mnt_add_count(real_mount(mnt), 1);
	return mnt;
}

static void cleanup_mnt(struct mount *mnt)
{
	struct hlist_node *p;
	struct mount *m;

	WARN_ON(mnt_get_writers(mnt));
	hlist_for_each_entry_safe(m, p, &mnt->mnt_stuck_children, mnt_umount) {
		hlist_del(&m->mnt_umount);
		mntput(&m->mnt);
	}
	dput(mnt->mnt.mnt_root);
	deactivate_super(mnt->mnt.mnt_sb);
	mnt_free_id(mnt);
	call_rcu(&mnt->mnt_rcu, delayed_free_vfsmnt);
}

static void __cleanup_mnt(struct rcu_head *head)
{
	cleanup_mnt(container_of(head, struct mount, mnt_rcu));
}

static LLIST_HEAD(delayed_mntput_list);

static void delayed_mntput(struct work_struct *unused)
{
	struct llist_node *node = llist_del_all(&delayed_mntput_list);
	struct mount *m, *t;

	node = llist_reverse_order(node);
	for (m = node ? llist_entry(node, struct mount, mnt_llist) : nullptr; m; m = t) {
		struct llist_node *next = m->mnt_llist.next;

		t = next ? llist_entry(next, struct mount, mnt_llist) : nullptr;
		cleanup_mnt(m);
	}
}
static DECLARE_DELAYED_WORK(delayed_mntput_work, delayed_mntput);

void flush_delayed_mntput_wait(void)
{
	delayed_mntput(nullptr);
	flush_delayed_work(&delayed_mntput_work);
}

static void mntput_no_expire(struct mount *mnt)
{
	LIST_HEAD(list);
	int count;

	rcu_read_lock();
	if (likely(READ_ONCE(mnt->mnt_ns))) {
		/* Held by a namespace or the kernel: the count cannot reach zero here. */
		mnt_add_count(mnt, -1);
		rcu_read_unlock();
		return;
	}
	lock_mount_hash();
	smp_mb();
	mnt_add_count(mnt, -1);
	count = mnt_get_count(mnt);
	if (count != 0) {
		WARN_ON(count < 0);
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	if (unlikely(mnt->mnt.mnt_flags & MNT_DOOMED)) {
		rcu_read_unlock();
		unlock_mount_hash();
		return;
	}
	mnt->mnt.mnt_flags |= MNT_DOOMED;
	rcu_read_unlock();

	list_del(&mnt->mnt_instance);

	if (unlikely(!list_empty(&mnt->mnt_mounts))) {
		struct mount *p, *tmp;

		list_for_each_entry_safe(p, tmp, &mnt->mnt_mounts, mnt_child) {
			__put_mountpoint(unhash_mnt(p), &list);
			hlist_add_head(&p->mnt_umount, &mnt->mnt_stuck_children);
		}
	}
	unlock_mount_hash();
	shrink_dentry_list(&list);

	if (likely(!(mnt->mnt.mnt_flags & MNT_INTERNAL))) {
		struct task_struct *task = get_current();

		if (likely(!(task->flags & PF_KTHREAD))) {
			init_task_work(&mnt->mnt_rcu, __cleanup_mnt);
			if (!task_work_add(task, &mnt->mnt_rcu, TWA_RESUME))
				return;
		}
		if (llist_add(&mnt->mnt_llist, &delayed_mntput_list))
			schedule_delayed_work(&delayed_mntput_work, 1);
		return;
	}
	cleanup_mnt(mnt);
}

void mntput(struct vfsmount *mnt)
{
	if (mnt) {
		struct mount *m = real_mount(mnt);

		if (unlikely(m->mnt_expiry_mark))
			m->mnt_expiry_mark = 0;
		mntput_no_expire(m);
	}
}

/* Constructors for kernel use. */

struct vfsmount *vfs_create_mount(struct fs_context *fc)
{
	struct mount *mnt;

	if (!fc->root)
		return (struct vfsmount *)ERR_PTR(-EINVAL);

	mnt = alloc_vfsmnt(fc->source ?: "none");
	if (!mnt)
		return (struct vfsmount *)ERR_PTR(-ENOMEM);

	if (fc->sb_flags & SB_KERNMOUNT)
		mnt->mnt.mnt_flags = MNT_INTERNAL;

	atomic_inc(&fc->root->d_sb->s_active);
	mnt->mnt.mnt_sb = fc->root->d_sb;
	mnt->mnt.mnt_root = dget(fc->root);
	mnt->mnt_mountpoint = mnt->mnt.mnt_root;
	mnt->mnt_parent = mnt;
	if (mnt->mnt.mnt_sb->s_user_ns != &init_user_ns)
		mnt->mnt.mnt_userns = get_user_ns(mnt->mnt.mnt_sb->s_user_ns);

	lock_mount_hash();
	list_add_tail(&mnt->mnt_instance, &mnt->mnt.mnt_sb->s_mounts);
	unlock_mount_hash();
	return &mnt->mnt;
}

struct vfsmount *fc_mount(struct fs_context *fc)
{
	int err = vfs_get_tree(fc);

	if (!err) {
		up_write(&fc->root->d_sb->s_umount);
		return vfs_create_mount(fc);
	}
	return (struct vfsmount *)ERR_PTR(err);
}

struct vfsmount *vfs_kern_mount(struct file_system_type *type, int flags, const char *name, void *data)
{
	struct fs_context *fc;
	struct vfsmount *mnt;
	int ret = 0;

	if (!type)
		return (struct vfsmount *)ERR_PTR(-EINVAL);

	fc = fs_context_for_mount(type, (unsigned int)flags);
	if (IS_ERR(fc))
		return (struct vfsmount *)fc;

	if (name)
		ret = vfs_parse_fs_string(fc, "source", name, strlen(name));
	if (!ret)
		ret = parse_monolithic_mount_data(fc, data);
	if (!ret)
		mnt = fc_mount(fc);
	else
		mnt = (struct vfsmount *)ERR_PTR(ret);

	put_fs_context(fc);
	return mnt;
}

struct vfsmount *vfs_submount(const struct dentry *mountpoint, struct file_system_type *type, const char *name,
			      void *data)
{
	if (mountpoint->d_sb->s_user_ns != &init_user_ns)
		return (struct vfsmount *)ERR_PTR(-EPERM);
	return vfs_kern_mount(type, SB_SUBMOUNT, name, data);
}

struct vfsmount *kern_mount(struct file_system_type *type)
{
	struct vfsmount *mnt = vfs_kern_mount(type, SB_KERNMOUNT, type->name, nullptr);

	if (!IS_ERR(mnt))
		real_mount(mnt)->mnt_ns = MNT_NS_INTERNAL;
	return mnt;
}

void kern_unmount(struct vfsmount *mnt)
{
	if (!IS_ERR_OR_NULL(mnt)) {
		WRITE_ONCE(real_mount(mnt)->mnt_ns, nullptr);
		synchronize_rcu();
		mntput(mnt);
	}
}

void kern_unmount_array(struct vfsmount *mnt[], unsigned int num)
{
	unsigned int i;

	for (i = 0; i < num; i++)
		if (mnt[i])
			WRITE_ONCE(real_mount(mnt[i])->mnt_ns, nullptr);
	synchronize_rcu();
	for (i = 0; i < num; i++)
		mntput(mnt[i]);
}

/* Namespaces, in the least form the initial one needs. */

struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon)
{
	static u64 mnt_ns_seq;
	struct mnt_namespace *new_ns = (struct mnt_namespace *)kzalloc(sizeof(*new_ns), GFP_KERNEL_ACCOUNT);

	if (!new_ns)
		return (struct mnt_namespace *)ERR_PTR(-ENOMEM);
	if (!anon)
		new_ns->seq = ++mnt_ns_seq;
	new_ns->count = 1;
	INIT_LIST_HEAD(&new_ns->list);
	init_waitqueue_head(&new_ns->poll);
	spin_lock_init(&new_ns->ns_lock);
	new_ns->user_ns = get_user_ns(user_ns);
	return new_ns;
}

static void __init init_mount_tree(void)
{
	struct vfsmount *mnt;
	struct mount *m;
	struct mnt_namespace *ns;
	struct path root;

	mnt = vfs_kern_mount(&rootfs_fs_type, 0, "rootfs", nullptr);
	if (IS_ERR(mnt))
		panic("Can't create rootfs");

	ns = alloc_mnt_ns(&init_user_ns, false);
	if (IS_ERR(ns))
		panic("Can't allocate initial namespace");
	m = real_mount(mnt);
	m->mnt_ns = ns;
	ns->root = m;
	ns->mounts = 1;
	list_add(&m->mnt_list, &ns->list);
	init_nsproxy.mnt_ns = ns;
	ns->count++;
	init_mnt_ns = ns;

	m->mnt.mnt_flags |= MNT_LOCKED;

	root.mnt = mnt;
	root.dentry = mnt->mnt_root;
	set_init_root(&root);
}

void __init mnt_init(void)
{
	seqcount_init(&mount_lock_seq);
	spin_lock_init(&mount_lock_lock);

	mnt_cache = kmem_cache_create("mnt_cache", sizeof(struct mount), 0,
				      SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_MEMCG_CHARGE, nullptr);

	mount_hashtable = (struct hlist_head *)vfs_hash_alloc("Mount-cache", sizeof(struct hlist_head),
							      mhash_entries, 19, &m_hash_shift, &m_hash_mask);
	mountpoint_hashtable = (struct hlist_head *)vfs_hash_alloc(
		"Mountpoint-cache", sizeof(struct hlist_head), mphash_entries, 19, &mp_hash_shift, &mp_hash_mask);
	if (!mount_hashtable || !mountpoint_hashtable)
		panic("Failed to allocate mount hash table\n");

	init_rootfs();
	if (register_filesystem(&rootfs_fs_type))
		panic("Can't register rootfs\n");
	init_mount_tree();
}
