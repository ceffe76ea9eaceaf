/*
 * The table handlers of the identity, group, capability and host-identity
 * calls: each forwards its register arguments to the body in sys.cpp,
 * groups.cpp, capability.cpp or utsname.cpp, which other kernel code and
 * the in-kernel suites also call directly.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/syscalls_cred.h>

SYSCALL_DEFINE0(getpid) { return sys_getpid(); }
SYSCALL_DEFINE0(gettid) { return sys_gettid(); }
SYSCALL_DEFINE0(getppid) { return sys_getppid(); }
SYSCALL_DEFINE0(getuid) { return sys_getuid(); }
SYSCALL_DEFINE0(getgid) { return sys_getgid(); }
SYSCALL_DEFINE0(geteuid) { return sys_geteuid(); }
SYSCALL_DEFINE0(getegid) { return sys_getegid(); }
SYSCALL_DEFINE1(setuid, uid_t, uid) { return sys_setuid(uid); }
SYSCALL_DEFINE1(setgid, gid_t, gid) { return sys_setgid(gid); }
SYSCALL_DEFINE2(setreuid, uid_t, ruid, uid_t, euid) { return sys_setreuid(ruid, euid); }
SYSCALL_DEFINE2(setregid, gid_t, rgid, gid_t, egid) { return sys_setregid(rgid, egid); }
SYSCALL_DEFINE3(setresuid, uid_t, ruid, uid_t, euid, uid_t, suid)
{
	return sys_setresuid(ruid, euid, suid);
}
SYSCALL_DEFINE3(setresgid, gid_t, rgid, gid_t, egid, gid_t, sgid)
{
	return sys_setresgid(rgid, egid, sgid);
}
SYSCALL_DEFINE3(getresuid, uid_t __user *, ruid, uid_t __user *, euid, uid_t __user *, suid)
{
	return sys_getresuid(ruid, euid, suid);
}
SYSCALL_DEFINE3(getresgid, gid_t __user *, rgid, gid_t __user *, egid, gid_t __user *, sgid)
{
	return sys_getresgid(rgid, egid, sgid);
}
SYSCALL_DEFINE1(setfsuid, uid_t, uid) { return sys_setfsuid(uid); }
SYSCALL_DEFINE1(setfsgid, gid_t, gid) { return sys_setfsgid(gid); }
SYSCALL_DEFINE2(getgroups, int, gidsetsize, gid_t __user *, grouplist)
{
	return sys_getgroups(gidsetsize, grouplist);
}
SYSCALL_DEFINE2(setgroups, int, gidsetsize, gid_t __user *, grouplist)
{
	return sys_setgroups(gidsetsize, grouplist);
}
SYSCALL_DEFINE2(capget, struct __user_cap_header_struct __user *, header,
		struct __user_cap_data_struct __user *, dataptr)
{
	return sys_capget(header, dataptr);
}
SYSCALL_DEFINE2(capset, struct __user_cap_header_struct __user *, header,
		const struct __user_cap_data_struct __user *, data)
{
	return sys_capset(header, data);
}
SYSCALL_DEFINE1(newuname, struct new_utsname __user *, name) { return sys_newuname(name); }
SYSCALL_DEFINE2(sethostname, char __user *, name, int, len) { return sys_sethostname(name, len); }
SYSCALL_DEFINE2(setdomainname, char __user *, name, int, len)
{
	return sys_setdomainname(name, len);
}
