/*
 * Per-(user namespace, user) counts: one record per pair, found through a
 * hash table, each count charged at every level up the chain of
 * namespaces (the creator's record in the parent, and so on) against
 * that level's limit. Counts are atomic and lock-free; the table and the
 * removal of a record's last reference are guarded by ucounts_lock.
 */
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/sysctl.h>
#include <vatok/user_namespace.h>

#include <asm/page_types.h>

#define UCOUNTS_HASHTABLE_BITS 10
static struct hlist_head ucounts_hashtable[1 << UCOUNTS_HASHTABLE_BITS];
static DEFINE_SPINLOCK(ucounts_lock);

struct ucounts init_ucounts = {
	.ns = &init_user_ns,
	.uid = GLOBAL_ROOT_UID,
	.count = ATOMIC_INIT(1),
};

static inline unsigned long ucounts_hashfn(struct user_namespace *ns, kuid_t uid)
{
	u64 v = (u64)(unsigned long)ns + __kuid_val(uid);

	return (unsigned long)((v * 0x61C8864680B583EBULL) >> (64 - UCOUNTS_HASHTABLE_BITS));
}

static struct hlist_head *ucounts_hashentry(struct user_namespace *ns, kuid_t uid)
{
	return ucounts_hashtable + ucounts_hashfn(ns, uid);
}

static struct ucounts *find_ucounts(struct user_namespace *ns, kuid_t uid, struct hlist_head *hashent)
{
	struct ucounts *ucounts;

	hlist_for_each_entry(ucounts, hashent, node) {
		if (uid_eq(ucounts->uid, uid) && (ucounts->ns == ns))
			return ucounts;
	}
	return nullptr;
}

static void hlist_add_ucounts(struct ucounts *ucounts)
{
	struct hlist_head *hashent = ucounts_hashentry(ucounts->ns, ucounts->uid);
	spin_guard_irqsave g(&ucounts_lock);

	hlist_add_head(&ucounts->node, hashent);
}

/* Takes a reference unless the count would turn negative: false then. */
static inline bool get_ucounts_or_wrap(struct ucounts *ucounts)
{
	return !atomic_add_negative(1, &ucounts->count);
}

struct ucounts *get_ucounts(struct ucounts *ucounts)
{
	if (!get_ucounts_or_wrap(ucounts)) {
		put_ucounts(ucounts);
		ucounts = nullptr;
	}
	return ucounts;
}

struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid)
{
	struct hlist_head *hashent = ucounts_hashentry(ns, uid);
	struct ucounts *ucounts, *new_;
	bool wrapped;

	spin_lock_irq(&ucounts_lock);
	ucounts = find_ucounts(ns, uid, hashent);
	if (!ucounts) {
		spin_unlock_irq(&ucounts_lock);

		new_ = (struct ucounts *)kzalloc(sizeof(*new_), GFP_KERNEL);
		if (!new_)
			return nullptr;
		new_->ns = ns;
		new_->uid = uid;
		atomic_set(&new_->count, 1);

		spin_lock_irq(&ucounts_lock);
		ucounts = find_ucounts(ns, uid, hashent);
		if (ucounts) {
			kfree(new_);
		} else {
			hlist_add_head(&new_->node, hashent);
			get_user_ns(new_->ns);
			spin_unlock_irq(&ucounts_lock);
			return new_;
		}
	}
	wrapped = !get_ucounts_or_wrap(ucounts);
	spin_unlock_irq(&ucounts_lock);
	if (wrapped) {
		put_ucounts(ucounts);
		return nullptr;
	}
	return ucounts;
}

void put_ucounts(struct ucounts *ucounts)
{
	unsigned long flags;

	if (atomic_dec_and_lock_irqsave(&ucounts->count, &ucounts_lock, flags)) {
		hlist_del_init(&ucounts->node);
		spin_unlock_irqrestore(&ucounts_lock, flags);
		put_user_ns(ucounts->ns);
		kfree(ucounts);
	}
}

/* Adds 1 to *v unless it would pass max: false then. */
static inline bool atomic_long_inc_below(atomic_long_t *v, int u)
{
	s64 c = atomic_long_read(v);

	for (;;) {
		if (unlikely(c >= u))
			return false;
		if (atomic_long_try_cmpxchg(v, &c, c + 1))
			return true;
	}
}

struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type)
{
	struct ucounts *ucounts, *iter, *bad;
	struct user_namespace *tns;

	ucounts = alloc_ucounts(ns, uid);
	if (!ucounts)
		return nullptr;
	for (iter = ucounts; iter; iter = tns->ucounts) {
		int max;

		tns = iter->ns;
		/* The limit is compared as a signed 32-bit value. */
		max = (int)READ_ONCE(tns->ucount_max[type]);
		if (!atomic_long_inc_below(&iter->ucount[type], max))
			goto fail;
	}
	return ucounts;
fail:
	bad = iter;
	for (iter = ucounts; iter != bad; iter = iter->ns->ucounts)
		atomic_long_dec(&iter->ucount[type]);
	put_ucounts(ucounts);
	return nullptr;
}

/* Subtracts 1 unless the count is already 0 or below: the old value minus 1. */
static long atomic_long_dec_if_positive(atomic_long_t *v)
{
	s64 c = atomic_long_read(v);

	do {
		if (unlikely(c <= 0))
			return c - 1;
	} while (!atomic_long_try_cmpxchg(v, &c, c - 1));
	return c - 1;
}

void dec_ucount(struct ucounts *ucounts, enum ucount_type type)
{
	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_dec_if_positive(&iter->ucount[type]);

		WARN_ON_ONCE(dec < 0);
	}
	put_ucounts(ucounts);
}

long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long ret = 0;
	long max = LONG_MAX;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_ = atomic_long_add_return(v, &iter->rlimit[type]);

		if (new_ < 0 || new_ > max)
			ret = LONG_MAX;
		else if (iter == ucounts)
			ret = new_;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return ret;
}

bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v)
{
	long new_ = -1;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long dec = atomic_long_sub_return(v, &iter->rlimit[type]);

		WARN_ON_ONCE(dec < 0);
		if (iter == ucounts)
			new_ = dec;
	}
	return (new_ == 0);
}

static void do_dec_rlimit_put_ucounts(struct ucounts *ucounts, struct ucounts *last, enum rlimit_type type)
{
	struct ucounts *iter, *next;

	for (iter = ucounts; iter != last; iter = next) {
		long dec = atomic_long_sub_return(1, &iter->rlimit[type]);

		WARN_ON_ONCE(dec < 0);
		next = iter->ns->ucounts;
		if (dec == 0)
			put_ucounts(iter);
	}
}

void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	do_dec_rlimit_put_ucounts(ucounts, nullptr, type);
}

long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type)
{
	/* The record's own level is compared with no maximum. */
	long max = LONG_MAX;
	long dec, ret = 0;
	struct ucounts *iter;

	for (iter = ucounts; iter; iter = iter->ns->ucounts) {
		long new_ = atomic_long_add_return(1, &iter->rlimit[type]);

		/* The failing level's own charge is undone too, not only the ones below. */
		if (new_ < 0 || new_ > max)
			goto dec_unwind;
		if (iter == ucounts)
			ret = new_;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
		/* The first charge at a level holds that level's record. */
		if (new_ != 1)
			continue;
		if (!get_ucounts_or_wrap(iter)) {
			atomic_dec(&iter->count);
			goto dec_unwind;
		}
	}
	return ret;
dec_unwind:
	dec = atomic_long_sub_return(1, &iter->rlimit[type]);
	WARN_ON_ONCE(dec < 0);
	do_dec_rlimit_put_ucounts(ucounts, iter, type);
	return 0;
}

bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit)
{
	long max = rlimit > LONG_MAX ? LONG_MAX : (long)rlimit;

	for (struct ucounts *iter = ucounts; iter; iter = iter->ns->ucounts) {
		long val = get_rlimit_value(iter, type);

		if (val < 0 || val > max)
			return true;
		max = READ_ONCE(iter->ns->rlimit_max[type]);
	}
	return false;
}

/* The user/ directory: one entry per counted kind, each a namespace's ucount_max entry. */
static long ue_zero = 0;
static long ue_int_max = INT_MAX;

#define UCOUNT_ENTRY(name)                                                                         \
	{                                                                                          \
		.procname = name, .maxlen = sizeof(long), .mode = 0644,                            \
		.proc_handler = proc_doulongvec_minmax, .extra1 = &ue_zero, .extra2 = &ue_int_max, \
	}

static const struct ctl_table user_table[] = {
	UCOUNT_ENTRY("max_user_namespaces"),
	UCOUNT_ENTRY("max_pid_namespaces"),
	UCOUNT_ENTRY("max_uts_namespaces"),
	UCOUNT_ENTRY("max_ipc_namespaces"),
	UCOUNT_ENTRY("max_net_namespaces"),
	UCOUNT_ENTRY("max_mnt_namespaces"),
	UCOUNT_ENTRY("max_cgroup_namespaces"),
	UCOUNT_ENTRY("max_time_namespaces"),
	UCOUNT_ENTRY("max_inotify_instances"),
	UCOUNT_ENTRY("max_inotify_watches"),
	UCOUNT_ENTRY("max_fanotify_groups"),
	UCOUNT_ENTRY("max_fanotify_marks"),
	{}
};

static_assert(ARRAY_SIZE(user_table) == UCOUNT_COUNTS + 1, "one entry per counted kind");

/* A set is seen only from the namespace that owns it. */
int user_set_is_seen(struct ctl_table_set *set)
{
	return current_user_ns() == set->owner;
}

/*
 * Holders of sys_resource in the owning namespace get the owner bits for
 * everybody (0644 becomes 0666); others get read access at most.
 */
int user_table_permissions(struct ctl_table_set *set, struct ctl_table *table)
{
	int mode;

	if (ns_capable(set->owner, CAP_SYS_RESOURCE)) {
		mode = (table->mode & 0700) >> 6;
		return (mode << 6) | (mode << 3) | mode;
	}
	return table->mode & 0444 & 07;
}

bool setup_userns_sysctls(struct user_namespace *ns)
{
	struct ctl_table *tbl;

	ns->set.is_seen = user_set_is_seen;
	ns->set.owner = ns;
	tbl = (struct ctl_table *)kmemdup(user_table, sizeof(user_table), GFP_KERNEL);
	if (!tbl) {
		ns->set.table = nullptr;
		return false;
	}
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		tbl[i].data = &ns->ucount_max[i];
	/* The sysctl core registers the set under "user" once the proc file system exists. */
	ns->set.table = tbl;
	return true;
}

void retire_userns_sysctls(struct user_namespace *ns)
{
	kfree(ns->set.table);
	ns->set.table = nullptr;
}

extern atomic_long_t _totalram_pages;

/*
 * The initial namespace's limits: half the system's thread limit for the
 * counted objects (one thread per eighth of memory in kernel stacks,
 * between 20 and 2^30 - 1), no limit for the resource counts.
 */
static void __init set_init_user_ns_limits(void)
{
	u64 threads = (u64)atomic_long_read(&_totalram_pages) * PAGE_SIZE / (8 * 16384);

	threads = clamp_t(u64, threads, 20, 0x3fffffff);
	for (int i = 0; i < UCOUNT_COUNTS; i++)
		init_user_ns.ucount_max[i] = (long)(threads / 2);
	for (int i = 0; i < UCOUNT_RLIMIT_COUNTS; i++)
		init_user_ns.rlimit_max[i] = LONG_MAX;
}

static int __init user_namespace_sysctl_init(void)
{
	set_init_user_ns_limits();
	if (!setup_userns_sysctls(&init_user_ns))
		panic("failed to register the user/ sysctls of the initial user namespace\n");
	hlist_add_ucounts(&init_ucounts);
	inc_rlimit_ucounts(&init_ucounts, UCOUNT_RLIMIT_NPROC, 1);
	return 0;
}
subsys_initcall(user_namespace_sysctl_init);
