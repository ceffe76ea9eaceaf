/*
 * Small memory services used all over the kernel: duplicating strings and
 * buffers, the kvmalloc family and describing a pointer in reports. Each fixes its gfp mask, its limits and its failure
 * codes, which callers rely on.
 */
#include <asm/sections.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/mm.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/vmalloc.h>

#include "slab.h"

void *kmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_node_track_caller(len, gfp, NUMA_NO_NODE, _RET_IP_);

	if (p)
		memcpy(p, src, len);
	return p;
}

void *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	char *buf;

	if (!s)
		return nullptr;
	buf = (char *)__kmalloc_node_track_caller(len + 1, gfp, NUMA_NO_NODE, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strlen(s) + 1;
	buf = (char *)__kmalloc_node_track_caller(len, gfp, NUMA_NO_NODE, _RET_IP_);
	if (buf)
		memcpy(buf, s, len);
	return buf;
}

static bool is_kernel_rodata(const void *x)
{
	return (unsigned long)x >= (unsigned long)__start_rodata && (unsigned long)x < (unsigned long)__end_rodata;
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	size_t len;
	char *buf;

	if (!s)
		return nullptr;
	len = strnlen(s, max);
	buf = (char *)__kmalloc_node_track_caller(len + 1, gfp, NUMA_NO_NODE, _RET_IP_);
	if (buf) {
		memcpy(buf, s, len);
		buf[len] = '\0';
	}
	return buf;
}

/* kmalloc first; above a page, vmalloc when kmalloc fails and the caller may sleep. */
void *kvmalloc_node(size_t size, gfp_t flags, int node)
{
	gfp_t kmalloc_flags = flags;

	if (size > PAGE_SIZE) {
		kmalloc_flags |= __GFP_NOWARN;
		if (!(kmalloc_flags & __GFP_RETRY_MAYFAIL))
			kmalloc_flags |= __GFP_NORETRY;
		kmalloc_flags &= ~__GFP_NOFAIL;
	}
	void *ret = __kmalloc_node_track_caller(size, kmalloc_flags, node, _RET_IP_);

	if (ret || size <= PAGE_SIZE)
		return ret;
	if (!gfpflags_allow_blocking(flags))
		return nullptr;
	if (unlikely(size > INT_MAX)) {
		WARN_ON_ONCE(!(flags & __GFP_NOWARN));
		return nullptr;
	}
	return __vmalloc(size, flags);
}

void kvfree(const void *addr)
{
	if (is_vmalloc_addr(addr))
		vfree(addr);
	else
		kfree(addr);
}

void kvfree_sensitive(const void *addr, size_t len)
{
	if (likely(!ZERO_OR_NULL_PTR(addr))) {
		memzero_explicit((void *)addr, len);
		kvfree(addr);
	}
}

void *kvrealloc(const void *p, size_t oldsize, size_t newsize, gfp_t flags)
{
	void *newp;

	if (oldsize >= newsize)
		return (void *)p;
	newp = kvmalloc(newsize, flags);
	if (!newp)
		return nullptr;
	memcpy(newp, p, oldsize);
	kvfree(p);
	return newp;
}

void mem_dump_obj(void *object)
{
	const char *type;

	if (virt_addr_valid(object) && PageFlag(compound_head(virt_to_page(object)), PG_slab)) {
		struct slab *slab = page_slab(compound_head(virt_to_page(object)));

		pr_cont(" slab %s start %px\n", slab->slab_cache->name, object);
		return;
	}
	if (virt_addr_valid(object))
		type = "non-slab/vmalloc memory";
	else if (object == nullptr)
		type = "NULL pointer";
	else if (object == KMALLOC_EMPTY_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}
