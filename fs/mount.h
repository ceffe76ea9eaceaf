/* The mount record behind struct vfsmount, mountpoints and mount namespaces. */
#ifndef _FS_MOUNT_H
#define _FS_MOUNT_H

#include <vatok/list.h>
#include <vatok/llist.h>
#include <vatok/mount.h>
#include <vatok/rcupdate.h>
#include <vatok/seqlock.h>
#include <vatok/spinlock.h>
#include <vatok/wait.h>

struct mnt_namespace {
	struct user_namespace *user_ns;
	struct mount *root;
	struct list_head list;
	spinlock_t ns_lock;
	u64 seq;
	struct wait_queue_head poll;
	u64 event;
	unsigned int mounts;
	unsigned int pending_mounts;
	int count;
};

struct mnt_pcp {
	int mnt_count;
	int mnt_writers;
};

struct mountpoint {
	struct hlist_node m_hash;
	struct dentry *m_dentry;
	struct hlist_head m_list;
	int m_count;
};

struct mount {
	struct hlist_node mnt_hash;
	struct mount *mnt_parent;
	struct dentry *mnt_mountpoint;
	struct vfsmount mnt;
	union {
		struct rcu_head mnt_rcu;
		struct llist_node mnt_llist;
	};
	struct mnt_pcp *mnt_pcp;
	struct list_head mnt_mounts;
	struct list_head mnt_child;
	struct list_head mnt_instance;
	const char *mnt_devname;
	struct list_head mnt_list;
	struct list_head mnt_expire;
	struct list_head mnt_share;
	struct list_head mnt_slave_list;
	struct list_head mnt_slave;
	struct mount *mnt_master;
	struct mnt_namespace *mnt_ns;
	struct mountpoint *mnt_mp;
	union {
		struct hlist_node mnt_mp_list;
		struct hlist_node mnt_umount;
	};
	struct list_head mnt_umounting;
	void *mnt_fsnotify_marks;
	u32 mnt_fsnotify_mask;
	int mnt_id;
	int mnt_group_id;
	int mnt_expiry_mark;
	struct hlist_head mnt_pins;
	struct hlist_head mnt_stuck_children;
};

/* The marker namespace of kernel-internal mounts. */
#define MNT_NS_INTERNAL ((struct mnt_namespace *)ERR_PTR(-EINVAL))

static inline struct mount *real_mount(struct vfsmount *mnt)
{
	return container_of(mnt, struct mount, mnt);
}

static inline int mnt_has_parent(struct mount *mnt)
{
	return mnt != mnt->mnt_parent;
}

static inline int is_mounted(struct vfsmount *mnt)
{
	return !IS_ERR_OR_NULL(real_mount(mnt)->mnt_ns);
}

enum umount_tree_flags {
	UMOUNT_SYNC = 1,
	UMOUNT_PROPAGATE = 2,
	UMOUNT_CONNECTED = 4,
};

extern seqcount_t mount_lock_seq;
extern spinlock_t mount_lock_lock;
extern struct mnt_namespace *init_mnt_ns;

static inline void lock_mount_hash(void)
{
	spin_lock(&mount_lock_lock);
	write_seqcount_begin(&mount_lock_seq);
}

static inline void unlock_mount_hash(void)
{
	write_seqcount_end(&mount_lock_seq);
	spin_unlock(&mount_lock_lock);
}

struct mount *__lookup_mnt(struct vfsmount *mnt, struct dentry *dentry);
int __legitimize_mnt(struct vfsmount *bastard, unsigned seq);
bool legitimize_mnt(struct vfsmount *bastard, unsigned seq);
void mnt_set_mountpoint(struct mount *mnt, struct mountpoint *mp, struct mount *child_mnt);
struct mountpoint *get_mountpoint(struct dentry *dentry);
void put_mountpoint(struct mountpoint *mp);
void namespace_lock(void);
void namespace_unlock(void);
struct mountpoint *lock_mount(struct path *path);
void unlock_mount(struct mountpoint *where);
int graft_tree(struct mount *mnt, struct mount *p, struct mountpoint *mp);
int do_add_mount(struct mount *newmnt, struct mountpoint *mp, const struct path *path, int mnt_flags);
void umount_tree(struct mount *mnt, enum umount_tree_flags how);
int count_mounts(struct mnt_namespace *ns, struct mount *mnt);
int mnt_get_count(struct mount *mnt);
int mnt_get_writers(struct mount *mnt);
struct mnt_namespace *alloc_mnt_ns(struct user_namespace *user_ns, bool anon);
/* Runs the final releases a kernel thread left to the delayed work; for tests. */
void flush_delayed_mntput_wait(void);

#endif /* _FS_MOUNT_H */
