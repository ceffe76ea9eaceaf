/*
 * A system call as a seccomp filter sees it; the kernel also uses it to
 * tell which call a blocked task is in. User ABI: compiles as C.
 */
#ifndef _UAPI_VATOK_SECCOMP_H
#define _UAPI_VATOK_SECCOMP_H

struct seccomp_data {
	__INT32_TYPE__ nr;			/* system-call number */
	__UINT32_TYPE__ arch;			/* audit architecture of the call */
	__UINT64_TYPE__ instruction_pointer;	/* user instruction pointer at entry */
	__UINT64_TYPE__ args[6];		/* the call's arguments */
};
_Static_assert(sizeof(struct seccomp_data) == 64, "seccomp_data is 64 bytes");
_Static_assert(__builtin_offsetof(struct seccomp_data, instruction_pointer) == 8, "seccomp_data layout");
_Static_assert(__builtin_offsetof(struct seccomp_data, args) == 16, "seccomp_data layout");

#endif /* _UAPI_VATOK_SECCOMP_H */
