/*
 * Capability sets and the tests of whether a task holds a capability in a
 * user namespace. The decision itself belongs to the security modules
 * (security_capable); these functions choose the credentials and options
 * and record the use of privilege.
 */
#ifndef _VATOK_CAPABILITY_H
#define _VATOK_CAPABILITY_H

#include <uapi/vatok/capability.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>

#define _KERNEL_CAPABILITY_VERSION _VATOK_CAPABILITY_VERSION_3
#define _KERNEL_CAPABILITY_U32S _VATOK_CAPABILITY_U32S_3
#define _KERNEL_CAP_T_SIZE (sizeof(u32) * 2)

typedef struct kernel_cap_struct {
	u32 cap[_KERNEL_CAPABILITY_U32S];
} kernel_cap_t;

/* A capability record as the file attribute decodes to. */
struct cpu_vfs_cap_data {
	u32 magic_etc;
	kernel_cap_t permitted;
	kernel_cap_t inheritable;
	kuid_t rootid;
};

/* Bits of word 1 that name capabilities (32 to 40). */
#define CAP_LAST_U32 (_KERNEL_CAPABILITY_U32S - 1)
#define CAP_LAST_U32_VALID_MASK (CAP_TO_MASK(CAP_LAST_CAP + 1) - 1)

/* Options of security_capable. */
#define CAP_OPT_NONE 0x0
#define CAP_OPT_NOAUDIT 0x2
#define CAP_OPT_INSETID 0x4

#define CAP_EMPTY_SET ((kernel_cap_t){ { 0, 0 } })
#define CAP_FULL_SET ((kernel_cap_t){ { ~0U, CAP_LAST_U32_VALID_MASK } })
/* chown, dac_override, dac_read_search, fowner, fsetid, vatok_immutable, mknod, mac_override. */
#define CAP_FS_SET ((kernel_cap_t){ { 0x0800021fU, 0x1U } })

static inline void cap_raise(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] |= CAP_TO_MASK(flag); }
static inline void cap_lower(kernel_cap_t &c, int flag) { c.cap[CAP_TO_INDEX(flag)] &= ~CAP_TO_MASK(flag); }
static inline bool cap_raised(kernel_cap_t c, int flag) { return c.cap[CAP_TO_INDEX(flag)] & CAP_TO_MASK(flag); }

static inline kernel_cap_t cap_combine(kernel_cap_t a, kernel_cap_t b)
{
	return { { a.cap[0] | b.cap[0], a.cap[1] | b.cap[1] } };
}

static inline kernel_cap_t cap_intersect(kernel_cap_t a, kernel_cap_t b)
{
	return { { a.cap[0] & b.cap[0], a.cap[1] & b.cap[1] } };
}

static inline kernel_cap_t cap_drop(kernel_cap_t a, kernel_cap_t drop)
{
	return { { a.cap[0] & ~drop.cap[0], a.cap[1] & ~drop.cap[1] } };
}

static inline bool cap_isclear(kernel_cap_t c) { return !c.cap[0] && !c.cap[1]; }

static inline bool cap_isfull(kernel_cap_t c)
{
	return c.cap[0] == ~0U && (c.cap[1] | ~CAP_LAST_U32_VALID_MASK) == ~0U;
}

/* Whether every capability of a is in set (a - set is empty). */
static inline bool cap_issubset(kernel_cap_t a, kernel_cap_t set)
{
	return cap_isclear(cap_drop(a, set));
}

static inline bool cap_equal(kernel_cap_t a, kernel_cap_t b)
{
	return a.cap[0] == b.cap[0] && a.cap[1] == b.cap[1];
}

static inline kernel_cap_t cap_drop_fs_set(kernel_cap_t a) { return cap_drop(a, CAP_FS_SET); }

static inline kernel_cap_t cap_raise_fs_set(kernel_cap_t a, kernel_cap_t permitted)
{
	return cap_combine(a, cap_intersect(permitted, CAP_FS_SET));
}

struct task_struct;
struct file;
struct inode;
struct cred;
struct dentry;
struct user_namespace;

/* Tests on the running task's subjective credentials; a valid use sets TSKF_SUPERPRIV. */
bool capable(int cap);
bool ns_capable(struct user_namespace *ns, int cap);
bool ns_capable_noaudit(struct user_namespace *ns, int cap);
bool ns_capable_setid(struct user_namespace *ns, int cap);
bool file_ns_capable(const struct file *file, struct user_namespace *ns, int cap);
/* Tests on another task's objective credentials; no flag is set. */
bool has_capability(struct task_struct *t, int cap);
bool has_ns_capability(struct task_struct *t, struct user_namespace *ns, int cap);
bool has_capability_noaudit(struct task_struct *t, int cap);
bool has_ns_capability_noaudit(struct task_struct *t, struct user_namespace *ns, int cap);
bool privileged_wrt_inode_uidgid(struct user_namespace *ns, struct user_namespace *mnt_userns,
				 const struct inode *inode);
bool capable_wrt_inode_uidgid(struct user_namespace *mnt_userns, const struct inode *inode, int cap);
bool ptracer_capable(struct task_struct *tsk, struct user_namespace *ns);

/* File capabilities are honoured unless "no_file_caps" was given. */
extern int file_caps_enabled;

/* Reading and writing "security.capability" (the capabilities module). */
int get_vfs_caps_from_disk(struct user_namespace *mnt_userns, const struct dentry *dentry,
			   struct cpu_vfs_cap_data *cpu_caps);
int cap_convert_nscap(struct user_namespace *mnt_userns, struct dentry *dentry, const void **ivalue, size_t size);

#endif /* _VATOK_CAPABILITY_H */
