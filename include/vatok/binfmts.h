/*
 * What the security hooks see of a program being executed: the prepared
 * credentials and the flags they may change. Program execution fills and
 * owns the record.
 */
#ifndef _VATOK_BINFMTS_H
#define _VATOK_BINFMTS_H

struct cred;
struct file;

/* Reasons an execution is unsafe (bits of unsafe). */
#define LSM_UNSAFE_SHARE 1
#define LSM_UNSAFE_PTRACE 2
#define LSM_UNSAFE_NO_NEW_PRIVS 4

/* Personality bits cleared when a program runs with more privilege. */
#define PER_CLEAR_ON_SETID 0x740000

struct vatok_binprm {
	struct file *file;
	struct cred *cred;
	int unsafe;
	unsigned int per_clear;
	unsigned int secureexec : 1;
	const char *filename;
};

#endif /* _VATOK_BINFMTS_H */
