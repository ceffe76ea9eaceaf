/*
 * Credentials: the immutable, reference-counted record of a task's IDs,
 * capability sets, keyrings and security blob. A task changes its own
 * credentials by copying (prepare_creds), editing the private copy and
 * installing it whole (commit_creds), or throws the copy away
 * (abort_creds); override_creds/revert_creds borrow another record for a
 * while. The consistency checks are always on: a violation stops the
 * kernel.
 */
#ifndef _VATOK_CRED_H
#define _VATOK_CRED_H

#include <vatok/atomic.h>
#include <vatok/capability.h>
#include <vatok/rcupdate.h>
#include <vatok/sched.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>

struct user_struct;
struct user_namespace;
struct ucounts;
struct key;
struct inode;

/* A supplementary group list, sorted once installed, shared by every copy. */
struct group_info {
	atomic_t usage;
	int ngroups;
	kgid_t gid[];
};

#define NGROUPS_MAX 65536

static inline struct group_info *get_group_info(struct group_info *gi)
{
	atomic_inc(&gi->usage);
	return gi;
}

void groups_free(struct group_info *group_info);

static inline void put_group_info(struct group_info *gi)
{
	if (atomic_dec_and_test(&gi->usage))
		groups_free(gi);
}

extern struct group_info init_groups;

struct group_info *groups_alloc(int gidsetsize);
void groups_sort(struct group_info *group_info);
int groups_search(const struct group_info *group_info, kgid_t grp);
void set_groups(struct cred *new_, struct group_info *group_info);
int set_current_groups(struct group_info *group_info);
int in_group_p(kgid_t grp);
int in_egroup_p(kgid_t grp);
bool may_setgroups(void);

#define CRED_MAGIC 0x43736564
#define CRED_MAGIC_DEAD 0x44656144

struct cred {
	atomic_long_t usage;
	atomic_t subscribers;
	void *put_addr;
	unsigned magic;
	kuid_t uid;
	kgid_t gid;
	kuid_t suid;
	kgid_t sgid;
	kuid_t euid;
	kgid_t egid;
	kuid_t fsuid;
	kgid_t fsgid;
	unsigned securebits;
	kernel_cap_t cap_inheritable;
	kernel_cap_t cap_permitted;
	kernel_cap_t cap_effective;
	kernel_cap_t cap_bset;
	kernel_cap_t cap_ambient;
	unsigned char jit_keyring;
	struct key *session_keyring;
	struct key *process_keyring;
	struct key *thread_keyring;
	struct key *request_key_auth;
	void *security;
	struct user_struct *user;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct group_info *group_info;
	union {
		int non_rcu;
		struct rcu_head rcu;
	};
} __attribute__((aligned(64)));

extern struct cred init_cred;

/* Default keyring of requested keys: the thread keyring. */
#define KEY_REQKEY_DEFCL_THREAD_KEYRING 1

void cred_init(void);
[[nodiscard]] struct cred *prepare_creds(void);
[[nodiscard]] struct cred *prepare_exec_creds(void);
[[nodiscard]] struct cred *prepare_kernel_cred(struct task_struct *daemon);
[[nodiscard]] struct cred *cred_alloc_blank(void);
int commit_creds(struct cred *new_);
void abort_creds(struct cred *new_);
const struct cred *override_creds(const struct cred *new_);
void revert_creds(const struct cred *old);
[[nodiscard]] int copy_creds(struct task_struct *p, unsigned long clone_flags);
void exit_creds(struct task_struct *tsk);
const struct cred *get_task_cred(struct task_struct *task);
[[nodiscard]] int set_cred_ucounts(struct cred *new_);
int set_security_override(struct cred *new_, u32 secid);
int set_security_override_from_ctx(struct cred *new_, const char *secctx);
int set_create_files_as(struct cred *new_, struct inode *inode);
int cred_fscmp(const struct cred *a, const struct cred *b);
void __put_cred(struct cred *cred);

/* Kernel threads start with init_cred; the record is shared, not copied. */
void kthread_init_creds(struct task_struct *p);

bool creds_are_invalid(const struct cred *cred);
void __validate_process_creds(struct task_struct *tsk, const char *file, unsigned line);
void __invalid_creds(const struct cred *cred, const char *file, unsigned line);
void validate_creds_for_do_exit(struct task_struct *tsk);

static inline void __validate_creds(const struct cred *cred, const char *file, unsigned line)
{
	if (__builtin_expect(creds_are_invalid(cred), 0))
		__invalid_creds(cred, file, line);
}

#define validate_creds(cred) __validate_creds((cred), __FILE__, __LINE__)
#define validate_process_creds() __validate_process_creds(get_current(), __FILE__, __LINE__)

static inline void alter_cred_subscribers(const struct cred *_cred, int n)
{
	struct cred *cred = (struct cred *)_cred;

	atomic_add(n, &cred->subscribers);
}

static inline struct cred *get_new_cred(struct cred *cred)
{
	atomic_long_inc(&cred->usage);
	return cred;
}

static inline const struct cred *get_cred(const struct cred *cred)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (!cred)
		return cred;
	validate_creds(cred);
	nonconst_cred->non_rcu = 0;
	return get_new_cred(nonconst_cred);
}

static inline const struct cred *get_cred_rcu(const struct cred *cred)
{
	struct cred *nonconst_cred = (struct cred *)cred;

	if (!cred)
		return nullptr;
	if (!atomic_long_inc_not_zero(&nonconst_cred->usage))
		return nullptr;
	validate_creds(cred);
	nonconst_cred->non_rcu = 0;
	return cred;
}

static inline void put_cred(const struct cred *_cred)
{
	struct cred *cred = (struct cred *)_cred;

	if (cred) {
		validate_creds(cred);
		if (atomic_long_dec_and_test(&cred->usage))
			__put_cred(cred);
	}
}

/* The running task's subjective credentials (its own, no reference taken). */
const struct cred *current_cred(void);
/* The running task's objective credentials. */
const struct cred *current_real_cred(void);
/* A task's objective credentials, under rcu_read_lock. */
const struct cred *__task_cred(struct task_struct *task);

#define task_cred_xxx(task, xxx)                               \
	({                                                     \
		__typeof__(((struct cred *)nullptr)->xxx) ___val; \
		rcu_read_lock();                               \
		___val = __task_cred((task))->xxx;             \
		rcu_read_unlock();                             \
		___val;                                        \
	})

#define task_uid(task) (task_cred_xxx((task), uid))
#define task_euid(task) (task_cred_xxx((task), euid))
#define task_ucounts(task) (task_cred_xxx((task), ucounts))

#define current_cred_xxx(xxx) (current_cred()->xxx)
#define current_uid() (current_cred_xxx(uid))
#define current_gid() (current_cred_xxx(gid))
#define current_euid() (current_cred_xxx(euid))
#define current_egid() (current_cred_xxx(egid))
#define current_suid() (current_cred_xxx(suid))
#define current_sgid() (current_cred_xxx(sgid))
#define current_fsuid() (current_cred_xxx(fsuid))
#define current_fsgid() (current_cred_xxx(fsgid))
#define current_cap() (current_cred_xxx(cap_effective))
#define current_user() (current_cred_xxx(user))
#define current_ucounts() (current_cred_xxx(ucounts))
#define current_user_ns() (current_cred_xxx(user_ns))

#endif /* _VATOK_CRED_H */
