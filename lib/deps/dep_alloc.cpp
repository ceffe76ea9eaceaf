/*
 * Memory for the dependency libraries. Each library gets the kernel's
 * allocators through its own hooks; these are the fallbacks its default
 * paths name in the kernel build (see lib/deps/include/stdlib.h). Large
 * requests (dictionaries, windows) go to the virtually contiguous
 * allocator, so the libraries never need physically contiguous megabytes.
 */
#include <vatok/bug.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/deps.h>

void *vatok_dep_malloc(size_t size)
{
	return kvmalloc(size, GFP_KERNEL);
}

void *vatok_dep_calloc(size_t n, size_t size)
{
	size_t bytes;

	if (__builtin_mul_overflow(n, size, &bytes))
		return nullptr;
	return kvmalloc(bytes, GFP_KERNEL | __GFP_ZERO);
}

void vatok_dep_free(void *p)
{
	kvfree(p);
}

void vatok_dep_abort(void)
{
	BUG();
}
