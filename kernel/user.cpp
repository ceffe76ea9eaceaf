/*
 * The per-user records: one per kernel user ID, found through a small
 * hash table under uidhash_lock, holding resources that other subsystems
 * charge to a user (event-poll watches, pipe buffers, locked pages).
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/panic.h>
#include <vatok/sched/user.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>

#define UIDHASH_BITS 7
#define UIDHASH_SZ (1 << UIDHASH_BITS)
#define UIDHASH_MASK (UIDHASH_SZ - 1)
#define __uidhashfn(uid) (((uid >> UIDHASH_BITS) + uid) & UIDHASH_MASK)
#define uidhashentry(uid) (uidhash_table + __uidhashfn((__kuid_val(uid))))

static struct kmem_cache *uid_cachep;
static struct hlist_head uidhash_table[UIDHASH_SZ];
static DEFINE_SPINLOCK(uidhash_lock);

struct user_struct root_user = {
	.__count = REFCOUNT_INIT(1),
	.uid = GLOBAL_ROOT_UID,
	.ratelimit = RATELIMIT_STATE_INIT(root_user.ratelimit, 0, 0),
};

static void uid_hash_insert(struct user_struct *up, struct hlist_head *hashent)
{
	hlist_add_head(&up->uidhash_node, hashent);
}

static struct user_struct *uid_hash_find(kuid_t uid, struct hlist_head *hashent)
{
	struct user_struct *user;

	hlist_for_each_entry(user, hashent, uidhash_node) {
		if (uid_eq(user->uid, uid)) {
			refcount_inc(&user->__count);
			return user;
		}
	}
	return nullptr;
}

static bool user_epoll_alloc(struct user_struct *up)
{
	return percpu_counter_init(&up->epoll_watches, 0, GFP_KERNEL) == 0;
}

static void user_epoll_free(struct user_struct *up)
{
	percpu_counter_destroy(&up->epoll_watches);
}

/* Called with uidhash_lock held and interrupts saved: unlinks and frees up. */
static void free_user(struct user_struct *up, unsigned long flags)
{
	hlist_del_init(&up->uidhash_node);
	spin_unlock_irqrestore(&uidhash_lock, flags);
	user_epoll_free(up);
	kmem_cache_free(uid_cachep, up);
}

struct user_struct *find_user(kuid_t uid)
{
	spin_guard_irqsave g(&uidhash_lock);

	return uid_hash_find(uid, uidhashentry(uid));
}

void free_uid(struct user_struct *up)
{
	unsigned long flags;

	if (!up)
		return;
	if (refcount_dec_and_lock_irqsave(&up->__count, &uidhash_lock, &flags))
		free_user(up, flags);
}

struct user_struct *alloc_uid(kuid_t uid)
{
	struct hlist_head *hashent = uidhashentry(uid);
	struct user_struct *up, *new_;

	{
		spin_guard_irqsave g(&uidhash_lock);

		up = uid_hash_find(uid, hashent);
	}
	if (up)
		return up;

	new_ = (struct user_struct *)kmem_cache_zalloc(uid_cachep, GFP_KERNEL);
	if (!new_)
		return nullptr;
	new_->uid = uid;
	refcount_set(&new_->__count, 1);
	if (!user_epoll_alloc(new_)) {
		kmem_cache_free(uid_cachep, new_);
		return nullptr;
	}
	ratelimit_state_init(&new_->ratelimit, 250, 100);
	ratelimit_set_flags(&new_->ratelimit, RATELIMIT_MSG_ON_RELEASE);

	/* Another task may have inserted the same user meanwhile: keep its record. */
	spin_guard_irqsave g(&uidhash_lock);
	up = uid_hash_find(uid, hashent);
	if (up) {
		g.unlock();
		user_epoll_free(new_);
		kmem_cache_free(uid_cachep, new_);
	} else {
		uid_hash_insert(new_, hashent);
		up = new_;
	}
	return up;
}

static int __init uid_cache_init(void)
{
	uid_cachep = kmem_cache_create("uid_cache", sizeof(struct user_struct), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC,
				       nullptr);
	if (!uid_cachep)
		panic("cannot create the uid_cache cache\n");
	if (!user_epoll_alloc(&root_user))
		panic("root_user epoll percpu counter alloc failed\n");
	spin_guard_irqsave g(&uidhash_lock);
	uid_hash_insert(&root_user, uidhashentry(GLOBAL_ROOT_UID));
	return 0;
}
core_initcall(uid_cache_init);
