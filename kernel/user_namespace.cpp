/*
 * User namespaces: creation in the creator's credentials, the deferred
 * free, the rules for writing the ID maps once, the setgroups switch and
 * setns into a user namespace. Map installation and the setgroups flag
 * are serialised by userns_state_mutex; translation takes no lock.
 */
#include <vatok/bug.h>
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/mutex.h>
#include <vatok/panic.h>
#include <vatok/sched/task.h>
#include <vatok/security.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>
#include <vatok/workqueue.h>

/* The keyring state the key service keeps per namespace. */
void key_free_user_ns(struct user_namespace *ns);
/* Whether the caller's root directory is not the root of its mount namespace. */
bool current_chrooted(void);
/* The running task's soft limit of a resource. */
unsigned long task_rlimit(const struct task_struct *task, unsigned int limit);

#define RLIMIT_NPROC 6
#define RLIMIT_MEMLOCK 8
#define RLIMIT_SIGPENDING 11
#define RLIMIT_MSGQUEUE 12

static struct kmem_cache *user_ns_cachep __ro_after_init;
static DEFINE_MUTEX(userns_state_mutex);

static struct ns_common *userns_get(struct task_struct *task);
static void userns_put(struct ns_common *ns);
static struct user_namespace *userns_owner(struct ns_common *ns);

const struct proc_ns_operations userns_operations = {
	.name = "user",
	.type = 0x10000000, /* CF_NEWUSER */
	.get = userns_get,
	.put = userns_put,
	.install = userns_install,
	.owner = userns_owner,
	.get_parent = ns_get_owner,
};

struct user_namespace init_user_ns = {
	.uid_map = { .nr_extents = 1, .extent = { { .first = 0, .lower_first = 0, .count = 4294967295U } } },
	.gid_map = { .nr_extents = 1, .extent = { { .first = 0, .lower_first = 0, .count = 4294967295U } } },
	.projid_map = { .nr_extents = 1, .extent = { { .first = 0, .lower_first = 0, .count = 4294967295U } } },
	.parent = nullptr,
	.level = 0,
	.owner = GLOBAL_ROOT_UID,
	.group = GLOBAL_ROOT_GID,
	.ns = { .stashed = nullptr, .ops = &userns_operations, .inum = PROC_USER_INIT_INO, .count = REFCOUNT_INIT(3) },
	.flags = USERNS_INIT_FLAGS,
	.keyring_name_list = LIST_HEAD_INIT(init_user_ns.keyring_name_list),
	.keyring_sem = __RWSEM_INITIALIZER(init_user_ns.keyring_sem),
};

void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns)
{
	/* The creator of a namespace holds every capability inside it. */
	cred->securebits = 0;
	cred->cap_inheritable = CAP_EMPTY_SET;
	cred->cap_permitted = CAP_FULL_SET;
	cred->cap_effective = CAP_FULL_SET;
	cred->cap_ambient = CAP_EMPTY_SET;
	cred->cap_bset = CAP_FULL_SET;
	key_put(cred->request_key_auth);
	cred->request_key_auth = nullptr;
	cred->user_ns = user_ns;
}

static unsigned long enforced_nproc_rlimit(void)
{
	unsigned long limit = ~0UL;

	/* Root in the initial namespace is not limited inside its own namespaces. */
	if (!uid_eq(current_uid(), GLOBAL_ROOT_UID) || current_user_ns() != &init_user_ns)
		limit = task_rlimit(get_current(), RLIMIT_NPROC);
	return limit;
}

static long rlimit_as_long(unsigned long v)
{
	return v > (unsigned long)LONG_MAX ? LONG_MAX : (long)v;
}

static void free_user_ns(struct work_struct *work);

int create_user_ns(struct cred *new_)
{
	struct user_namespace *ns, *parent_ns = new_->user_ns;
	kuid_t owner = new_->euid;
	kgid_t group = new_->egid;
	struct ucounts *ucounts;
	int ret, i;

	ret = -ENOSPC;
	if (parent_ns->level > USERNS_MAX_PARENT_LEVEL)
		goto fail;
	ucounts = inc_ucount(parent_ns, owner, UCOUNT_USER_NAMESPACES);
	if (!ucounts)
		goto fail;

	ret = -EPERM;
	if (current_chrooted())
		goto fail_dec;
	/* The creator's own IDs must be visible where the namespace is created. */
	if (!kuid_has_mapping(parent_ns, owner) || !kgid_has_mapping(parent_ns, group))
		goto fail_dec;
	ret = security_create_user_ns(new_);
	if (ret < 0)
		goto fail_dec;

	ret = -ENOMEM;
	ns = (struct user_namespace *)kmem_cache_zalloc(user_ns_cachep, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	ns->parent_could_setfcap = cap_raised(new_->cap_effective, CAP_SETFCAP);
	ret = proc_alloc_inum(&ns->ns.inum);
	if (ret)
		goto fail_free;
	ns->ns.ops = &userns_operations;
	refcount_set(&ns->ns.count, 1);
	ns->parent = parent_ns;
	ns->level = parent_ns->level + 1;
	ns->owner = owner;
	ns->group = group;
	INIT_WORK(&ns->work, free_user_ns);
	for (i = 0; i < UCOUNT_COUNTS; i++)
		ns->ucount_max[i] = INT_MAX;
	ns->rlimit_max[UCOUNT_RLIMIT_NPROC] = rlimit_as_long(enforced_nproc_rlimit());
	ns->rlimit_max[UCOUNT_RLIMIT_MSGQUEUE] = rlimit_as_long(task_rlimit(get_current(), RLIMIT_MSGQUEUE));
	ns->rlimit_max[UCOUNT_RLIMIT_SIGPENDING] = rlimit_as_long(task_rlimit(get_current(), RLIMIT_SIGPENDING));
	ns->rlimit_max[UCOUNT_RLIMIT_MEMLOCK] = rlimit_as_long(task_rlimit(get_current(), RLIMIT_MEMLOCK));
	ns->ucounts = ucounts;

	INIT_LIST_HEAD(&ns->keyring_name_list);
	init_rwsem(&ns->keyring_sem);
	{
		mutex_guard g(&userns_state_mutex);

		ns->flags = parent_ns->flags;
	}
	ret = -ENOMEM;
	if (!setup_userns_sysctls(ns))
		goto fail_keyring;

	/* The credentials' reference to the parent becomes the child's parent link. */
	set_cred_user_ns(new_, ns);
	return 0;

fail_keyring:
	proc_free_inum(ns->ns.inum);
fail_free:
	kmem_cache_free(user_ns_cachep, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
fail:
	return ret;
}

int unshare_userns(unsigned long unshare_flags, struct cred **new_cred)
{
	struct cred *cred;
	int err;

	if (!(unshare_flags & 0x10000000)) /* CF_NEWUSER */
		return 0;
	cred = prepare_creds();
	if (!cred)
		return -ENOMEM;
	err = create_user_ns(cred);
	if (err)
		put_cred(cred);
	else
		*new_cred = cred;
	return err;
}

/* Frees the namespace and every ancestor whose last reference it held; may sleep. */
static void free_user_ns(struct work_struct *work)
{
	struct user_namespace *parent, *ns = container_of(work, struct user_namespace, work);

	do {
		struct ucounts *ucounts = ns->ucounts;

		parent = ns->parent;
		free_id_map(&ns->gid_map);
		free_id_map(&ns->uid_map);
		free_id_map(&ns->projid_map);
		retire_userns_sysctls(ns);
		key_free_user_ns(ns);
		proc_free_inum(ns->ns.inum);
		kmem_cache_free(user_ns_cachep, ns);
		dec_ucount(ucounts, UCOUNT_USER_NAMESPACES);
		ns = parent;
	} while (ns != &init_user_ns && refcount_dec_and_test(&parent->ns.count));
}

void __put_user_ns(struct user_namespace *ns)
{
	queue_work(system_unbound_wq, &ns->work);
}

bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child)
{
	const struct user_namespace *ns;

	for (ns = child; ns->level > ancestor->level; ns = ns->parent)
		;
	return ns == ancestor;
}

bool current_in_userns(const struct user_namespace *target_ns)
{
	return in_userns(target_ns, current_user_ns());
}

bool userns_may_setgroups(const struct user_namespace *ns)
{
	bool allowed;

	mutex_guard g(&userns_state_mutex);
	/* Group IDs are not mapped yet: nobody may set groups, not even the creator. */
	allowed = ns->gid_map.nr_extents != 0;
	allowed = allowed && (ns->flags & USERNS_SETGROUPS_ALLOWED);
	return allowed;
}

/* file_ns_capable on the credentials a file was opened with. */
static bool opener_capable(const struct cred *opener, struct user_namespace *ns, int cap)
{
	return security_capable(opener, ns, cap, CAP_OPT_NONE) == 0;
}

static bool verify_root_map(const struct cred *opener, struct user_namespace *map_ns,
			    struct uid_gid_map *new_map)
{
	int idx;
	const struct uid_gid_extent *extent0 = nullptr;

	for (idx = 0; idx < (int)new_map->nr_extents; idx++) {
		const struct uid_gid_extent *e = new_map->nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ?
							 &new_map->extent[idx] : &new_map->forward[idx];

		if (e->lower_first == 0) {
			extent0 = e;
			break;
		}
	}
	if (!extent0)
		return true;
	/* Mapping the parent's root: only for a creator that could set file capabilities. */
	if (map_ns == opener->user_ns) {
		if (!map_ns->parent_could_setfcap)
			return false;
	} else {
		if (!opener_capable(opener, map_ns->parent, CAP_SETFCAP))
			return false;
	}
	return true;
}

static bool new_idmap_permitted(const struct cred *opener, struct user_namespace *ns, int cap_setid,
				struct uid_gid_map *new_map)
{
	const struct cred *cred = opener;

	if (cap_setid == CAP_SETUID && !verify_root_map(opener, ns, new_map))
		return false;

	/* An unprivileged creator may map exactly its own effective ID. */
	if (new_map->nr_extents == 1 && new_map->extent[0].count == 1 && uid_eq(ns->owner, cred->euid)) {
		u32 id = new_map->extent[0].lower_first;

		if (cap_setid == CAP_SETUID) {
			kuid_t uid = make_kuid(ns->parent, id);

			if (uid_eq(uid, cred->euid))
				return true;
		} else if (cap_setid == CAP_SETGID) {
			kgid_t gid = make_kgid(ns->parent, id);

			if (!(ns->flags & USERNS_SETGROUPS_ALLOWED) && gid_eq(gid, cred->egid))
				return true;
		}
	}

	if (cap_setid < 0)
		return true;

	/* Otherwise the writer and the opener must both hold the capability in the parent. */
	if (ns_capable(ns->parent, cap_setid) && opener_capable(opener, ns->parent, cap_setid))
		return true;
	return false;
}

ssize_t map_write_kernel(struct user_namespace *ns, const struct cred *opener, const char *buf, size_t count,
			 loff_t *ppos, int cap_setid, struct uid_gid_map *map, struct uid_gid_map *parent_map)
{
	struct uid_gid_map new_map;
	char *kbuf;
	ssize_t ret;

	if ((*ppos != 0) || (count >= PAGE_SIZE))
		return -EINVAL;
	kbuf = (char *)kmalloc(count + 1, GFP_KERNEL);
	if (!kbuf)
		return -ENOMEM;
	memcpy(kbuf, buf, count);
	kbuf[count] = '\0';

	mutex_guard g(&userns_state_mutex);

	memset(&new_map, 0, sizeof(new_map));
	ret = -EPERM;
	/* Each map is written once. */
	if (map->nr_extents != 0)
		goto out;
	if (cap_setid >= 0 && !opener_capable(opener, ns, CAP_SYS_ADMIN))
		goto out;

	ret = parse_id_map(kbuf, &new_map);
	if (ret < 0)
		goto out;

	ret = -EPERM;
	if (!new_idmap_permitted(opener, ns, cap_setid, &new_map))
		goto out_free;

	for (unsigned idx = 0; idx < new_map.nr_extents; idx++) {
		struct uid_gid_extent *e = new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS ?
						   &new_map.extent[idx] : &new_map.forward[idx];
		u32 lower_first = map_id_range_down(parent_map, e->lower_first, e->count);

		/* The whole range must be visible in the parent. */
		if (lower_first == (u32)-1)
			goto out_free;
		e->lower_first = lower_first;
	}

	ret = sort_idmaps(&new_map);
	if (ret < 0)
		goto out_free;

	if (new_map.nr_extents <= UID_GID_MAP_MAX_BASE_EXTENTS) {
		memcpy(map->extent, new_map.extent, new_map.nr_extents * sizeof(new_map.extent[0]));
	} else {
		map->forward = new_map.forward;
		map->reverse = new_map.reverse;
	}
	/* Readers see the count only after the extents. */
	smp_store_release(&map->nr_extents, new_map.nr_extents);
	*ppos = (loff_t)count;
	ret = (ssize_t)count;
	goto out;

out_free:
	free_id_map(&new_map);
out:
	kfree(kbuf);
	return ret;
}

/* Common front of the three handlers: the target and the opener's place. */
static ssize_t map_write_user(struct user_namespace *ns, const struct cred *opener, const char __user *buf,
			      size_t size, loff_t *ppos, int cap_setid, struct uid_gid_map *map,
			      struct uid_gid_map *parent_map)
{
	char *kbuf;
	ssize_t ret;

	if (!ns->parent)
		return -EPERM;
	if (opener->user_ns != ns && opener->user_ns != ns->parent)
		return -EPERM;
	if ((*ppos != 0) || (size >= PAGE_SIZE))
		return -EINVAL;
	kbuf = (char *)memdup_user_nul(buf, size);
	if (IS_ERR(kbuf))
		return PTR_ERR(kbuf);
	ret = map_write_kernel(ns, opener, kbuf, size, ppos, cap_setid, map, parent_map);
	kfree(kbuf);
	return ret;
}

ssize_t proc_uid_map_write(struct user_namespace *ns, const struct cred *opener, const char __user *buf,
			   size_t size, loff_t *ppos)
{
	if (!ns->parent)
		return -EPERM;
	return map_write_user(ns, opener, buf, size, ppos, CAP_SETUID, &ns->uid_map, &ns->parent->uid_map);
}

ssize_t proc_gid_map_write(struct user_namespace *ns, const struct cred *opener, const char __user *buf,
			   size_t size, loff_t *ppos)
{
	if (!ns->parent)
		return -EPERM;
	return map_write_user(ns, opener, buf, size, ppos, CAP_SETGID, &ns->gid_map, &ns->parent->gid_map);
}

ssize_t proc_projid_map_write(struct user_namespace *ns, const struct cred *opener, const char __user *buf,
			      size_t size, loff_t *ppos)
{
	if (!ns->parent)
		return -EPERM;
	return map_write_user(ns, opener, buf, size, ppos, -1, &ns->projid_map, &ns->parent->projid_map);
}

bool idmap_show_line(struct user_namespace *ns, struct user_namespace *reader, int which, loff_t pos, char *line,
		     size_t size)
{
	struct uid_gid_map *map = which == 0 ? &ns->uid_map : which == 1 ? &ns->gid_map : &ns->projid_map;
	unsigned extents = smp_load_acquire(&map->nr_extents);
	struct uid_gid_extent *e;
	struct user_namespace *lower_ns;
	u32 lower;

	if (pos < 0 || (u64)pos >= extents)
		return false;
	e = extents <= UID_GID_MAP_MAX_BASE_EXTENTS ? &map->extent[pos] : &map->forward[pos];
	/* A reader inside the namespace sees the lower IDs as its parent does. */
	lower_ns = reader;
	if (lower_ns == ns && lower_ns->parent)
		lower_ns = lower_ns->parent;
	if (which == 0)
		lower = from_kuid(lower_ns, KUIDT_INIT(e->lower_first));
	else if (which == 1)
		lower = from_kgid(lower_ns, KGIDT_INIT(e->lower_first));
	else
		lower = from_kprojid(lower_ns, (kprojid_t){ e->lower_first });
	snprintf(line, size, "%10u %10u %10u\n", e->first, lower, e->count);
	return true;
}

const char *proc_setgroups_show(struct user_namespace *ns)
{
	unsigned long userns_flags = READ_ONCE(ns->flags);

	return (userns_flags & USERNS_SETGROUPS_ALLOWED) ? "allow\n" : "deny\n";
}

ssize_t proc_setgroups_write(struct user_namespace *ns, const char *kbuf, size_t count, loff_t *ppos)
{
	char buf[8];
	const char *pos;
	bool setgroups_allowed;

	if ((*ppos != 0) || (count >= sizeof(buf)))
		return -EINVAL;
	memcpy(buf, kbuf, count);
	buf[count] = '\0';
	pos = buf;

	if (strncmp(pos, "allow", 5) == 0) {
		pos += 5;
		setgroups_allowed = true;
	} else if (strncmp(pos, "deny", 4) == 0) {
		pos += 4;
		setgroups_allowed = false;
	} else {
		return -EINVAL;
	}
	while (*pos == ' ' || *pos == '\n' || *pos == '\t')
		pos++;
	if (*pos != '\0')
		return -EINVAL;

	mutex_guard g(&userns_state_mutex);
	if (setgroups_allowed) {
		/* Once denied, setgroups stays denied: "allow" only confirms. */
		if (!(ns->flags & USERNS_SETGROUPS_ALLOWED))
			return -EPERM;
	} else {
		/* A written gid map may already have relied on setgroups being allowed. */
		if (ns->gid_map.nr_extents != 0)
			return -EPERM;
		ns->flags &= ~USERNS_SETGROUPS_ALLOWED;
	}
	*ppos = (loff_t)count;
	return (ssize_t)count;
}

static inline struct user_namespace *to_user_ns(struct ns_common *ns)
{
	return container_of(ns, struct user_namespace, ns);
}

static struct ns_common *userns_get(struct task_struct *task)
{
	struct user_namespace *user_ns;

	rcu_read_lock();
	user_ns = get_user_ns(__task_cred(task)->user_ns);
	rcu_read_unlock();
	return user_ns ? &user_ns->ns : nullptr;
}

static void userns_put(struct ns_common *ns)
{
	put_user_ns(to_user_ns(ns));
}

/* Whether the caller shares its file-system context or has other threads. */
bool current_shares_fs_or_threads(void);

int userns_install(struct nsset *nsset, struct ns_common *ns)
{
	struct user_namespace *user_ns = to_user_ns(ns);
	struct cred *cred;

	if (user_ns == current_user_ns())
		return -EINVAL;
	if (current_shares_fs_or_threads())
		return -EINVAL;
	if (!ns_capable(user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	cred = nsset->cred;
	if (!cred)
		return -EINVAL;
	put_user_ns(cred->user_ns);
	set_cred_user_ns(cred, get_user_ns(user_ns));
	if (set_cred_ucounts(cred) < 0)
		return -EINVAL;
	return 0;
}

struct ns_common *ns_get_owner(struct ns_common *ns)
{
	struct user_namespace *my_user_ns = current_user_ns();
	struct user_namespace *owner, *p;

	owner = p = ns->ops->owner(ns);
	for (;;) {
		if (!p)
			return (struct ns_common *)ERR_PTR(-EPERM);
		if (p == my_user_ns)
			break;
		p = p->parent;
	}
	return &get_user_ns(owner)->ns;
}

static struct user_namespace *userns_owner(struct ns_common *ns)
{
	return to_user_ns(ns)->parent;
}

static int __init user_namespaces_init(void)
{
	user_ns_cachep = kmem_cache_create("user_namespace", sizeof(struct user_namespace), 8, SLAB_PANIC, nullptr);
	if (!user_ns_cachep)
		panic("cannot create the user_namespace cache\n");
	return 0;
}
subsys_initcall(user_namespaces_init);
