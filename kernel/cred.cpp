/*
 * Credential records: copy, edit, commit or abort; borrow with override
 * and revert; give new tasks theirs and take them from dead ones. A
 * published record never changes. The consistency checks stay on: every
 * record carries a marker and a count of the task pointers that refer to
 * it, and a violation stops the kernel with a dump of the record.
 */
#include <vatok/bug.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/key.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/sched/task.h>
#include <vatok/sched/user.h>
#include <vatok/security.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/user_namespace.h>

#define CF_THREAD 0x00010000UL
#define CF_NEWUSER 0x10000000UL

/* Services of the key service and the address-space core that credential changes notify. */
void key_fsuid_changed(struct cred *new_cred);
void key_fsgid_changed(struct cred *new_cred);
int install_thread_keyring_to_cred(struct cred *new_);
struct key *key_get(struct key *key);
extern int suid_dumpable;
void set_dumpable(struct mm_struct *mm, int value);

static struct kmem_cache *cred_jar;

struct group_info init_groups = { .usage = ATOMIC_INIT(2), .ngroups = 0 };

struct cred init_cred = {
	.usage = ATOMIC_LONG_INIT(4),
	.subscribers = ATOMIC_INIT(2),
	.magic = CRED_MAGIC,
	.uid = GLOBAL_ROOT_UID,
	.gid = GLOBAL_ROOT_GID,
	.suid = GLOBAL_ROOT_UID,
	.sgid = GLOBAL_ROOT_GID,
	.euid = GLOBAL_ROOT_UID,
	.egid = GLOBAL_ROOT_GID,
	.fsuid = GLOBAL_ROOT_UID,
	.fsgid = GLOBAL_ROOT_GID,
	.securebits = 0,
	.cap_inheritable = CAP_EMPTY_SET,
	.cap_permitted = CAP_FULL_SET,
	.cap_effective = CAP_FULL_SET,
	.cap_bset = CAP_FULL_SET,
	.cap_ambient = CAP_EMPTY_SET,
	.user = INIT_USER,
	.user_ns = &init_user_ns,
	.ucounts = &init_ucounts,
	.group_info = &init_groups,
};

const struct cred *current_cred(void)
{
	return get_current()->cred;
}

const struct cred *current_real_cred(void)
{
	return get_current()->real_cred;
}

const struct cred *__task_cred(struct task_struct *task)
{
	return rcu_dereference(task->real_cred);
}

static inline void set_cred_subscribers(struct cred *cred, int n)
{
	atomic_set(&cred->subscribers, n);
}

static inline int read_cred_subscribers(const struct cred *cred)
{
	return atomic_read(&cred->subscribers);
}

/* The last reference is gone: free the record and everything it holds. */
static void put_cred_rcu(struct rcu_head *rcu)
{
	struct cred *cred = container_of(rcu, struct cred, rcu);

	if (cred->magic != CRED_MAGIC_DEAD || atomic_long_read(&cred->usage) != 0 ||
	    read_cred_subscribers(cred) != 0)
		panic("CRED: put_cred_rcu() sees %p with mag %x, put %p, usage %ld, subscr %d\n", cred, cred->magic,
		      cred->put_addr, atomic_long_read(&cred->usage), read_cred_subscribers(cred));

	security_cred_free(cred);
	key_put(cred->session_keyring);
	key_put(cred->process_keyring);
	key_put(cred->thread_keyring);
	key_put(cred->request_key_auth);
	if (cred->group_info)
		put_group_info(cred->group_info);
	free_uid(cred->user);
	if (cred->ucounts)
		put_ucounts(cred->ucounts);
	put_user_ns(cred->user_ns);
	kmem_cache_free(cred_jar, cred);
}

void __put_cred(struct cred *cred)
{
	BUG_ON(atomic_long_read(&cred->usage) != 0);
	BUG_ON(read_cred_subscribers(cred) != 0);
	cred->magic = CRED_MAGIC_DEAD;
	cred->put_addr = __builtin_return_address(0);
	BUG_ON(cred == get_current()->cred);
	BUG_ON(cred == get_current()->real_cred);

	/* Never published: nobody can be reading it under RCU. */
	if (cred->non_rcu)
		put_cred_rcu(&cred->rcu);
	else
		call_rcu(&cred->rcu, put_cred_rcu);
}

void exit_creds(struct task_struct *tsk)
{
	struct cred *cred;

	cred = (struct cred *)tsk->real_cred;
	tsk->real_cred = nullptr;
	validate_creds(cred);
	alter_cred_subscribers(cred, -1);
	put_cred(cred);

	cred = (struct cred *)tsk->cred;
	tsk->cred = nullptr;
	validate_creds(cred);
	alter_cred_subscribers(cred, -1);
	put_cred(cred);
}

const struct cred *get_task_cred(struct task_struct *task)
{
	const struct cred *cred;

	rcu_read_lock();
	do {
		cred = __task_cred(task);
		BUG_ON(!cred);
		/* A count of 0 is a dying record: read the pointer again. */
	} while (!get_cred_rcu(cred));
	rcu_read_unlock();
	return cred;
}

struct cred *cred_alloc_blank(void)
{
	struct cred *new_ = (struct cred *)kmem_cache_zalloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	atomic_long_set(&new_->usage, 1);
	new_->magic = CRED_MAGIC;
	if (security_cred_alloc_blank(new_, GFP_KERNEL) < 0)
		goto error;
	return new_;
error:
	abort_creds(new_);
	return nullptr;
}

/* A private copy of src with the references it needs, usage 1; the caller finishes it. */
static struct cred *dup_cred(const struct cred *old)
{
	struct cred *new_ = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);

	if (!new_)
		return nullptr;
	memcpy(new_, old, sizeof(struct cred));
	new_->non_rcu = 0;
	atomic_long_set(&new_->usage, 1);
	set_cred_subscribers(new_, 0);
	return new_;
}

struct cred *prepare_creds(void)
{
	struct task_struct *task = get_current();
	const struct cred *old;
	struct cred *new_;

	validate_process_creds();
	old = task->cred;
	new_ = dup_cred(old);
	if (!new_)
		return nullptr;

	get_group_info(new_->group_info);
	get_uid(new_->user);
	get_user_ns(new_->user_ns);
	key_get(new_->session_keyring);
	key_get(new_->process_keyring);
	key_get(new_->thread_keyring);
	key_get(new_->request_key_auth);

	new_->security = nullptr;
	new_->ucounts = get_ucounts(new_->ucounts);
	if (!new_->ucounts)
		goto error;
	if (security_prepare_creds(new_, old, GFP_KERNEL) < 0)
		goto error;
	validate_creds(new_);
	return new_;

error:
	abort_creds(new_);
	return nullptr;
}

struct cred *prepare_exec_creds(void)
{
	struct cred *new_ = prepare_creds();

	if (!new_)
		return new_;
	/* A new program gets no thread or process keyring of the old one. */
	key_put(new_->thread_keyring);
	new_->thread_keyring = nullptr;
	key_put(new_->process_keyring);
	new_->process_keyring = nullptr;
	new_->suid = new_->fsuid = new_->euid;
	new_->sgid = new_->fsgid = new_->egid;
	return new_;
}

int copy_creds(struct task_struct *p, unsigned long clone_flags)
{
	struct cred *new_;
	int ret;

	if (!p->cred->thread_keyring && (clone_flags & CF_THREAD)) {
		p->real_cred = get_cred(p->cred);
		get_cred(p->cred);
		alter_cred_subscribers(p->cred, 2);
		inc_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
		return 0;
	}

	new_ = prepare_creds();
	if (!new_)
		return -ENOMEM;

	if (clone_flags & CF_NEWUSER) {
		ret = create_user_ns(new_);
		if (ret < 0)
			goto error_put;
		ret = set_cred_ucounts(new_);
		if (ret < 0)
			goto error_put;
	}

	if (new_->thread_keyring) {
		key_put(new_->thread_keyring);
		new_->thread_keyring = nullptr;
		if (clone_flags & CF_THREAD)
			install_thread_keyring_to_cred(new_);
	}
	/* The process keyring is shared only by the threads of one process. */
	if (!(clone_flags & CF_THREAD)) {
		key_put(new_->process_keyring);
		new_->process_keyring = nullptr;
	}

	p->cred = p->real_cred = get_cred(new_);
	inc_rlimit_ucounts(task_ucounts(p), UCOUNT_RLIMIT_NPROC, 1);
	alter_cred_subscribers(new_, 2);
	validate_creds(new_);
	return 0;

error_put:
	put_cred(new_);
	return ret;
}

void kthread_init_creds(struct task_struct *p)
{
	p->real_cred = get_cred(&init_cred);
	p->cred = get_cred(&init_cred);
	alter_cred_subscribers(&init_cred, 2);
	inc_rlimit_ucounts(init_cred.ucounts, UCOUNT_RLIMIT_NPROC, 1);
}

/* Whether moving from old's to new's namespace, with new's sets, is no gain of privilege. */
static bool cred_cap_issubset(const struct cred *set, const struct cred *subset)
{
	const struct user_namespace *set_ns = set->user_ns;
	const struct user_namespace *subset_ns = subset->user_ns;

	if (set_ns == subset_ns)
		return cap_issubset(subset->cap_permitted, set->cap_permitted);

	/* A namespace owned by the old effective user below the old one is no gain either. */
	for (; subset_ns != &init_user_ns; subset_ns = subset_ns->parent) {
		if ((set_ns == subset_ns->parent) && uid_eq(subset_ns->owner, set->euid))
			return true;
	}
	return false;
}

int commit_creds(struct cred *new_)
{
	struct task_struct *task = get_current();
	const struct cred *old = task->real_cred;

	/* Committing while an override is active would publish the borrowed record. */
	BUG_ON(task->cred != old);
	BUG_ON(read_cred_subscribers(old) < 2);
	validate_creds(old);
	validate_creds(new_);
	BUG_ON(atomic_long_read(&new_->usage) < 1);

	get_cred(new_); /* the subjective reference */

	if (!uid_eq(old->euid, new_->euid) || !gid_eq(old->egid, new_->egid) ||
	    !uid_eq(old->fsuid, new_->fsuid) || !gid_eq(old->fsgid, new_->fsgid) || !cred_cap_issubset(old, new_)) {
		if (task->mm)
			set_dumpable(task->mm, suid_dumpable);
		task->pdeath_signal = 0;
		/* A concurrent ptrace check must not see the new IDs with the old dumpability. */
		smp_wmb();
	}

	if (!uid_eq(new_->fsuid, old->fsuid))
		key_fsuid_changed(new_);
	if (!gid_eq(new_->fsgid, old->fsgid))
		key_fsgid_changed(new_);

	alter_cred_subscribers(new_, 2);
	if (new_->user != old->user || new_->user_ns != old->user_ns)
		inc_rlimit_ucounts(new_->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	rcu_assign_pointer(task->real_cred, new_);
	rcu_assign_pointer(task->cred, new_);
	if (new_->user != old->user || new_->user_ns != old->user_ns)
		dec_rlimit_ucounts(old->ucounts, UCOUNT_RLIMIT_NPROC, 1);
	alter_cred_subscribers(old, -2);

	put_cred(old);
	put_cred(old);
	return 0;
}

void abort_creds(struct cred *new_)
{
	BUG_ON(read_cred_subscribers(new_) != 0);
	BUG_ON(atomic_long_read(&new_->usage) < 1);
	/*
	 * A record without subscribers was never installed in a task, so no
	 * reader can have found it under RCU: it is freed at once.
	 */
	new_->non_rcu = 1;
	put_cred(new_);
}

const struct cred *override_creds(const struct cred *new_)
{
	const struct cred *old = get_current()->cred;

	validate_creds(old);
	validate_creds(new_);
	/* The subjective pointer is private to the task: no RCU publication, non_rcu stays. */
	get_new_cred((struct cred *)new_);
	alter_cred_subscribers(new_, 1);
	rcu_assign_pointer(get_current()->cred, new_);
	alter_cred_subscribers(old, -1);
	return old;
}

void revert_creds(const struct cred *old)
{
	const struct cred *override = get_current()->cred;

	validate_creds(old);
	validate_creds(override);
	alter_cred_subscribers(old, 1);
	rcu_assign_pointer(get_current()->cred, old);
	alter_cred_subscribers(override, -1);
	put_cred(override);
}

int cred_fscmp(const struct cred *a, const struct cred *b)
{
	struct group_info *ga, *gb;

	if (a == b)
		return 0;
	if (uid_lt(a->fsuid, b->fsuid))
		return -1;
	if (uid_gt(a->fsuid, b->fsuid))
		return 1;
	if (gid_lt(a->fsgid, b->fsgid))
		return -1;
	if (gid_gt(a->fsgid, b->fsgid))
		return 1;

	ga = a->group_info;
	gb = b->group_info;
	if (ga == gb)
		return 0;
	if (ga == nullptr)
		return -1;
	if (gb == nullptr)
		return 1;
	if (ga->ngroups < gb->ngroups)
		return -1;
	if (ga->ngroups > gb->ngroups)
		return 1;
	for (int g = 0; g < ga->ngroups; g++) {
		if (gid_lt(ga->gid[g], gb->gid[g]))
			return -1;
		if (gid_gt(ga->gid[g], gb->gid[g]))
			return 1;
	}
	return 0;
}

int set_cred_ucounts(struct cred *new_)
{
	struct ucounts *new_ucounts, *old_ucounts = new_->ucounts;

	if (old_ucounts->ns == new_->user_ns && uid_eq(old_ucounts->uid, new_->uid))
		return 0;
	new_ucounts = alloc_ucounts(new_->user_ns, new_->uid);
	if (!new_ucounts)
		return -EAGAIN;
	new_->ucounts = new_ucounts;
	put_ucounts(old_ucounts);
	return 0;
}

struct cred *prepare_kernel_cred(struct task_struct *daemon)
{
	const struct cred *old;
	struct cred *new_;

	new_ = (struct cred *)kmem_cache_alloc(cred_jar, GFP_KERNEL);
	if (!new_)
		return nullptr;
	if (daemon)
		old = get_task_cred(daemon);
	else
		old = get_cred(&init_cred);
	validate_creds(old);

	*new_ = *old;
	new_->non_rcu = 0;
	atomic_long_set(&new_->usage, 1);
	set_cred_subscribers(new_, 0);
	get_uid(new_->user);
	get_user_ns(new_->user_ns);
	get_group_info(new_->group_info);
	new_->session_keyring = nullptr;
	new_->process_keyring = nullptr;
	new_->thread_keyring = nullptr;
	new_->request_key_auth = nullptr;
	new_->jit_keyring = KEY_REQKEY_DEFCL_THREAD_KEYRING;
	new_->security = nullptr;
	new_->ucounts = get_ucounts(new_->ucounts);
	if (!new_->ucounts)
		goto error;
	if (security_prepare_creds(new_, old, GFP_KERNEL) < 0)
		goto error;
	put_cred(old);
	validate_creds(new_);
	return new_;

error:
	put_cred(new_);
	put_cred(old);
	return nullptr;
}

int set_security_override(struct cred *new_, u32 secid)
{
	return security_kernel_act_as(new_, secid);
}

int set_security_override_from_ctx(struct cred *new_, const char *secctx)
{
	u32 secid;
	int ret = security_secctx_to_secid(secctx, (u32)strlen(secctx), &secid);

	if (ret < 0)
		return ret;
	return set_security_override(new_, secid);
}

/* The owner and group of an inode, as the VFS keeps them. */
kuid_t inode_owner_uid(const struct inode *inode);
kgid_t inode_owner_gid(const struct inode *inode);

int set_create_files_as(struct cred *new_, struct inode *inode)
{
	kuid_t uid = inode_owner_uid(inode);
	kgid_t gid = inode_owner_gid(inode);

	if (!uid_valid(uid) || !gid_valid(gid))
		return -EINVAL;
	new_->fsuid = uid;
	new_->fsgid = gid;
	return security_kernel_create_files_as(new_, inode);
}

bool creds_are_invalid(const struct cred *cred)
{
	return cred->magic != CRED_MAGIC;
}

static void dump_invalid_creds(const struct cred *cred, const char *label, const struct task_struct *tsk)
{
	printk(KERN_ERR "CRED: %s credentials: %p %s%s%s\n", label, cred, cred == &init_cred ? "[init]" : "",
	       cred == tsk->real_cred ? "[real]" : "", cred == tsk->cred ? "[eff]" : "");
	printk(KERN_ERR "CRED: ->magic=%x, put_addr=%p\n", cred->magic, cred->put_addr);
	printk(KERN_ERR "CRED: ->usage=%ld, subscr=%d\n", atomic_long_read(&cred->usage),
	       read_cred_subscribers(cred));
	printk(KERN_ERR "CRED: ->*uid = { %d,%d,%d,%d }\n", from_kuid_munged(&init_user_ns, cred->uid),
	       from_kuid_munged(&init_user_ns, cred->euid), from_kuid_munged(&init_user_ns, cred->suid),
	       from_kuid_munged(&init_user_ns, cred->fsuid));
	printk(KERN_ERR "CRED: ->*gid = { %d,%d,%d,%d }\n", from_kgid_munged(&init_user_ns, cred->gid),
	       from_kgid_munged(&init_user_ns, cred->egid), from_kgid_munged(&init_user_ns, cred->sgid),
	       from_kgid_munged(&init_user_ns, cred->fsgid));
	printk(KERN_ERR "CRED: ->security is %p\n", cred->security);
	if ((unsigned long)cred->security >= 4096 &&
	    (((unsigned long)cred->security & 0xffffffffffffff00UL) != (0x6b6b6b6b6b6b6b00UL & 0xffffffffffffff00UL)))
		printk(KERN_ERR "CRED: ->security {%x, %x}\n", ((u32 *)cred->security)[0], ((u32 *)cred->security)[1]);
}

void __invalid_creds(const struct cred *cred, const char *file, unsigned line)
{
	printk(KERN_ERR "CRED: Invalid credentials\n");
	printk(KERN_ERR "CRED: At %s:%u\n", file, line);
	dump_invalid_creds(cred, "Specified", get_current());
	BUG();
}

void __validate_process_creds(struct task_struct *tsk, const char *file, unsigned line)
{
	if (tsk->cred == tsk->real_cred) {
		if (unlikely(read_cred_subscribers(tsk->cred) < 2 || creds_are_invalid(tsk->cred)))
			goto invalid_creds;
	} else {
		if (unlikely(read_cred_subscribers(tsk->real_cred) < 1 || read_cred_subscribers(tsk->cred) < 1 ||
			     creds_are_invalid(tsk->real_cred) || creds_are_invalid(tsk->cred)))
			goto invalid_creds;
	}
	return;

invalid_creds:
	printk(KERN_ERR "CRED: Invalid process credentials\n");
	printk(KERN_ERR "CRED: At %s:%u\n", file, line);
	dump_invalid_creds(tsk->real_cred, "Real", tsk);
	if (tsk->cred != tsk->real_cred)
		dump_invalid_creds(tsk->cred, "Effective", tsk);
	else
		printk(KERN_ERR "CRED: Effective creds == Real creds\n");
	BUG();
}

void validate_creds_for_do_exit(struct task_struct *tsk)
{
	__validate_process_creds(tsk, __FILE__, __LINE__);
}

void __init cred_init(void)
{
	cred_jar = kmem_cache_create("cred_jar", sizeof(struct cred), 0, SLAB_HWCACHE_ALIGN | SLAB_PANIC, nullptr);
	if (!cred_jar)
		panic("cannot create the cred_jar cache\n");
}
