/*
 * The dentry cache: one record per cached name in the directory tree,
 * positive (bound to an inode) or negative, found through a global hash
 * without locks and kept on its superblock's LRU when unused.
 */
#ifndef _VATOK_DCACHE_H
#define _VATOK_DCACHE_H

#include <vatok/list.h>
#include <vatok/list_bl.h>
#include <vatok/lockref.h>
#include <vatok/rcupdate.h>
#include <vatok/seqlock.h>
#include <vatok/spinlock.h>
#include <vatok/types.h>

struct inode;
struct super_block;
struct path;
struct vfsmount;
struct file;
struct wait_queue_head;

#define HASH_LEN_DECLARE u32 hash; u32 len

/* A name with its salted 32-bit hash; hash_len packs both for one compare. */
struct qstr {
	union {
		struct {
			HASH_LEN_DECLARE;
		};
		u64 hash_len;
	};
	const unsigned char *name;
};

#define QSTR_INIT(n, l) { { { .hash = 0, .len = l } }, .name = (const unsigned char *)(n) }
#define hashlen_hash(hl) ((u32)(hl))
#define hashlen_len(hl) ((u32)((hl) >> 32))
#define hashlen_create(hash, len) ((u64)(len) << 32 | (u32)(hash))

/* Longest name kept inside the dentry, without its terminating NUL. */
#define DNAME_INLINE_LEN 32

struct dentry_operations;

struct dentry {
	unsigned int d_flags;
	seqcount_t d_seq;
	struct hlist_bl_node d_hash;
	struct dentry *d_parent;
	struct qstr d_name;
	struct inode *d_inode;
	unsigned char d_iname[DNAME_INLINE_LEN];
	struct lockref d_lockref;
	const struct dentry_operations *d_op;
	struct super_block *d_sb;
	unsigned long d_time;
	void *d_fsdata;
	union {
		struct list_head d_lru;
		struct wait_queue_head *d_wait;
	};
	struct list_head d_child;
	struct list_head d_subdirs;
	union {
		struct hlist_node d_alias;
		struct hlist_bl_node d_in_lookup_hash;
		struct rcu_head d_rcu;
	} d_u;
};

#define d_lock d_lockref.lock

struct dentry_operations {
	int (*d_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_weak_revalidate)(struct dentry *dentry, unsigned int flags);
	int (*d_hash)(const struct dentry *dentry, struct qstr *name);
	int (*d_compare)(const struct dentry *dentry, unsigned int len, const char *str, const struct qstr *name);
	int (*d_delete)(const struct dentry *dentry);
	int (*d_init)(struct dentry *dentry);
	void (*d_release)(struct dentry *dentry);
	void (*d_prune)(struct dentry *dentry);
	void (*d_iput)(struct dentry *dentry, struct inode *inode);
	char *(*d_dname)(struct dentry *dentry, char *buf, int buflen);
	struct vfsmount *(*d_automount)(struct path *path);
	int (*d_manage)(const struct path *path, bool rcu);
	struct dentry *(*d_real)(struct dentry *dentry, const struct inode *inode);
};

#define DCACHE_OP_HASH 0x1
#define DCACHE_OP_COMPARE 0x2
#define DCACHE_OP_REVALIDATE 0x4
#define DCACHE_OP_DELETE 0x8
#define DCACHE_OP_PRUNE 0x10
#define DCACHE_DISCONNECTED 0x20
#define DCACHE_REFERENCED 0x40
#define DCACHE_DONTCACHE 0x80
#define DCACHE_CANT_MOUNT 0x100
#define DCACHE_GENOCIDE 0x200
#define DCACHE_SHRINK_LIST 0x400
#define DCACHE_OP_WEAK_REVALIDATE 0x800
#define DCACHE_NFSFS_RENAMED 0x1000
#define DCACHE_COOKIE 0x2000
#define DCACHE_FSNOTIFY_PARENT_WATCHED 0x4000
#define DCACHE_DENTRY_KILLED 0x8000
#define DCACHE_MOUNTED 0x10000
#define DCACHE_NEED_AUTOMOUNT 0x20000
#define DCACHE_MANAGE_TRANSIT 0x40000
#define DCACHE_MANAGED_DENTRY (DCACHE_MOUNTED | DCACHE_NEED_AUTOMOUNT | DCACHE_MANAGE_TRANSIT)
#define DCACHE_LRU_LIST 0x80000
#define DCACHE_ENTRY_TYPE 0x700000
#define DCACHE_MISS_TYPE 0x000000
#define DCACHE_WHITEOUT_TYPE 0x100000
#define DCACHE_DIRECTORY_TYPE 0x200000
#define DCACHE_AUTODIR_TYPE 0x300000
#define DCACHE_REGULAR_TYPE 0x400000
#define DCACHE_SPECIAL_TYPE 0x500000
#define DCACHE_SYMLINK_TYPE 0x600000
#define DCACHE_MAY_FREE 0x800000
#define DCACHE_FALLTHRU 0x1000000
#define DCACHE_NOKEY_NAME 0x2000000
#define DCACHE_OP_REAL 0x4000000
#define DCACHE_PAR_LOOKUP 0x10000000
#define DCACHE_DENTRY_CURSOR 0x20000000
#define DCACHE_NORCU 0x40000000

extern seqcount_t rename_lock_seq;
extern spinlock_t rename_lock_lock;

/* The global rename lock: writers bump the count around their change. */
void write_seqlock_rename(void);
void write_sequnlock_rename(void);
static inline unsigned read_seqbegin_rename(void) { return read_seqcount_begin(&rename_lock_seq); }
static inline bool read_seqretry_rename(unsigned seq) { return read_seqcount_retry(&rename_lock_seq, seq); }

/* Name snapshots. */
struct name_snapshot {
	struct qstr name;
	unsigned char inline_name[DNAME_INLINE_LEN];
};
void take_dentry_name_snapshot(struct name_snapshot *name, struct dentry *dentry);
void release_dentry_name_snapshot(struct name_snapshot *name);

/* Name hashing, salted with the parent. */
unsigned int full_name_hash(const void *salt, const char *name, unsigned int len);
u64 hashlen_string(const void *salt, const char *name);

/* Allocation. */
struct dentry *d_alloc(struct dentry *parent, const struct qstr *name);
struct dentry *d_alloc_anon(struct super_block *sb);
struct dentry *d_alloc_pseudo(struct super_block *sb, const struct qstr *name);
struct dentry *d_alloc_cursor(struct dentry *parent);
struct dentry *d_alloc_name(struct dentry *parent, const char *name);
struct dentry *d_alloc_parallel(struct dentry *parent, const struct qstr *name, struct wait_queue_head *wq);
void d_set_d_op(struct dentry *dentry, const struct dentry_operations *op);

/* Hash membership and lookup. */
void d_rehash(struct dentry *dentry);
void __d_drop(struct dentry *dentry);
void d_drop(struct dentry *dentry);
struct dentry *__d_lookup_rcu(const struct dentry *parent, const struct qstr *name, unsigned *seqp);
struct dentry *__d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_lookup(const struct dentry *parent, const struct qstr *name);
struct dentry *d_hash_and_lookup(struct dentry *dir, struct qstr *name);
bool d_same_name(const struct dentry *dentry, const struct dentry *parent, const struct qstr *name);
void __d_lookup_unhash_wake(struct dentry *dentry);
struct dentry *d_ancestor(struct dentry *p1, struct dentry *p2);
bool is_subdir(struct dentry *new_dentry, struct dentry *old_dentry);

/* Binding and tree changes. */
void d_instantiate(struct dentry *dentry, struct inode *inode);
void d_instantiate_new(struct dentry *dentry, struct inode *inode);
struct dentry *d_make_root(struct inode *root_inode);
void d_add(struct dentry *dentry, struct inode *inode);
struct dentry *d_splice_alias(struct inode *inode, struct dentry *dentry);
struct dentry *d_exact_alias(struct dentry *entry, struct inode *inode);
struct dentry *d_obtain_alias(struct inode *inode);
struct dentry *d_obtain_root(struct inode *inode);
struct dentry *d_find_any_alias(struct inode *inode);
struct dentry *d_find_alias(struct inode *inode);
void d_mark_dontcache(struct inode *inode);
void d_move(struct dentry *dentry, struct dentry *target);
void d_exchange(struct dentry *dentry1, struct dentry *dentry2);
void d_delete(struct dentry *dentry);
void d_invalidate(struct dentry *dentry);
void d_tmpfile(struct file *file, struct inode *inode);
int d_set_mounted(struct dentry *dentry);
unsigned int d_flags_for_inode(struct inode *inode);

/* References, LRU and reclaim. */
static inline struct dentry *dget_dlock(struct dentry *dentry)
{
	if (dentry)
		dentry->d_lockref.count++;
	return dentry;
}
static inline struct dentry *dget(struct dentry *dentry)
{
	if (dentry)
		lockref_get(&dentry->d_lockref);
	return dentry;
}
struct dentry *dget_parent(struct dentry *dentry);
void dput(struct dentry *dentry);
void dput_to_list(struct dentry *dentry, struct list_head *list);
void shrink_dentry_list(struct list_head *list);
long prune_dcache_sb(struct super_block *sb, struct shrink_control *sc);
void shrink_dcache_sb(struct super_block *sb);
void shrink_dcache_parent(struct dentry *parent);
void shrink_dcache_for_umount(struct super_block *sb);
void d_genocide(struct dentry *parent);
void d_prune_aliases(struct inode *inode);

enum d_walk_ret {
	D_WALK_CONTINUE,
	D_WALK_QUIT,
	D_WALK_NORETRY,
	D_WALK_SKIP,
};
void d_walk(struct dentry *parent, void *data, enum d_walk_ret (*enter)(void *, struct dentry *));

struct dentry_stat_t {
	long nr_dentry;
	long nr_unused;
	long age_limit;
	long want_pages;
	long nr_negative;
	long dummy;
};
void get_dentry_stat(struct dentry_stat_t *out);

static inline unsigned d_count(const struct dentry *dentry)
{
	return (unsigned)dentry->d_lockref.count;
}
static inline int d_unhashed(const struct dentry *dentry)
{
	return hlist_bl_unhashed(&dentry->d_hash);
}
static inline bool IS_ROOT(const struct dentry *dentry)
{
	return dentry == dentry->d_parent;
}
static inline int d_unlinked(const struct dentry *dentry)
{
	return d_unhashed(dentry) && !IS_ROOT(dentry);
}
static inline bool d_in_lookup(const struct dentry *dentry)
{
	return dentry->d_flags & DCACHE_PAR_LOOKUP;
}
static inline void d_lookup_done(struct dentry *dentry)
{
	if (d_in_lookup(dentry))
		__d_lookup_unhash_wake(dentry);
}
static inline bool d_mountpoint(const struct dentry *dentry)
{
	return dentry->d_flags & DCACHE_MOUNTED;
}
static inline unsigned __d_entry_type(const struct dentry *dentry)
{
	return dentry->d_flags & DCACHE_ENTRY_TYPE;
}
static inline bool d_is_miss(const struct dentry *d) { return __d_entry_type(d) == DCACHE_MISS_TYPE; }
static inline bool d_can_lookup(const struct dentry *d) { return __d_entry_type(d) == DCACHE_DIRECTORY_TYPE; }
static inline bool d_is_autodir(const struct dentry *d) { return __d_entry_type(d) == DCACHE_AUTODIR_TYPE; }
static inline bool d_is_dir(const struct dentry *d) { return d_can_lookup(d) || d_is_autodir(d); }
static inline bool d_is_symlink(const struct dentry *d) { return __d_entry_type(d) == DCACHE_SYMLINK_TYPE; }
static inline bool d_is_reg(const struct dentry *d) { return __d_entry_type(d) == DCACHE_REGULAR_TYPE; }
static inline bool d_is_negative(const struct dentry *d) { return d_is_miss(d); }
static inline bool d_is_positive(const struct dentry *d) { return !d_is_negative(d); }
static inline bool d_really_is_negative(const struct dentry *d) { return d->d_inode == nullptr; }
static inline bool d_really_is_positive(const struct dentry *d) { return d->d_inode != nullptr; }
static inline struct inode *d_inode(const struct dentry *dentry) { return dentry->d_inode; }
static inline struct inode *d_inode_rcu(const struct dentry *dentry) { return READ_ONCE(dentry->d_inode); }
static inline bool simple_positive(const struct dentry *dentry)
{
	return d_really_is_positive(dentry) && !d_unhashed(dentry);
}
static inline void dont_mount(struct dentry *dentry)
{
	spin_lock(&dentry->d_lock);
	dentry->d_flags |= DCACHE_CANT_MOUNT;
	spin_unlock(&dentry->d_lock);
}
struct inode *d_backing_inode(const struct dentry *dentry);

/* Boot. */
void dcache_init_early(void);
void dcache_init(void);

#endif /* _VATOK_DCACHE_H */
