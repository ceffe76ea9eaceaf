/* The capabilities module's internal pieces, shared by its two files. */
#ifndef _SECURITY_COMMONCAP_H
#define _SECURITY_COMMONCAP_H

#include <vatok/binfmts.h>
#include <vatok/capability.h>
#include <vatok/cred.h>

#define XATTR_SECURITY_PREFIX "security."
#define XATTR_CAPS_SUFFIX "capability"
#define XATTR_NAME_CAPS XATTR_SECURITY_PREFIX XATTR_CAPS_SUFFIX

/* Decodes a "security.capability" value of size bytes read from a file system of fs_ns. */
int vfs_caps_from_data(const void *data, ssize_t size, struct user_namespace *fs_ns,
		       struct user_namespace *mnt_userns, struct cpu_vfs_cap_data *cpu_caps);
bool rootid_owns_currentns(struct user_namespace *ns, kuid_t kroot);
kuid_t mnt_map_kuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid);
kuid_t mnt_unmap_kuid(struct user_namespace *mnt_userns, struct user_namespace *fs_userns, kuid_t kuid);
int bprm_caps_from_vfs_caps(struct cpu_vfs_cap_data *caps, struct vatok_binprm *bprm, bool *effective,
			    bool *has_fcap);
/* The program's file capabilities applied to bprm->cred: 0 or an error that fails the exec. */
int get_file_caps(struct vatok_binprm *bprm, struct file *file, bool *effective, bool *has_fcap);
/* Records the file-capability event when the task is audited: 0 or an error that fails the exec. */
int audit_log_bprm_fcaps(struct vatok_binprm *bprm, const struct cred *new_, const struct cred *old);

#endif /* _SECURITY_COMMONCAP_H */
