/*
 * The VFS records shared by every file system: inodes, superblocks,
 * file-system types, open files (their least form), the operation tables
 * and the attribute-change record, with the helpers that inline over them.
 */
#ifndef _VATOK_FS_H
#define _VATOK_FS_H

#include <asm/page_types.h>
#include <uapi/vatok/stat.h>
#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/list_bl.h>
#include <vatok/list_lru.h>
#include <vatok/mutex.h>
#include <vatok/path.h>
#include <vatok/rcupdate.h>
#include <vatok/rwsem.h>
#include <vatok/shrinker.h>
#include <vatok/spinlock.h>
#include <vatok/time64.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>
#include <vatok/wait.h>
#include <vatok/workqueue.h>
#include <vatok/xarray.h>

typedef unsigned long ino_t;
typedef u64 sector_t;
typedef long blkcnt_t;

#ifndef __user
#define __user __attribute__((noderef))
#endif

struct dentry;
struct file;
struct fs_context;
struct fs_parameter_spec;
struct kstat;
struct kiocb;
struct iov_iter;
struct vm_area_struct;
struct kstatfs;
struct module;
struct seq_file;
struct user_namespace;
struct vfsmount;
struct folio;
struct page;
struct qstr;
struct pipe_inode_info;
struct cdev;
struct posix_acl;
struct xattr_handler;
struct export_operations;

/*
 * Copy up to count bytes from from + *ppos (available bytes in all) to to
 * and advance *ppos; 0 at or past the end, -EINVAL for a negative *ppos.
 */
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from,
				size_t available);

/*
 * The path's text, built at the end of buf; an error pointer
 * (-ENAMETOOLONG) when it does not fit. A deleted entry gets " (deleted)".
 */
char *d_path(const struct path *path, char *buf, int buflen);

/* Device numbers: major in the upper 12 bits, minor in the lower 20. */
#define MINORBITS 20
#define MINORMASK ((1U << MINORBITS) - 1)
#define MAJOR(dev) ((unsigned int)((dev) >> MINORBITS))
#define MINOR(dev) ((unsigned int)((dev) & MINORMASK))
#define MKDEV(ma, mi) (((ma) << MINORBITS) | (mi))

#define S_IRWXUGO (S_IRWXU | S_IRWXG | S_IRWXO)
#define S_IALLUGO (S_ISUID | S_ISGID | S_ISVTX | S_IRWXUGO)

/* Permission requests. */
#define MAY_EXEC 0x1
#define MAY_WRITE 0x2
#define MAY_READ 0x4

/* Superblock flags. */
#define SB_RDONLY 0x1
#define SB_NOSUID 0x2
#define SB_NODEV 0x4
#define SB_NOEXEC 0x8
#define SB_SYNCHRONOUS 0x10
#define SB_MANDLOCK 0x40
#define SB_DIRSYNC 0x80
#define SB_NOATIME 0x400
#define SB_NODIRATIME 0x800
#define SB_SILENT 0x8000
#define SB_POSIXACL 0x10000
#define SB_KERNMOUNT 0x400000
#define SB_I_VERSION 0x800000
#define SB_LAZYTIME 0x2000000
#define SB_SUBMOUNT 0x4000000
#define SB_FORCE 0x8000000
#define SB_NOSEC 0x10000000
#define SB_BORN 0x20000000
#define SB_ACTIVE 0x40000000
#define SB_NOUSER 0x80000000UL

#define SB_RMT_MASK 0x2800051
#define SB_MOUNT_COPY_MASK 0x28180d1

/* Internal superblock flags. */
#define SB_I_NOEXEC 0x2
#define SB_I_NODEV 0x4
#define SB_I_STABLE_WRITES 0x8
#define SB_I_PERSB_BDI 0x200
#define SB_I_RETIRED 0x800

/* Inode state bits (i_state). */
#define __I_NEW 3
#define I_DIRTY_SYNC (1UL << 0)
#define I_DIRTY_DATASYNC (1UL << 1)
#define I_DIRTY_PAGES (1UL << 2)
#define I_NEW (1UL << __I_NEW)
#define I_WILL_FREE (1UL << 4)
#define I_FREEING (1UL << 5)
#define I_CLEAR (1UL << 6)
#define __I_SYNC 7
#define I_SYNC (1UL << __I_SYNC)
#define I_REFERENCED (1UL << 8)
#define __I_DIO_WAKEUP 9
#define I_DIO_WAKEUP (1UL << __I_DIO_WAKEUP)
#define I_LINKABLE (1UL << 10)
#define I_DIRTY_TIME (1UL << 11)
#define I_WB_SWITCH (1UL << 13)
#define I_OVL_INUSE (1UL << 14)
#define I_CREATING (1UL << 15)
#define I_DONTCACHE (1UL << 16)
#define I_SYNC_QUEUED (1UL << 17)
#define I_PINNING_FSCACHE_WB (1UL << 18)

#define I_DIRTY_INODE (I_DIRTY_SYNC | I_DIRTY_DATASYNC)
#define I_DIRTY (I_DIRTY_INODE | I_DIRTY_PAGES)
#define I_DIRTY_ALL (I_DIRTY | I_DIRTY_TIME)

/* Inode flags (i_flags). */
#define S_SYNC 0x1
#define S_NOATIME 0x2
#define S_APPEND 0x4
#define S_IMMUTABLE 0x8
#define S_DEAD 0x10
#define S_NOQUOTA 0x20
#define S_DIRSYNC 0x40
#define S_NOCMTIME 0x80
#define S_SWAPFILE 0x100
#define S_PRIVATE 0x200
#define S_IMA 0x400
#define S_AUTOMOUNT 0x800
#define S_NOSEC 0x1000
#define S_DAX 0x2000
#define S_ENCRYPTED 0x4000
#define S_CASEFOLD 0x8000
#define S_VERITY 0x10000
#define S_KERNEL_FILE 0x20000

/* Cached operation properties (i_opflags). */
#define IOP_FASTPERM 0x1
#define IOP_LOOKUP 0x2
#define IOP_NOFOLLOW 0x4
#define IOP_XATTR 0x8
#define IOP_DEFAULT_READLINK 0x10

/* Which times update_time changes. */
enum file_time_flags {
	S_ATIME = 1,
	S_MTIME = 2,
	S_CTIME = 4,
	S_VERSION = 8,
};

/* Attribute-change request bits (ia_valid). */
#define ATTR_MODE 0x1
#define ATTR_UID 0x2
#define ATTR_GID 0x4
#define ATTR_SIZE 0x8
#define ATTR_ATIME 0x10
#define ATTR_MTIME 0x20
#define ATTR_CTIME 0x40
#define ATTR_ATIME_SET 0x80
#define ATTR_MTIME_SET 0x100
#define ATTR_FORCE 0x200
#define ATTR_KILL_SUID 0x800
#define ATTR_KILL_SGID 0x1000
#define ATTR_FILE 0x2000
#define ATTR_KILL_PRIV 0x4000
#define ATTR_OPEN 0x8000
#define ATTR_TIMES_SET 0x10000
#define ATTR_TOUCH 0x20000

/* File-system type flags. */
#define FS_REQUIRES_DEV 0x1
#define FS_BINARY_MOUNTDATA 0x2
#define FS_HAS_SUBTYPE 0x4
#define FS_USERNS_MOUNT 0x8
#define FS_DISALLOW_NOTIFY_PERM 0x10
#define FS_ALLOW_IDMAP 0x20
#define FS_RENAME_DOES_D_MOVE 0x8000

/* Rename flags (hosts that build the library for tests define the same values). */
#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE 0x1
#define RENAME_EXCHANGE 0x2
#define RENAME_WHITEOUT 0x4
#endif

/* Open-file mode bits. */
#define FMODE_READ 0x1
#define FMODE_WRITE 0x2
#define FMODE_LSEEK 0x4
#define FMODE_PREAD 0x8
#define FMODE_PWRITE 0x10
#define FMODE_EXEC 0x20
#define FMODE_NOCMTIME 0x800

#define MAX_LFS_FILESIZE ((loff_t)0x7fffffffffffffffLL)

/* One-byte file types of directory formats. */
#define FT_UNKNOWN 0
#define FT_REG_FILE 1
#define FT_DIR 2
#define FT_CHRDEV 3
#define FT_BLKDEV 4
#define FT_FIFO 5
#define FT_SOCK 6
#define FT_SYMLINK 7
#define FT_MAX 8

unsigned char fs_ftype_to_dtype(unsigned int filetype);
unsigned char fs_umode_to_ftype(umode_t mode);
unsigned char fs_umode_to_dtype(umode_t mode);

/* Seek origins. */
#define SEEK_SET 0
#define SEEK_CUR 1
#define SEEK_END 2

struct iattr {
	unsigned int ia_valid;
	umode_t ia_mode;
	kuid_t ia_uid;
	kgid_t ia_gid;
	loff_t ia_size;
	struct timespec64 ia_atime;
	struct timespec64 ia_mtime;
	struct timespec64 ia_ctime;
	struct file *ia_file;
};

struct kstatfs {
	long f_type;
	long f_bsize;
	u64 f_blocks;
	u64 f_bfree;
	u64 f_bavail;
	u64 f_files;
	u64 f_ffree;
	u64 f_fsid[2];
	long f_namelen;
	long f_frsize;
	long f_flags;
	long f_spare[4];
};

struct kstat {
	u32 result_mask;
	umode_t mode;
	unsigned int nlink;
	u32 blksize;
	u64 attributes;
	u64 attributes_mask;
	u64 ino;
	dev_t dev;
	dev_t rdev;
	kuid_t uid;
	kgid_t gid;
	loff_t size;
	struct timespec64 atime;
	struct timespec64 mtime;
	struct timespec64 ctime;
	struct timespec64 btime;
	u64 blocks;
	u64 mnt_id;
};

struct address_space;
struct writeback_control;

struct address_space_operations {
	int (*writepage)(struct page *page, struct writeback_control *wbc);
	int (*read_folio)(struct file *file, struct folio *folio);
	bool (*dirty_folio)(struct address_space *mapping, struct folio *folio);
	int (*write_begin)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			   struct page **pagep, void **fsdata);
	int (*write_end)(struct file *file, struct address_space *mapping, loff_t pos, unsigned len,
			 unsigned copied, struct page *page, void *fsdata);
	sector_t (*bmap)(struct address_space *mapping, sector_t block);
};

/* Mapping flag bits. */
#define AS_EIO 0
#define AS_ENOSPC 1
#define AS_UNEVICTABLE 3
#define AS_STABLE_WRITES 8

struct address_space {
	struct inode *host;
	struct xarray i_pages;
	struct rw_semaphore invalidate_lock;
	gfp_t gfp_mask;
	atomic_t i_mmap_writable;
	unsigned long nrpages;
	unsigned long writeback_index;
	const struct address_space_operations *a_ops;
	unsigned long flags;
	u32 wb_err;
	spinlock_t private_lock;
	struct list_head private_list;
	void *private_data;
};

/* The page-cache allocation masks new inodes start from. */
#define GFP_HIGHUSER_MOVABLE_MAPPING 0x100CCAu
#define GFP_USER_MAPPING 0x100CC0u

struct inode_operations {
	struct dentry *(*lookup)(struct inode *dir, struct dentry *dentry, unsigned int flags);
	const char *(*get_link)(struct dentry *dentry, struct inode *inode, void *done);
	int (*permission)(struct user_namespace *mnt_userns, struct inode *inode, int mask);
	struct posix_acl *(*get_acl)(struct inode *inode, int type, bool rcu);
	int (*readlink)(struct dentry *dentry, char __user *buf, int buflen);
	int (*create)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		      bool excl);
	int (*link)(struct dentry *old_dentry, struct inode *dir, struct dentry *new_dentry);
	int (*unlink)(struct inode *dir, struct dentry *dentry);
	int (*symlink)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry,
		       const char *symname);
	int (*mkdir)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode);
	int (*rmdir)(struct inode *dir, struct dentry *dentry);
	int (*mknod)(struct user_namespace *mnt_userns, struct inode *dir, struct dentry *dentry, umode_t mode,
		     dev_t dev);
	int (*rename)(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		      struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
	int (*setattr)(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
	int (*getattr)(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		       u32 request_mask, unsigned int query_flags);
	ssize_t (*listxattr)(struct dentry *dentry, char *list, size_t size);
	int (*update_time)(struct inode *inode, struct timespec64 *time, int flags);
	int (*tmpfile)(struct user_namespace *mnt_userns, struct inode *dir, struct file *file, umode_t mode);
};

struct dir_context;
typedef bool (*filldir_t)(struct dir_context *ctx, const char *name, int namelen, loff_t pos, u64 ino,
			  unsigned int d_type);

/* The caller's buffer for a directory read, and the position it is at. */
struct dir_context {
	filldir_t actor;
	loff_t pos;
};

static inline bool dir_emit(struct dir_context *ctx, const char *name, int namelen, u64 ino, unsigned type)
{
	return ctx->actor(ctx, name, namelen, ctx->pos, ino, type);
}

struct file_operations {
	struct module *owner;
	loff_t (*llseek)(struct file *file, loff_t offset, int whence);
	ssize_t (*read)(struct file *file, char __user *buf, size_t len, loff_t *ppos);
	ssize_t (*write)(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
	ssize_t (*read_iter)(struct kiocb *iocb, struct iov_iter *iter);
	ssize_t (*write_iter)(struct kiocb *iocb, struct iov_iter *iter);
	int (*iterate_shared)(struct file *file, struct dir_context *ctx);
	int (*mmap)(struct file *file, struct vm_area_struct *vma);
	int (*open)(struct inode *inode, struct file *file);
	int (*release)(struct inode *inode, struct file *file);
	int (*fsync)(struct file *file, loff_t start, loff_t end, int datasync);
	unsigned long (*get_unmapped_area)(struct file *file, unsigned long addr, unsigned long len,
					   unsigned long pgoff, unsigned long flags);
	int (*setlease)(struct file *file, long arg, void **lease, void **priv);
};

/*
 * An open file, in the least form the simple file systems read: its place
 * in the tree, its inode and operations, position and private data.
 */
struct file {
	struct path f_path;
	struct inode *f_inode;
	const struct file_operations *f_op;
	spinlock_t f_lock;
	atomic_long_t f_count;
	unsigned int f_flags;
	unsigned int f_mode;
	struct mutex f_pos_lock;
	loff_t f_pos;
	const struct cred *f_cred;
	struct address_space *f_mapping;
	void *private_data;
	void *f_security;
};

static inline struct inode *file_inode(const struct file *f)
{
	return f->f_inode;
}

struct inode {
	umode_t i_mode;
	unsigned short i_opflags;
	kuid_t i_uid;
	kgid_t i_gid;
	unsigned int i_flags;
	struct posix_acl *i_acl;
	struct posix_acl *i_default_acl;
	const struct inode_operations *i_op;
	struct super_block *i_sb;
	struct address_space *i_mapping;
	void *i_security;
	unsigned long i_ino;
	union {
		const unsigned int i_nlink;
		unsigned int __i_nlink;
	};
	dev_t i_rdev;
	loff_t i_size;
	struct timespec64 i_atime;
	struct timespec64 i_mtime;
	struct timespec64 i_ctime;
	spinlock_t i_lock;
	unsigned short i_bytes;
	u8 i_blkbits;
	u8 i_write_hint;
	blkcnt_t i_blocks;
	unsigned long i_state;
	struct rw_semaphore i_rwsem;
	unsigned long dirtied_when;
	unsigned long dirtied_time_when;
	struct hlist_node i_hash;
	struct list_head i_io_list;
	struct list_head i_lru;
	struct list_head i_sb_list;
	struct list_head i_wb_list;
	union {
		struct hlist_head i_dentry;
		struct rcu_head i_rcu;
	};
	atomic64_t i_version;
	atomic64_t i_sequence;
	atomic_t i_count;
	atomic_t i_dio_count;
	atomic_t i_writecount;
	atomic_t i_readcount;
	union {
		const struct file_operations *i_fop;
		void (*free_inode)(struct inode *);
	};
	void *i_flctx;
	struct address_space i_data;
	struct list_head i_devices;
	union {
		struct pipe_inode_info *i_pipe;
		struct cdev *i_cdev;
		char *i_link;
		unsigned i_dir_seq;
	};
	u32 i_generation;
	u32 i_fsnotify_mask;
	void *i_private;
};

struct super_operations {
	struct inode *(*alloc_inode)(struct super_block *sb);
	void (*destroy_inode)(struct inode *inode);
	void (*free_inode)(struct inode *inode);
	void (*dirty_inode)(struct inode *inode, int flags);
	int (*write_inode)(struct inode *inode, struct writeback_control *wbc);
	int (*drop_inode)(struct inode *inode);
	void (*evict_inode)(struct inode *inode);
	void (*put_super)(struct super_block *sb);
	int (*sync_fs)(struct super_block *sb, int wait);
	int (*freeze_super)(struct super_block *sb);
	int (*freeze_fs)(struct super_block *sb);
	int (*thaw_super)(struct super_block *sb);
	int (*unfreeze_fs)(struct super_block *sb);
	int (*statfs)(struct dentry *dentry, struct kstatfs *buf);
	int (*remount_fs)(struct super_block *sb, int *flags, char *data);
	void (*umount_begin)(struct super_block *sb);
	int (*show_options)(struct seq_file *m, struct dentry *root);
	int (*show_devname)(struct seq_file *m, struct dentry *root);
	int (*show_path)(struct seq_file *m, struct dentry *root);
	int (*show_stats)(struct seq_file *m, struct dentry *root);
	ssize_t (*quota_read)(struct super_block *sb, int type, char *data, size_t len, loff_t off);
	ssize_t (*quota_write)(struct super_block *sb, int type, const char *data, size_t len, loff_t off);
	void **(*get_dquots)(struct inode *inode);
	long (*nr_cached_objects)(struct super_block *sb, struct shrink_control *sc);
	long (*free_cached_objects)(struct super_block *sb, struct shrink_control *sc);
};

struct file_system_type {
	const char *name;
	int fs_flags;
	int (*init_fs_context)(struct fs_context *fc);
	const struct fs_parameter_spec *parameters;
	struct dentry *(*mount)(struct file_system_type *type, int flags, const char *dev_name, void *data);
	void (*kill_sb)(struct super_block *sb);
	struct module *owner;
	struct file_system_type *next;
	struct hlist_head fs_supers;
};

struct sb_writers {
	int frozen;
	struct wait_queue_head wait_unfrozen;
};

struct backing_dev_info;
struct block_device;
struct dentry_operations;

struct super_block {
	struct list_head s_list;
	dev_t s_dev;
	unsigned char s_blocksize_bits;
	unsigned long s_blocksize;
	loff_t s_maxbytes;
	struct file_system_type *s_type;
	const struct super_operations *s_op;
	const void *dq_op;
	const void *s_qcop;
	const struct export_operations *s_export_op;
	unsigned long s_flags;
	unsigned long s_iflags;
	unsigned long s_magic;
	struct dentry *s_root;
	struct rw_semaphore s_umount;
	int s_count;
	atomic_t s_active;
	void *s_security;
	const struct xattr_handler **s_xattr;
	struct hlist_bl_head s_roots;
	struct list_head s_mounts;
	struct block_device *s_bdev;
	struct backing_dev_info *s_bdi;
	struct hlist_node s_instances;
	struct sb_writers s_writers;
	void *s_fs_info;
	u32 s_time_gran;
	time64_t s_time_min;
	time64_t s_time_max;
	char s_id[32];
	u8 s_uuid[16];
	unsigned int s_max_links;
	unsigned int s_mode;
	struct mutex s_vfs_rename_mutex;
	const char *s_subtype;
	const struct dentry_operations *s_d_op;
	struct shrinker s_shrink;
	atomic_long_t s_remove_count;
	int s_readonly_remount;
	u32 s_wb_err;
	struct workqueue_struct *s_dio_done_wq;
	struct hlist_head s_pins;
	struct user_namespace *s_user_ns;
	struct list_lru s_dentry_lru;
	struct list_lru s_inode_lru;
	struct rcu_head rcu;
	struct work_struct destroy_work;
	struct mutex s_sync_lock;
	int s_stack_depth;
	spinlock_t s_inode_list_lock;
	struct list_head s_inodes;
	spinlock_t s_inode_wblist_lock;
	struct list_head s_inodes_wb;
};

extern struct backing_dev_info noop_backing_dev_info;

/* Inode locking. */
static inline void inode_lock(struct inode *inode) { down_write(&inode->i_rwsem); }
static inline void inode_unlock(struct inode *inode) { up_write(&inode->i_rwsem); }
static inline void inode_lock_shared(struct inode *inode) { down_read(&inode->i_rwsem); }
static inline void inode_unlock_shared(struct inode *inode) { up_read(&inode->i_rwsem); }
static inline int inode_trylock_shared(struct inode *inode) { return down_read_trylock(&inode->i_rwsem); }
static inline bool inode_is_locked(struct inode *inode) { return atomic_long_read(&inode->i_rwsem.count) != 0; }

static inline loff_t i_size_read(const struct inode *inode) { return READ_ONCE(inode->i_size); }
static inline void i_size_write(struct inode *inode, loff_t size) { WRITE_ONCE(inode->i_size, size); }

static inline bool sb_rdonly(const struct super_block *sb) { return sb->s_flags & SB_RDONLY; }
static inline bool IS_NOSEC(const struct inode *inode) { return inode->i_flags & S_NOSEC; }
static inline struct user_namespace *i_user_ns(const struct inode *inode) { return inode->i_sb->s_user_ns; }

/* Inode cache (inode.cpp). */
void inode_init_early(void);
void inode_init(void);
int inode_init_always(struct super_block *sb, struct inode *inode);
void inode_init_once(struct inode *inode);
struct inode *new_inode_pseudo(struct super_block *sb);
struct inode *new_inode(struct super_block *sb);
void inode_sb_list_add(struct inode *inode);
void __insert_inode_hash(struct inode *inode, unsigned long hashval);
static inline void insert_inode_hash(struct inode *inode) { __insert_inode_hash(inode, inode->i_ino); }
void __remove_inode_hash(struct inode *inode);
static inline void remove_inode_hash(struct inode *inode)
{
	if (!hlist_unhashed(&inode->i_hash) && inode->i_hash.pprev != &inode->i_hash.next)
		__remove_inode_hash(inode);
}
static inline int inode_unhashed(struct inode *inode) { return hlist_unhashed(&inode->i_hash); }
struct inode *iget_locked(struct super_block *sb, unsigned long ino);
struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data);
struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data);
struct inode *ilookup(struct super_block *sb, unsigned long ino);
struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data);
struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval,
			      int (*test)(struct inode *, void *), void *data);
struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data);
struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval,
			     int (*test)(struct inode *, void *), void *data);
struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino);
[[nodiscard]] int insert_inode_locked(struct inode *inode);
[[nodiscard]] int insert_inode_locked4(struct inode *inode, unsigned long hashval,
				       int (*test)(struct inode *, void *), void *data);
void unlock_new_inode(struct inode *inode);
void discard_new_inode(struct inode *inode);
void __iget(struct inode *inode);
void ihold(struct inode *inode);
struct inode *igrab(struct inode *inode);
unsigned int get_next_ino(void);
ino_t iunique(struct super_block *sb, ino_t max_reserved);
void inc_nlink(struct inode *inode);
void drop_nlink(struct inode *inode);
void clear_nlink(struct inode *inode);
void set_nlink(struct inode *inode, unsigned int nlink);
void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask);
extern const struct file_operations no_open_fops;
extern const struct inode_operations empty_iops;
int no_open(struct inode *inode, struct file *file);

/* Release and reclaim. */
void iput(struct inode *inode);
int generic_delete_inode(struct inode *inode);
static inline int generic_drop_inode(struct inode *inode)
{
	return !inode->i_nlink || inode_unhashed(inode);
}
void inode_add_lru(struct inode *inode);
long prune_icache_sb(struct super_block *sb, struct shrink_control *sc);
void evict_inodes(struct super_block *sb);
int invalidate_inodes(struct super_block *sb, bool kill_dirty);
void clear_inode(struct inode *inode);
void __destroy_inode(struct inode *inode);
void free_inode_nonrcu(struct inode *inode);
long get_nr_dirty_inodes(void);
long get_nr_inodes(void);
long get_nr_inodes_unused(void);
void __mark_inode_dirty(struct inode *inode, int flags);
static inline void mark_inode_dirty(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY); }
static inline void mark_inode_dirty_sync(struct inode *inode) { __mark_inode_dirty(inode, I_DIRTY_SYNC); }

/* Times, owners and attribute changes (attr.cpp, inode.cpp). */
struct timespec64 current_time(struct inode *inode);
struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode);
struct timespec64 inode_set_ctime_current(struct inode *inode);
int generic_update_time(struct inode *inode, struct timespec64 *time, int flags);
bool atime_needs_update(const struct path *path, struct inode *inode);
int inode_needs_update_time(struct inode *inode, struct timespec64 *now);
void inode_init_owner(struct user_namespace *mnt_userns, struct inode *inode, const struct inode *dir,
		      umode_t mode);
bool inode_owner_or_capable(struct user_namespace *mnt_userns, const struct inode *inode);
bool in_group_or_capable(struct user_namespace *mnt_userns, const struct inode *inode, kgid_t gid);
umode_t mode_strip_sgid(struct user_namespace *mnt_userns, const struct inode *dir, umode_t mode);
int setattr_should_drop_sgid(struct user_namespace *mnt_userns, const struct inode *inode);
int setattr_should_drop_suidgid(struct user_namespace *mnt_userns, struct inode *inode);
int inode_newsize_ok(const struct inode *inode, loff_t offset);
int setattr_prepare(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
void setattr_copy(struct user_namespace *mnt_userns, struct inode *inode, const struct iattr *attr);
kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);
kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode);

/* Bad inodes and small helpers. */
void make_bad_inode(struct inode *inode);
bool is_bad_inode(struct inode *inode);
void iget_failed(struct inode *inode);
void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev);
void inode_nohighmem(struct inode *inode);
int inode_needs_sync(struct inode *inode);

/* File-system types (filesystems.cpp). */
[[nodiscard]] int register_filesystem(struct file_system_type *fs);
int unregister_filesystem(struct file_system_type *fs);
struct file_system_type *get_fs_type(const char *name);
struct file_system_type *__get_fs_type(const char *name, int len);
struct file_system_type *get_filesystem(struct file_system_type *fs);
void put_filesystem(struct file_system_type *fs);
int list_bdev_fs_names(char *buf, size_t size);
int filesystems_proc_show(struct seq_file *m, void *v);

/* Superblocks (super.cpp). */
struct super_block *sget_fc(struct fs_context *fc, int (*test)(struct super_block *, struct fs_context *),
			    int (*set)(struct super_block *, struct fs_context *));
struct super_block *sget(struct file_system_type *type, int (*test)(struct super_block *, void *),
			 int (*set)(struct super_block *, void *), int flags, void *data);
void deactivate_locked_super(struct super_block *sb);
void deactivate_super(struct super_block *sb);
void put_super(struct super_block *sb);
void generic_shutdown_super(struct super_block *sb);
void iterate_supers(void (*f)(struct super_block *, void *), void *arg);
void iterate_supers_type(struct file_system_type *type, void (*f)(struct super_block *, void *), void *arg);
bool trylock_super(struct super_block *sb);
struct super_block *user_get_super(dev_t dev, bool excl);
void drop_super(struct super_block *sb);
void drop_super_exclusive(struct super_block *sb);
extern int sysctl_vfs_cache_pressure;
unsigned long super_cache_count(struct shrinker *shrink, struct shrink_control *sc);
unsigned long super_cache_scan(struct shrinker *shrink, struct shrink_control *sc);

/* Stock set-up and shutdown routines. */
int set_anon_super(struct super_block *s, void *data);
int set_anon_super_fc(struct super_block *s, struct fs_context *fc);
int get_anon_bdev(dev_t *p);
void free_anon_bdev(dev_t dev);
enum vfs_get_super_keying {
	vfs_get_single_super,
	vfs_get_single_reconf_super,
	vfs_get_keyed_super,
	vfs_get_independent_super,
};
int vfs_get_super(struct fs_context *fc, enum vfs_get_super_keying keying,
		  int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_nodev(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_single(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc));
int get_tree_keyed(struct fs_context *fc, int (*fill_super)(struct super_block *sb, struct fs_context *fc),
		   void *key);
struct dentry *mount_nodev(struct file_system_type *fs_type, int flags, void *data,
			   int (*fill_super)(struct super_block *, void *, int));
void kill_anon_super(struct super_block *sb);
void kill_litter_super(struct super_block *sb);
bool mount_capable(struct fs_context *fc);

/* Simple file systems (libfs.cpp). */
struct tree_descr {
	const char *name;
	const struct file_operations *ops;
	int mode;
};
extern const struct super_operations simple_super_operations;
extern const struct dentry_operations simple_dentry_operations;
extern const struct file_operations simple_dir_operations;
extern const struct inode_operations simple_dir_inode_operations;
extern const struct inode_operations simple_symlink_inode_operations;
extern const struct file_operations empty_dir_operations;
extern const struct inode_operations empty_dir_inode_operations;
int simple_statfs(struct dentry *dentry, struct kstatfs *buf);
int always_delete_dentry(const struct dentry *dentry);
struct dentry *simple_lookup(struct inode *dir, struct dentry *dentry, unsigned int flags);
ssize_t generic_read_dir(struct file *file, char __user *buf, size_t len, loff_t *ppos);
int dcache_dir_open(struct inode *inode, struct file *file);
int dcache_dir_close(struct inode *inode, struct file *file);
loff_t dcache_dir_lseek(struct file *file, loff_t offset, int whence);
int dcache_readdir(struct file *file, struct dir_context *ctx);
int simple_empty(struct dentry *dentry);
int simple_link(struct dentry *old_dentry, struct inode *dir, struct dentry *dentry);
int simple_unlink(struct inode *dir, struct dentry *dentry);
int simple_rmdir(struct inode *dir, struct dentry *dentry);
int simple_rename_exchange(struct inode *old_dir, struct dentry *old_dentry, struct inode *new_dir,
			   struct dentry *new_dentry);
int simple_rename(struct user_namespace *mnt_userns, struct inode *old_dir, struct dentry *old_dentry,
		  struct inode *new_dir, struct dentry *new_dentry, unsigned int flags);
void simple_recursive_removal(struct dentry *dentry, void (*callback)(struct dentry *));
int simple_fill_super(struct super_block *s, unsigned long magic, const struct tree_descr *files);
int simple_pin_fs(struct file_system_type *type, struct vfsmount **mount, int *count);
void simple_release_fs(struct vfsmount **mount, int *count);
int simple_getattr(struct user_namespace *mnt_userns, const struct path *path, struct kstat *stat,
		   u32 request_mask, unsigned int query_flags);
int simple_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *iattr);
int simple_open(struct inode *inode, struct file *file);
const char *simple_get_link(struct dentry *dentry, struct inode *inode, void *done);
void make_empty_dir_inode(struct inode *inode);
bool is_empty_dir_inode(struct inode *inode);
int noop_fsync(struct file *file, loff_t start, loff_t end, int datasync);
void generic_fillattr(struct user_namespace *mnt_userns, struct inode *inode, struct kstat *stat);
struct inode *alloc_anon_inode(struct super_block *sb);
bool inode_maybe_inc_iversion(struct inode *inode, bool force);
ssize_t simple_read_from_buffer(void __user *to, size_t count, loff_t *ppos, const void *from, size_t available);
ssize_t simple_write_to_buffer(void *to, size_t available, loff_t *ppos, const void __user *from, size_t count);
int simple_attr_open(struct inode *inode, struct file *file, int (*get)(void *, u64 *), int (*set)(void *, u64),
		     const char *fmt);
int simple_attr_release(struct inode *inode, struct file *file);
ssize_t simple_attr_read(struct file *file, char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
ssize_t simple_attr_write_signed(struct file *file, const char __user *buf, size_t len, loff_t *ppos);
int generic_check_addressable(unsigned blocksize_bits, u64 num_blocks);
extern const struct address_space_operations ram_aops;

/* Boot. */
void vfs_caches_init_early(void);
void vfs_caches_init(void);
void mnt_init(void);
void init_rootfs(void);
extern struct file_system_type rootfs_fs_type;

#endif /* _VATOK_FS_H */
