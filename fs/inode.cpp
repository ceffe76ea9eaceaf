/*
 * The inode cache: allocation with the common defaults, the global hash
 * keyed by (superblock, key) with its lookups and the new-inode protocol,
 * the per-superblock list, inode numbers for pseudo file systems, link
 * counts, references; release at the last reference (cache on the LRU or
 * evict), the LRU's second chance, and bulk eviction at unmount.
 *
 * Lock order: inode_hash_lock, then s_inode_list_lock, then i_lock; the
 * LRU walk holds the LRU lock and only try-locks i_lock.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/cred.h>
#include <vatok/dcache.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/security.h>
#include <vatok/slab.h>
#include <vatok/timekeeping.h>
#include <vatok/user_namespace.h>
#include <vatok/wait_bit.h>

#include "internal.h"

static unsigned int i_hash_mask;
static unsigned int i_hash_shift;
static struct hlist_head *inode_hashtable;
static DEFINE_SPINLOCK(inode_hash_lock);
static unsigned long ihash_entries;

struct kmem_cache *inode_cachep;

static DEFINE_PER_CPU(unsigned long, nr_inodes);
static DEFINE_PER_CPU(unsigned long, nr_unused);

static long sum_inode_counter(unsigned long *pcp)
{
	long sum = 0;
	int cpu;

	for_each_possible_cpu(cpu)
		sum += (long)*per_cpu_ptr(pcp, cpu);
	return sum < 0 ? 0 : sum;
}

long get_nr_inodes(void)
{
	return sum_inode_counter(&nr_inodes);
}

long get_nr_inodes_unused(void)
{
	return sum_inode_counter(&nr_unused);
}

long get_nr_dirty_inodes(void)
{
	long nr_dirty = get_nr_inodes() - get_nr_inodes_unused();

	return nr_dirty > 0 ? nr_dirty : 0;
}

/* Empty tables: an inode starts with no operations and refuses to open. */
int no_open(struct inode *inode, struct file *file)
{
	return -ENXIO;
}

const struct file_operations no_open_fops = { .open = no_open };
const struct inode_operations empty_iops = {};
static const struct address_space_operations empty_aops = {};

/* Writeback hooks: the page cache and writeback replace these when they land. */
void __weak __mark_inode_dirty(struct inode *inode, int flags)
{
	struct super_block *sb = inode->i_sb;

	if ((flags & (I_DIRTY_INODE | I_DIRTY_TIME)) && sb->s_op->dirty_inode)
		sb->s_op->dirty_inode(inode, flags & (I_DIRTY_INODE | I_DIRTY_TIME));
	spin_lock(&inode->i_lock);
	if (flags & I_DIRTY_INODE)
		flags &= ~I_DIRTY_TIME;
	inode->i_state |= (unsigned long)flags;
	spin_unlock(&inode->i_lock);
}

int __weak write_inode_now(struct inode *inode, int sync)
{
	return 0;
}

void __weak inode_wait_for_writeback(struct inode *inode)
{
}

void __weak inode_io_list_del(struct inode *inode)
{
}

void __weak truncate_inode_pages_final(struct address_space *mapping)
{
}

int inode_init_always(struct super_block *sb, struct inode *inode)
{
	static const struct inode_operations empty_iops_local = {};
	struct address_space *const mapping = &inode->i_data;

	(void)empty_iops_local;
	inode->i_sb = sb;
	inode->i_blkbits = sb->s_blocksize_bits;
	inode->i_flags = 0;
	atomic64_set(&inode->i_sequence, 0);
	atomic_set(&inode->i_count, 1);
	inode->i_op = &empty_iops;
	inode->i_fop = &no_open_fops;
	inode->i_ino = 0;
	inode->__i_nlink = 1;
	inode->i_opflags = 0;
	if (sb->s_xattr)
		inode->i_opflags |= IOP_XATTR;
	inode->i_uid = make_kuid(sb->s_user_ns, 0);
	inode->i_gid = make_kgid(sb->s_user_ns, 0);
	atomic_set(&inode->i_writecount, 0);
	inode->i_size = 0;
	inode->i_write_hint = 0;
	inode->i_blocks = 0;
	inode->i_bytes = 0;
	inode->i_generation = 0;
	inode->i_pipe = nullptr;
	inode->i_rdev = 0;
	inode->dirtied_when = 0;
	atomic_set(&inode->i_dio_count, 0);
	inode->i_fsnotify_mask = 0;
	inode->i_flctx = nullptr;
	inode->i_private = nullptr;
	INIT_HLIST_HEAD(&inode->i_dentry);
	inode->i_acl = inode->i_default_acl = (struct posix_acl *)~0UL;

	spin_lock_init(&inode->i_lock);
	init_rwsem(&inode->i_rwsem);

	mapping->host = inode;
	mapping->a_ops = &empty_aops;
	mapping->flags = 0;
	mapping->wb_err = 0;
	atomic_set(&mapping->i_mmap_writable, 0);
	mapping->gfp_mask = GFP_HIGHUSER_MOVABLE_MAPPING;
	mapping->private_data = nullptr;
	mapping->writeback_index = 0;
	init_rwsem(&mapping->invalidate_lock);
	if (sb->s_iflags & SB_I_STABLE_WRITES)
		__atomic_fetch_or(&mapping->flags, 1UL << AS_STABLE_WRITES, __ATOMIC_RELAXED);
	inode->i_mapping = mapping;

	if (security_inode_alloc(inode))
		return -ENOMEM;
	this_cpu_inc(nr_inodes);
	return 0;
}

void inode_init_once(struct inode *inode)
{
	memset(inode, 0, sizeof(*inode));
	INIT_HLIST_NODE(&inode->i_hash);
	INIT_LIST_HEAD(&inode->i_devices);
	INIT_LIST_HEAD(&inode->i_io_list);
	INIT_LIST_HEAD(&inode->i_wb_list);
	INIT_LIST_HEAD(&inode->i_lru);
	INIT_LIST_HEAD(&inode->i_sb_list);
	xa_init_flags(&inode->i_data.i_pages, XA_FLAGS_LOCK_IRQ);
	spin_lock_init(&inode->i_data.private_lock);
	INIT_LIST_HEAD(&inode->i_data.private_list);
}

static void init_once(void *foo)
{
	inode_init_once((struct inode *)foo);
}

static void i_callback(struct rcu_head *head)
{
	struct inode *inode = container_of(head, struct inode, i_rcu);

	if (inode->free_inode)
		inode->free_inode(inode);
	else
		free_inode_nonrcu(inode);
}

void free_inode_nonrcu(struct inode *inode)
{
	kmem_cache_free(inode_cachep, inode);
}

static struct inode *alloc_inode(struct super_block *sb)
{
	const struct super_operations *ops = sb->s_op;
	struct inode *inode;

	if (ops->alloc_inode)
		inode = ops->alloc_inode(sb);
	else
		inode = (struct inode *)kmem_cache_alloc_lru(inode_cachep, &sb->s_inode_lru, GFP_KERNEL);
	if (!inode)
		return nullptr;

	if (unlikely(inode_init_always(sb, inode))) {
		if (ops->destroy_inode) {
			ops->destroy_inode(inode);
			if (!ops->free_inode)
				return nullptr;
		}
		inode->free_inode = ops->free_inode;
		i_callback(&inode->i_rcu);
		return nullptr;
	}
	return inode;
}

void __destroy_inode(struct inode *inode)
{
	security_inode_free(inode);
	if (!inode->i_nlink) {
		WARN_ON(atomic_long_read(&inode->i_sb->s_remove_count) == 0);
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	this_cpu_dec(nr_inodes);
}

static void destroy_inode(struct inode *inode)
{
	const struct super_operations *ops = inode->i_sb->s_op;

	BUG_ON(!list_empty(&inode->i_lru));
	__destroy_inode(inode);
	if (ops->destroy_inode) {
		ops->destroy_inode(inode);
		if (!ops->free_inode)
			return;
	}
	inode->free_inode = ops->free_inode;
	call_rcu(&inode->i_rcu, i_callback);
}

/* Link counts, kept in step with the superblock's count of unlinked inodes. */

/*
 * Dropping a link that is not there is a caller's fault: it is reported,
 * and the count stays 0 instead of wrapping to the largest value, which
 * would make the inode look linked for ever and never be evicted.
 */
void drop_nlink(struct inode *inode)
{
	if (WARN_ON(inode->i_nlink == 0))
		return;
	inode->__i_nlink--;
	if (!inode->i_nlink)
		atomic_long_inc(&inode->i_sb->s_remove_count);
}

void clear_nlink(struct inode *inode)
{
	if (inode->i_nlink) {
		inode->__i_nlink = 0;
		atomic_long_inc(&inode->i_sb->s_remove_count);
	}
}

void set_nlink(struct inode *inode, unsigned int nlink)
{
	if (!nlink) {
		clear_nlink(inode);
	} else {
		if (inode->i_nlink == 0)
			atomic_long_dec(&inode->i_sb->s_remove_count);
		inode->__i_nlink = nlink;
	}
}

void inc_nlink(struct inode *inode)
{
	if (unlikely(inode->i_nlink == 0)) {
		WARN_ON(!(inode->i_state & I_LINKABLE));
		atomic_long_dec(&inode->i_sb->s_remove_count);
	}
	inode->__i_nlink++;
}

void inode_sb_list_add(struct inode *inode)
{
	spin_lock(&inode->i_sb->s_inode_list_lock);
	list_add(&inode->i_sb_list, &inode->i_sb->s_inodes);
	spin_unlock(&inode->i_sb->s_inode_list_lock);
}

static inline void inode_sb_list_del(struct inode *inode)
{
	if (!list_empty(&inode->i_sb_list)) {
		spin_lock(&inode->i_sb->s_inode_list_lock);
		list_del_init(&inode->i_sb_list);
		spin_unlock(&inode->i_sb->s_inode_list_lock);
	}
}

static unsigned long hash(struct super_block *sb, unsigned long hashval)
{
	unsigned long tmp;

	tmp = (hashval * (unsigned long)sb) ^ (0x9e37fffffffc0001UL + hashval) / 64;
	tmp = tmp ^ ((tmp ^ 0x9e37fffffffc0001UL) >> i_hash_shift);
	return tmp & i_hash_mask;
}

void __insert_inode_hash(struct inode *inode, unsigned long hashval)
{
	struct hlist_head *b = inode_hashtable + hash(inode->i_sb, hashval);

	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_add_head(&inode->i_hash, b);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

void __remove_inode_hash(struct inode *inode)
{
	spin_lock(&inode_hash_lock);
	spin_lock(&inode->i_lock);
	hlist_del_init(&inode->i_hash);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
}

/* Sleeps until a freeing inode is unhashed; drops both locks and retakes the hash lock. */
static void __wait_on_freeing_inode(struct inode *inode)
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, __I_NEW);
	struct wait_bit_queue_entry wbq;

	wbq.key.flags = &inode->i_state;
	wbq.key.bit_nr = __I_NEW;
	wbq.key.timeout = 0;
	init_wait_entry(&wbq.wq_entry, 0);
	wbq.wq_entry.func = wake_bit_function;
	prepare_to_wait(wq, &wbq.wq_entry, TASK_UNINTERRUPTIBLE);
	spin_unlock(&inode->i_lock);
	spin_unlock(&inode_hash_lock);
	schedule();
	finish_wait(wq, &wbq.wq_entry);
	spin_lock(&inode_hash_lock);
}

static struct inode *find_inode(struct super_block *sb, struct hlist_head *head,
				int (*test)(struct inode *, void *), void *data)
{
	struct inode *inode = nullptr;

repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		if (!test(inode, data))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_CREATING)) {
			spin_unlock(&inode->i_lock);
			return (struct inode *)ERR_PTR(-ESTALE);
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

static struct inode *find_inode_fast(struct super_block *sb, struct hlist_head *head, unsigned long ino)
{
	struct inode *inode = nullptr;

repeat:
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_ino != ino)
			continue;
		if (inode->i_sb != sb)
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_FREEING | I_WILL_FREE)) {
			__wait_on_freeing_inode(inode);
			goto repeat;
		}
		if (unlikely(inode->i_state & I_CREATING)) {
			spin_unlock(&inode->i_lock);
			return (struct inode *)ERR_PTR(-ESTALE);
		}
		__iget(inode);
		spin_unlock(&inode->i_lock);
		return inode;
	}
	return nullptr;
}

/* Sleeps while the inode's creator is still setting it up. */
static void wait_on_inode(struct inode *inode)
{
	struct wait_queue_head *wq = bit_waitqueue(&inode->i_state, __I_NEW);
	struct wait_bit_queue_entry wbq;

	wbq.key.flags = &inode->i_state;
	wbq.key.bit_nr = __I_NEW;
	wbq.key.timeout = 0;
	init_wait_entry(&wbq.wq_entry, 0);
	wbq.wq_entry.func = wake_bit_function;
	for (;;) {
		prepare_to_wait(wq, &wbq.wq_entry, TASK_UNINTERRUPTIBLE);
		if (!(READ_ONCE(inode->i_state) & I_NEW))
			break;
		schedule();
	}
	finish_wait(wq, &wbq.wq_entry);
}

void __iget(struct inode *inode)
{
	atomic_inc(&inode->i_count);
}

void ihold(struct inode *inode)
{
	WARN_ON(atomic_inc_return(&inode->i_count) < 2);
}

struct inode *igrab(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	if (!(inode->i_state & (I_FREEING | I_WILL_FREE))) {
		__iget(inode);
		spin_unlock(&inode->i_lock);
	} else {
		spin_unlock(&inode->i_lock);
		inode = nullptr;
	}
	return inode;
}

void unlock_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~(I_NEW | I_CREATING);
	smp_mb();
	wake_up_bit(&inode->i_state, __I_NEW);
	spin_unlock(&inode->i_lock);
}

void discard_new_inode(struct inode *inode)
{
	spin_lock(&inode->i_lock);
	WARN_ON(!(inode->i_state & I_NEW));
	inode->i_state &= ~I_NEW;
	smp_mb();
	wake_up_bit(&inode->i_state, __I_NEW);
	spin_unlock(&inode->i_lock);
	iput(inode);
}

struct inode *inode_insert5(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			    int (*set)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(inode->i_sb, hashval);
	struct inode *old;

again:
	spin_lock(&inode_hash_lock);
	old = find_inode(inode->i_sb, head, test, data);
	if (unlikely(old)) {
		spin_unlock(&inode_hash_lock);
		if (IS_ERR(old))
			return nullptr;
		wait_on_inode(old);
		if (unlikely(inode_unhashed(old))) {
			iput(old);
			goto again;
		}
		return old;
	}

	if (set && unlikely(set(inode, data))) {
		spin_unlock(&inode_hash_lock);
		return nullptr;
	}

	spin_lock(&inode->i_lock);
	inode->i_state |= I_NEW;
	hlist_add_head(&inode->i_hash, head);
	spin_unlock(&inode->i_lock);
	if (list_empty(&inode->i_sb_list))
		inode_sb_list_add(inode);
	spin_unlock(&inode_hash_lock);
	return inode;
}

struct inode *ilookup5_nowait(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			      void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	spin_lock(&inode_hash_lock);
	inode = find_inode(sb, head, test, data);
	spin_unlock(&inode_hash_lock);
	return IS_ERR(inode) ? nullptr : inode;
}

struct inode *ilookup5(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
		       void *data)
{
	struct inode *inode;

again:
	inode = ilookup5_nowait(sb, hashval, test, data);
	if (inode) {
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *iget5_locked(struct super_block *sb, unsigned long hashval, int (*test)(struct inode *, void *),
			   int (*set)(struct inode *, void *), void *data)
{
	struct inode *inode = ilookup5(sb, hashval, test, data);

	if (!inode) {
		struct inode *new_ = alloc_inode(sb);

		if (new_) {
			new_->i_state = 0;
			inode = inode_insert5(new_, hashval, test, set, data);
			if (unlikely(inode != new_))
				destroy_inode(new_);
		}
	}
	return inode;
}

struct inode *iget_locked(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
		return inode;
	}

	inode = alloc_inode(sb);
	if (inode) {
		struct inode *old;

		spin_lock(&inode_hash_lock);
		old = find_inode_fast(sb, head, ino);
		if (!old) {
			inode->i_ino = ino;
			spin_lock(&inode->i_lock);
			inode->i_state = I_NEW;
			hlist_add_head(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			inode_sb_list_add(inode);
			spin_unlock(&inode_hash_lock);
			return inode;
		}
		spin_unlock(&inode_hash_lock);
		destroy_inode(inode);
		if (IS_ERR(old))
			return nullptr;
		inode = old;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *ilookup(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

again:
	spin_lock(&inode_hash_lock);
	inode = find_inode_fast(sb, head, ino);
	spin_unlock(&inode_hash_lock);
	if (inode) {
		if (IS_ERR(inode))
			return nullptr;
		wait_on_inode(inode);
		if (unlikely(inode_unhashed(inode))) {
			iput(inode);
			goto again;
		}
	}
	return inode;
}

struct inode *find_inode_nowait(struct super_block *sb, unsigned long hashval,
				int (*match)(struct inode *, unsigned long, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode, *ret_inode = nullptr;
	int mval;

	spin_lock(&inode_hash_lock);
	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb != sb)
			continue;
		mval = match(inode, hashval, data);
		if (mval == 0)
			continue;
		if (mval == 1)
			ret_inode = inode;
		goto out;
	}
out:
	spin_unlock(&inode_hash_lock);
	return ret_inode;
}

struct inode *find_inode_rcu(struct super_block *sb, unsigned long hashval,
			     int (*test)(struct inode *, void *), void *data)
{
	struct hlist_head *head = inode_hashtable + hash(sb, hashval);
	struct inode *inode;

	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_sb == sb && !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)) &&
		    test(inode, data))
			return inode;
	}
	return nullptr;
}

struct inode *find_inode_by_ino_rcu(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *head = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	hlist_for_each_entry(inode, head, i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb &&
		    !(READ_ONCE(inode->i_state) & (I_FREEING | I_WILL_FREE)))
			return inode;
	}
	return nullptr;
}

int insert_inode_locked(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	ino_t ino = inode->i_ino;
	struct hlist_head *head = inode_hashtable + hash(sb, ino);

	for (;;) {
		struct inode *old = nullptr;

		spin_lock(&inode_hash_lock);
		hlist_for_each_entry(old, head, i_hash) {
			if (old->i_ino != ino)
				continue;
			if (old->i_sb != sb)
				continue;
			spin_lock(&old->i_lock);
			if (old->i_state & (I_FREEING | I_WILL_FREE)) {
				spin_unlock(&old->i_lock);
				continue;
			}
			break;
		}
		if (likely(!old)) {
			spin_lock(&inode->i_lock);
			inode->i_state |= I_NEW | I_CREATING;
			hlist_add_head(&inode->i_hash, head);
			spin_unlock(&inode->i_lock);
			spin_unlock(&inode_hash_lock);
			return 0;
		}
		if (unlikely(old->i_state & I_CREATING)) {
			spin_unlock(&old->i_lock);
			spin_unlock(&inode_hash_lock);
			return -EBUSY;
		}
		__iget(old);
		spin_unlock(&old->i_lock);
		spin_unlock(&inode_hash_lock);
		wait_on_inode(old);
		if (unlikely(!inode_unhashed(old))) {
			iput(old);
			return -EBUSY;
		}
		iput(old);
	}
}

int insert_inode_locked4(struct inode *inode, unsigned long hashval, int (*test)(struct inode *, void *),
			 void *data)
{
	struct inode *old;

	inode->i_state |= I_CREATING;
	old = inode_insert5(inode, hashval, test, nullptr, data);
	if (old != inode) {
		iput(old);
		return -EBUSY;
	}
	return 0;
}

struct inode *new_inode_pseudo(struct super_block *sb)
{
	struct inode *inode = alloc_inode(sb);

	if (inode) {
		spin_lock(&inode->i_lock);
		inode->i_state = 0;
		spin_unlock(&inode->i_lock);
	}
	return inode;
}

struct inode *new_inode(struct super_block *sb)
{
	struct inode *inode = new_inode_pseudo(sb);

	if (inode)
		inode_sb_list_add(inode);
	return inode;
}

/* Inode numbers for file systems without stable ones. */

#define LAST_INO_BATCH 1024
static DEFINE_PER_CPU(unsigned int, last_ino);
static atomic64_t shared_last_ino;

unsigned int get_next_ino(void)
{
	unsigned int *p;
	unsigned int res;

	preempt_disable();
	p = raw_cpu_ptr(&last_ino);
	res = *p;
	if (unlikely((res & (LAST_INO_BATCH - 1)) == 0)) {
		unsigned int next = (unsigned int)atomic64_add_return(LAST_INO_BATCH, &shared_last_ino);

		res = next - LAST_INO_BATCH;
	}
	res++;
	if (unlikely(!res))
		res++;
	*p = res;
	preempt_enable();
	return res;
}

static int test_inode_iunique(struct super_block *sb, unsigned long ino)
{
	struct hlist_head *b = inode_hashtable + hash(sb, ino);
	struct inode *inode;

	hlist_for_each_entry(inode, b, i_hash) {
		if (inode->i_ino == ino && inode->i_sb == sb)
			return 0;
	}
	return 1;
}

static DEFINE_SPINLOCK(iunique_lock);
static unsigned int iunique_counter;

ino_t iunique(struct super_block *sb, ino_t max_reserved)
{
	ino_t res;

	rcu_read_lock();
	spin_lock(&iunique_lock);
	do {
		if (iunique_counter <= max_reserved)
			iunique_counter = (unsigned int)(max_reserved + 1);
		res = iunique_counter++;
	} while (!test_inode_iunique(sb, res));
	spin_unlock(&iunique_lock);
	rcu_read_unlock();
	return res;
}

void inode_set_flags(struct inode *inode, unsigned int flags, unsigned int mask)
{
	WARN_ON_ONCE(flags & ~mask);
	unsigned int old = READ_ONCE(inode->i_flags);

	while (!__atomic_compare_exchange_n(&inode->i_flags, &old, (old & ~mask) | flags, false, __ATOMIC_SEQ_CST,
					    __ATOMIC_RELAXED))
		;
}

/* Release and reclaim. */

static bool mapping_shrinkable(struct address_space *mapping)
{
	void *head;

	if (xa_empty(&mapping->i_pages))
		return true;
	head = xa_load(&mapping->i_pages, 0);
	/* A single shadow entry (a value, not a page or a node) does not pin anything. */
	return mapping->nrpages == 0 && head && xa_is_value(head);
}

static void __inode_add_lru(struct inode *inode, bool rotate)
{
	if (inode->i_state & (I_DIRTY_ALL | I_SYNC | I_FREEING | I_WILL_FREE))
		return;
	if (atomic_read(&inode->i_count))
		return;
	if (!(inode->i_sb->s_flags & SB_ACTIVE))
		return;
	if (!mapping_shrinkable(&inode->i_data))
		return;
	if (list_lru_add(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_inc(nr_unused);
	else if (rotate)
		inode->i_state |= I_REFERENCED;
}

void inode_add_lru(struct inode *inode)
{
	__inode_add_lru(inode, false);
}

static void inode_lru_list_del(struct inode *inode)
{
	if (list_lru_del(&inode->i_sb->s_inode_lru, &inode->i_lru))
		this_cpu_dec(nr_unused);
}

void clear_inode(struct inode *inode)
{
	BUG_ON(inode->i_data.nrpages);
	BUG_ON(!list_empty(&inode->i_data.private_list));
	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(inode->i_state & I_CLEAR);
	BUG_ON(!list_empty(&inode->i_wb_list));
	inode->i_state = I_FREEING | I_CLEAR;
}

static void evict(struct inode *inode)
{
	const struct super_operations *op = inode->i_sb->s_op;

	BUG_ON(!(inode->i_state & I_FREEING));
	BUG_ON(!list_empty(&inode->i_lru));

	if (!list_empty(&inode->i_io_list))
		inode_io_list_del(inode);
	inode_sb_list_del(inode);
	inode_wait_for_writeback(inode);

	if (op->evict_inode) {
		op->evict_inode(inode);
	} else {
		truncate_inode_pages_final(&inode->i_data);
		clear_inode(inode);
	}
	remove_inode_hash(inode);

	spin_lock(&inode->i_lock);
	wake_up_bit(&inode->i_state, __I_NEW);
	BUG_ON(inode->i_state != (I_FREEING | I_CLEAR));
	spin_unlock(&inode->i_lock);

	destroy_inode(inode);
}

void evict_one(struct inode *inode)
{
	evict(inode);
}

static void dispose_list(struct list_head *head)
{
	while (!list_empty(head)) {
		struct inode *inode = list_first_entry(head, struct inode, i_lru);

		list_del_init(&inode->i_lru);
		evict(inode);
		cond_resched();
	}
}

void evict_inodes(struct super_block *sb)
{
	struct inode *inode, *next;
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		if (atomic_read(&inode->i_count))
			continue;
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);

		if (need_resched()) {
			spin_unlock(&sb->s_inode_list_lock);
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
}

int invalidate_inodes(struct super_block *sb, bool kill_dirty)
{
	int busy = 0;
	struct inode *inode, *next;
	LIST_HEAD(dispose);

again:
	spin_lock(&sb->s_inode_list_lock);
	list_for_each_entry_safe(inode, next, &sb->s_inodes, i_sb_list) {
		spin_lock(&inode->i_lock);
		if (inode->i_state & (I_NEW | I_FREEING | I_WILL_FREE)) {
			spin_unlock(&inode->i_lock);
			continue;
		}
		if ((inode->i_state & I_DIRTY_ALL) && !kill_dirty) {
			spin_unlock(&inode->i_lock);
			busy = 1;
			continue;
		}
		if (atomic_read(&inode->i_count)) {
			spin_unlock(&inode->i_lock);
			busy = 1;
			continue;
		}
		inode->i_state |= I_FREEING;
		inode_lru_list_del(inode);
		spin_unlock(&inode->i_lock);
		list_add(&inode->i_lru, &dispose);
		if (need_resched()) {
			spin_unlock(&sb->s_inode_list_lock);
			cond_resched();
			dispose_list(&dispose);
			goto again;
		}
	}
	spin_unlock(&sb->s_inode_list_lock);
	dispose_list(&dispose);
	return busy;
}

static enum lru_status inode_lru_isolate(struct list_head *item, struct list_lru_one *lru, spinlock_t *lru_lock,
					 void *arg)
{
	struct list_head *freeable = (struct list_head *)arg;
	struct inode *inode = container_of(item, struct inode, i_lru);

	if (!spin_trylock(&inode->i_lock))
		return LRU_SKIP;

	if (atomic_read(&inode->i_count) || (inode->i_state & ~I_REFERENCED) ||
	    !mapping_shrinkable(&inode->i_data)) {
		list_lru_isolate(lru, &inode->i_lru);
		spin_unlock(&inode->i_lock);
		this_cpu_dec(nr_unused);
		return LRU_REMOVED;
	}
	if (inode->i_state & I_REFERENCED) {
		inode->i_state &= ~I_REFERENCED;
		spin_unlock(&inode->i_lock);
		return LRU_ROTATE;
	}
	WARN_ON(inode->i_state & I_NEW);
	inode->i_state |= I_FREEING;
	list_lru_isolate_move(lru, &inode->i_lru, freeable);
	spin_unlock(&inode->i_lock);
	this_cpu_dec(nr_unused);
	return LRU_REMOVED;
}

long prune_icache_sb(struct super_block *sb, struct shrink_control *sc)
{
	LIST_HEAD(freeable);
	long freed;

	freed = (long)list_lru_shrink_walk(&sb->s_inode_lru, sc, inode_lru_isolate, &freeable);
	dispose_list(&freeable);
	return freed;
}

int generic_delete_inode(struct inode *inode)
{
	return 1;
}

static void iput_final(struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	const struct super_operations *op = inode->i_sb->s_op;
	unsigned long state;
	int drop;

	WARN_ON(inode->i_state & I_NEW);

	if (op->drop_inode)
		drop = op->drop_inode(inode);
	else
		drop = generic_drop_inode(inode);

	if (!drop && !(inode->i_state & I_DONTCACHE) && (sb->s_flags & SB_ACTIVE)) {
		__inode_add_lru(inode, true);
		spin_unlock(&inode->i_lock);
		return;
	}

	state = inode->i_state;
	if (!drop) {
		WRITE_ONCE(inode->i_state, state | I_WILL_FREE);
		spin_unlock(&inode->i_lock);
		write_inode_now(inode, 1);
		spin_lock(&inode->i_lock);
		state = inode->i_state;
		WARN_ON(state & I_NEW);
		state &= ~I_WILL_FREE;
	}

	WRITE_ONCE(inode->i_state, state | I_FREEING);
	if (!list_empty(&inode->i_lru))
		inode_lru_list_del(inode);
	spin_unlock(&inode->i_lock);
	evict(inode);
}

void iput(struct inode *inode)
{
	if (!inode)
		return;
	BUG_ON(inode->i_state & I_CLEAR);
retry:
	if (atomic_dec_and_lock(&inode->i_count, &inode->i_lock)) {
		if (inode->i_nlink && (inode->i_state & I_DIRTY_TIME)) {
			atomic_inc(&inode->i_count);
			spin_unlock(&inode->i_lock);
			__mark_inode_dirty(inode, I_DIRTY_SYNC);
			goto retry;
		}
		iput_final(inode);
	}
}

/* Bad inodes and small helpers. */

static int bad_inode_create(struct user_namespace *, struct inode *, struct dentry *, umode_t, bool)
{
	return -EIO;
}

static struct dentry *bad_inode_lookup(struct inode *, struct dentry *, unsigned int)
{
	return (struct dentry *)ERR_PTR(-EIO);
}

static int bad_inode_link(struct dentry *, struct inode *, struct dentry *)
{
	return -EIO;
}

static int bad_inode_unlink(struct inode *, struct dentry *)
{
	return -EIO;
}

static int bad_inode_symlink(struct user_namespace *, struct inode *, struct dentry *, const char *)
{
	return -EIO;
}

static int bad_inode_mkdir(struct user_namespace *, struct inode *, struct dentry *, umode_t)
{
	return -EIO;
}

static int bad_inode_mknod(struct user_namespace *, struct inode *, struct dentry *, umode_t, dev_t)
{
	return -EIO;
}

static int bad_inode_rename(struct user_namespace *, struct inode *, struct dentry *, struct inode *,
			    struct dentry *, unsigned int)
{
	return -EIO;
}

static int bad_inode_permission(struct user_namespace *, struct inode *, int)
{
	return -EIO;
}

static int bad_inode_getattr(struct user_namespace *, const struct path *, struct kstat *, u32, unsigned int)
{
	return -EIO;
}

static int bad_inode_setattr(struct user_namespace *, struct dentry *, struct iattr *)
{
	return -EIO;
}

static ssize_t bad_inode_listxattr(struct dentry *, char *, size_t)
{
	return -EIO;
}

static const struct inode_operations bad_inode_ops = {
	.lookup = bad_inode_lookup,
	.permission = bad_inode_permission,
	.create = bad_inode_create,
	.link = bad_inode_link,
	.unlink = bad_inode_unlink,
	.symlink = bad_inode_symlink,
	.mkdir = bad_inode_mkdir,
	.rmdir = bad_inode_unlink,
	.mknod = bad_inode_mknod,
	.rename = bad_inode_rename,
	.setattr = bad_inode_setattr,
	.getattr = bad_inode_getattr,
	.listxattr = bad_inode_listxattr,
};

static int bad_file_open(struct inode *, struct file *)
{
	return -EIO;
}

static const struct file_operations bad_file_ops = { .open = bad_file_open };

void make_bad_inode(struct inode *inode)
{
	remove_inode_hash(inode);
	inode->i_mode = S_IFREG;
	inode->i_atime = inode->i_mtime = inode->i_ctime = current_time(inode);
	inode->i_opflags &= ~IOP_XATTR;
	inode->i_op = &bad_inode_ops;
	inode->i_fop = &bad_file_ops;
}

bool is_bad_inode(struct inode *inode)
{
	return inode->i_op == &bad_inode_ops;
}

void iget_failed(struct inode *inode)
{
	make_bad_inode(inode);
	unlock_new_inode(inode);
	iput(inode);
}

static const struct file_operations def_chr_fops = {};
static const struct file_operations def_blk_fops = {};
static const struct file_operations pipefifo_fops = {};
static const struct file_operations bad_sock_fops = {};

void init_special_inode(struct inode *inode, umode_t mode, dev_t rdev)
{
	inode->i_mode = mode;
	if (S_ISCHR(mode)) {
		inode->i_fop = &def_chr_fops;
		inode->i_rdev = rdev;
	} else if (S_ISBLK(mode)) {
		inode->i_fop = &def_blk_fops;
		inode->i_rdev = rdev;
	} else if (S_ISFIFO(mode)) {
		inode->i_fop = &pipefifo_fops;
	} else if (S_ISSOCK(mode)) {
		inode->i_fop = &bad_sock_fops;
	} else {
		pr_debug("init_special_inode: bogus i_mode (%o) for inode %s:%lu\n", mode, inode->i_sb->s_id,
			 inode->i_ino);
	}
}

void inode_nohighmem(struct inode *inode)
{
	inode->i_mapping->gfp_mask = GFP_USER_MAPPING;
}

int inode_needs_sync(struct inode *inode)
{
	if ((inode->i_sb->s_flags & SB_SYNCHRONOUS) || (inode->i_flags & S_SYNC))
		return 1;
	if (S_ISDIR(inode->i_mode) && ((inode->i_sb->s_flags & SB_DIRSYNC) || (inode->i_flags & S_DIRSYNC)))
		return 1;
	return 0;
}

/* Lookups through lsm blobs: the inode and superblock slots. */
void **lsm_blob_slot(struct inode *inode)
{
	return &inode->i_security;
}

void **lsm_blob_slot(struct super_block *sb)
{
	return &sb->s_security;
}

bool inode_is_private(const struct inode *inode)
{
	return inode->i_flags & S_PRIVATE;
}

/* Times. */

struct timespec64 timestamp_truncate(struct timespec64 t, struct inode *inode)
{
	struct super_block *sb = inode->i_sb;
	unsigned int gran = sb->s_time_gran;

	if (t.tv_sec < sb->s_time_min)
		t.tv_sec = sb->s_time_min;
	if (t.tv_sec > sb->s_time_max)
		t.tv_sec = sb->s_time_max;
	if (unlikely(t.tv_sec == sb->s_time_max || t.tv_sec == sb->s_time_min))
		t.tv_nsec = 0;

	if (gran == 1) {
		/* nothing */
	} else if (gran == 1000000000) {
		t.tv_nsec = 0;
	} else if (gran > 1 && gran < 1000000000) {
		t.tv_nsec -= t.tv_nsec % gran;
	} else {
		WARN(1, "invalid file time granularity: %u", gran);
	}
	return t;
}

struct timespec64 current_time(struct inode *inode)
{
	struct timespec64 now;

	ktime_get_coarse_real_ts64(&now);
	if (unlikely(!inode->i_sb)) {
		WARN(1, "current_time() called with uninitialized super_block in the inode");
		return now;
	}
	return timestamp_truncate(now, inode);
}

struct timespec64 inode_set_ctime_current(struct inode *inode)
{
	inode->i_ctime = current_time(inode);
	return inode->i_ctime;
}

/* Boot. */

static int __init set_ihash_entries(char *str)
{
	if (!str)
		return 0;
	ihash_entries = simple_strtoul(str, &str, 0);
	return 1;
}
__setup("ihash_entries=", set_ihash_entries);

void inode_init_early(void)
{
}

void inode_init(void)
{
	inode_cachep = kmem_cache_create("inode_cache", sizeof(struct inode), 0,
					 SLAB_RECLAIM_ACCOUNT | SLAB_PANIC | SLAB_MEMCG_CHARGE, init_once);
	inode_hashtable = (struct hlist_head *)vfs_hash_alloc("Inode-cache", sizeof(struct hlist_head),
							      ihash_entries, 14, &i_hash_shift, &i_hash_mask);
	if (!inode_hashtable)
		panic("Failed to allocate the inode hash table\n");
}
