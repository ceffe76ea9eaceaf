/*
 * Services that credentials, namespaces and the identity calls use from
 * subsystems still on their way, in their least form: no keys, no
 * resource limits (everything unlimited), no tracing, no file system,
 * namespace inode numbers from a counter, and a plain user copy. Each is weak, so the real one
 * takes over when its subsystem lands.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/extable_fixup_types.h>
#include <vatok/atomic.h>
#include <vatok/compiler.h>
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/key.h>
#include <vatok/ns_common.h>
#include <vatok/sched/task.h>
#include <vatok/uidgid.h>
#include <vatok/user_namespace.h>

struct mm_struct;
struct inode;
struct file;

__weak unsigned long task_rlimit(const struct task_struct *task, unsigned int limit)
{
	return ~0UL;
}

__weak struct key *key_get(struct key *key)
{
	return key;
}

__weak void key_put(struct key *key)
{
}

__weak void key_fsuid_changed(struct cred *new_cred)
{
}

__weak void key_fsgid_changed(struct cred *new_cred)
{
}

__weak int install_thread_keyring_to_cred(struct cred *new_)
{
	return 0;
}

__weak void key_free_user_ns(struct user_namespace *ns)
{
}

__weak int suid_dumpable = 0;

__weak void set_dumpable(struct mm_struct *mm, int value)
{
}

static atomic_t next_ns_inum = ATOMIC_INIT(0);

__weak int proc_alloc_inum(unsigned int *inum)
{
	*inum = 0xF0000000U + (unsigned int)atomic_inc_return(&next_ns_inum);
	return 0;
}

__weak void proc_free_inum(unsigned int inum)
{
}

__weak bool current_chrooted(void)
{
	return false;
}

__weak bool current_shares_fs_or_threads(void)
{
	return false;
}

__weak kuid_t inode_owner_uid(const struct inode *inode)
{
	return INVALID_UID;
}

__weak kgid_t inode_owner_gid(const struct inode *inode)
{
	return INVALID_GID;
}

__weak const struct cred *file_opener_cred(const struct file *file)
{
	return &init_cred;
}

__weak const struct cred *ptracer_cred(struct task_struct *tsk)
{
	return nullptr;
}

__weak kuid_t i_uid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return INVALID_UID;
}

__weak kgid_t i_gid_into_mnt(struct user_namespace *mnt_userns, const struct inode *inode)
{
	return INVALID_GID;
}

/*
 * The user-access primitives, in their least form until the entry code
 * brings its own: the supervisor-access window where the processor has
 * one, and a byte copy whose fault ends the copy with the count of bytes
 * left (the exception table turns the fault into a jump past it).
 */
__weak void __uaccess_begin(void)
{
	if (boot_cpu_has(X86_FEATURE_SMAP))
		asm volatile("stac" ::: "memory");
}

__weak void __uaccess_end(void)
{
	if (boot_cpu_has(X86_FEATURE_SMAP))
		asm volatile("clac" ::: "memory");
}

__weak unsigned long copy_user_generic_unrolled(void *to, const void *from, unsigned long n)
{
	asm volatile("1: rep movsb\n"
		     "2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_UACCESS)
		     : "+c"(n), "+D"(to), "+S"(from)
		     :
		     : "memory");
	return n;
}
