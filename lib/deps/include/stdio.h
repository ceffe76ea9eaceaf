/* <stdio.h> for the dependency libraries' kernel build: there are no files. */
#ifndef _VATOK_DEPS_STDIO_H
#define _VATOK_DEPS_STDIO_H
#include <stddef.h>
typedef struct vatok_dep_no_file FILE;
#endif
