/*
 * The bodies of the identity, capability, group and host-identity system
 * calls, each taking the call's register arguments; the system-call table
 * lists them.
 */
#ifndef _VATOK_SYSCALLS_CRED_H
#define _VATOK_SYSCALLS_CRED_H

#include <vatok/types.h>

struct __user_cap_header_struct;
struct __user_cap_data_struct;
struct new_utsname;
struct old_utsname;
struct oldold_utsname;

#ifndef __user
#define __user __attribute__((noderef))
#endif

/* Callable by other kernel code too. */
long __sys_setuid(uid_t uid);
long __sys_setgid(gid_t gid);
long __sys_setreuid(uid_t ruid, uid_t euid);
long __sys_setregid(gid_t rgid, gid_t egid);
long __sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);
long __sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);
long __sys_setfsuid(uid_t uid);
long __sys_setfsgid(gid_t gid);

long sys_getpid(void);                                   /* 39 */
long sys_getuid(void);                                   /* 102 */
long sys_getgid(void);                                   /* 104 */
long sys_setuid(uid_t uid);                              /* 105 */
long sys_setgid(gid_t gid);                              /* 106 */
long sys_geteuid(void);                                  /* 107 */
long sys_getegid(void);                                  /* 108 */
long sys_getppid(void);                                  /* 110 */
long sys_setreuid(uid_t ruid, uid_t euid);               /* 113 */
long sys_setregid(gid_t rgid, gid_t egid);               /* 114 */
long sys_getgroups(int gidsetsize, gid_t __user *grouplist); /* 115 */
long sys_setgroups(int gidsetsize, gid_t __user *grouplist); /* 116 */
long sys_setresuid(uid_t ruid, uid_t euid, uid_t suid);  /* 117 */
long sys_getresuid(uid_t __user *ruid, uid_t __user *euid, uid_t __user *suid); /* 118 */
long sys_setresgid(gid_t rgid, gid_t egid, gid_t sgid);  /* 119 */
long sys_getresgid(gid_t __user *rgid, gid_t __user *egid, gid_t __user *sgid); /* 120 */
long sys_setfsuid(uid_t uid);                            /* 122 */
long sys_setfsgid(gid_t gid);                            /* 123 */
long sys_capget(struct __user_cap_header_struct __user *header, struct __user_cap_data_struct __user *dataptr); /* 125 */
long sys_capset(struct __user_cap_header_struct __user *header,
		const struct __user_cap_data_struct __user *data); /* 126 */
long sys_gettid(void);                                   /* 186 */
long sys_newuname(struct new_utsname __user *name);      /* 63 */
long sys_sethostname(char __user *name, int len);        /* 170 */
long sys_setdomainname(char __user *name, int len);      /* 171 */
/* Built, but in no table of this machine. */
long sys_uname(struct old_utsname __user *name);
long sys_olduname(struct oldold_utsname __user *name);
long sys_gethostname(char __user *name, int len);

#endif /* _VATOK_SYSCALLS_CRED_H */
