/*
 * The two walks over a hook's list, and the services of neighbouring
 * subsystems that the dispatchers call.
 */
#ifndef _SECURITY_SECURITY_INTERNAL_H
#define _SECURITY_SECURITY_INTERNAL_H

#include <vatok/compiler.h>
#include <vatok/errno.h>
#include <vatok/lsm_hooks.h>
#include <vatok/path.h>
#include <vatok/security.h>

/* Every module in order; results ignored. */
#define call_void_hook(FUNC, ...)                                                        \
	do {                                                                             \
		struct security_hook_list *P;                                            \
		hlist_for_each_entry(P, &security_hook_heads.FUNC, list)                 \
			P->hook.FUNC(__VA_ARGS__);                                       \
	} while (0)

/* The first non-zero answer; the default with no module; 0 when every module answers 0. */
#define call_int_hook(FUNC, IRC, ...)                                                    \
	({                                                                               \
		int RC = IRC;                                                            \
		do {                                                                     \
			struct security_hook_list *P;                                    \
			hlist_for_each_entry(P, &security_hook_heads.FUNC, list) {       \
				RC = P->hook.FUNC(__VA_ARGS__);                          \
				if (RC != 0)                                             \
					break;                                           \
			}                                                                \
		} while (0);                                                             \
		RC;                                                                      \
	})

/* The extended verification module and the integrity layer. */
int evm_inode_setxattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name,
		       const void *value, size_t size);
int evm_inode_removexattr(struct user_namespace *mnt_userns, struct dentry *dentry, const char *name);
int evm_inode_setattr(struct user_namespace *mnt_userns, struct dentry *dentry, struct iattr *attr);
void evm_inode_post_setxattr(struct dentry *dentry, const char *name, const void *value, size_t size);
int evm_inode_init_security(struct inode *inode, const struct xattr *xattr_array, struct xattr *evm);
void integrity_inode_free(struct inode *inode);
int integrity_kernel_module_request(char *kmod_name);
/* File-notification permission events: an open (exec first) or an access. */
int fsnotify_open_perm(struct file *file);
int fsnotify_perm(struct file *file, int mask);
/* The address-space accounting check. */
int __vm_enough_memory(struct mm_struct *mm, long pages, int cap_sys_admin);
/* Whether the file's mount forbids execution. */
bool file_mount_noexec(const struct file *file);

#define MAY_READ 0x4
#define MAY_OPEN 0x20
#define PROT_READ 0x1
#define PROT_EXEC 0x4
#define READ_IMPLIES_EXEC 0x0400000
#define RENAME_EXCHANGE 2

#endif /* _SECURITY_SECURITY_INTERNAL_H */
