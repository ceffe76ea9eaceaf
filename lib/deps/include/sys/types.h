/* <sys/types.h> for the dependency libraries' kernel build. */
#ifndef _VATOK_DEPS_SYS_TYPES_H
#define _VATOK_DEPS_SYS_TYPES_H
#include <stddef.h>
typedef long ssize_t;
typedef long off_t;
typedef int pid_t;
typedef unsigned short u_short;
typedef unsigned int u_int;
typedef unsigned long u_long;
#endif
