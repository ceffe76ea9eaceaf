/*
 * Hooks the dependency libraries (compiled from their own sources, see
 * docs/dependencies.md) call back into the kernel: memory and the one
 * unrecoverable-error exit. C linkage, since C library code calls them.
 */
#ifndef _VATOK_DEPS_H
#define _VATOK_DEPS_H

#include <vatok/types.h>

extern "C" {
void *vatok_dep_malloc(size_t size);
void *vatok_dep_calloc(size_t n, size_t size);
void vatok_dep_free(void *p);
[[noreturn]] void vatok_dep_abort(void);
}

#endif
