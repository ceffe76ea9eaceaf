/*
 * <stdlib.h> for the dependency libraries' kernel build. Every library is
 * handed the kernel's allocators through its own allocator hooks; the few
 * default paths that still name malloc/free land in the adapters'
 * kmalloc-backed versions, never in a C library.
 */
#ifndef _VATOK_DEPS_STDLIB_H
#define _VATOK_DEPS_STDLIB_H

#include <stddef.h>

void *vatok_dep_malloc(size_t size);
void *vatok_dep_calloc(size_t n, size_t size);
void vatok_dep_free(void *p);
void vatok_dep_abort(void) __attribute__((noreturn));

/* Object-like, so that struct members named free or malloc follow along. */
#define malloc vatok_dep_malloc
#define calloc vatok_dep_calloc
#define free vatok_dep_free
#define abort vatok_dep_abort

#endif
