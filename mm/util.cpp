/*
 * Small memory services used all over the kernel: duplicating strings and
 * buffers, the kvmalloc family, overflow-checked
 * vmalloc of arrays, address randomisation helpers, describing a pointer
 * in reports and the lock around changes of offline pages. Each fixes its
 * gfp mask, its limits and its failure codes, which callers rely on.
 */
#include <asm/pgtable.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/mm.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/sched/task_stack.h>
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
	/* kvmalloc memory may use huge mappings. */
	return __vmalloc_node_range(size, 1, VMALLOC_LOW, VMALLOC_HIGH, flags, PAGE_KERNEL, AREA_HUGE_OK, node,
				    __builtin_return_address(0));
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
	if (vmalloc_dump_obj(object))
		return;
	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (virt_addr_valid(object))
		type = "non-slab/vmalloc memory";
	else if (object == nullptr)
		type = "NULL pointer";
	else if (object == KMALLOC_EMPTY_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

void *__vmalloc_array(size_t n, size_t size, gfp_t flags)
{
	size_t bytes;

	if (unlikely(__builtin_mul_overflow(n, size, &bytes)))
		return nullptr;
	return __vmalloc(bytes, flags);
}

void *vmalloc_array(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL);
}

void *__vcalloc(size_t n, size_t size, gfp_t flags)
{
	return __vmalloc_array(n, size, flags | __GFP_ZERO);
}

void *vcalloc(size_t n, size_t size)
{
	return __vmalloc_array(n, size, GFP_KERNEL | __GFP_ZERO);
}

unsigned long randomize_stack_top(unsigned long stack_top)
{
	unsigned long random_variable = 0;

	if (current->flags & PF_RANDOMIZE) {
		random_variable = get_random_long();
		random_variable &= 0x3fffffUL;
		random_variable <<= PAGE_SHIFT;
	}
	return PAGE_ALIGN(stack_top) - random_variable;
}

unsigned long randomize_page(unsigned long start, unsigned long range)
{
	if (!IS_ALIGNED(start, PAGE_SIZE)) {
		range -= PAGE_ALIGN(start) - start;
		start = PAGE_ALIGN(start);
	}
	if (start > ULONG_MAX - range)
		range = ULONG_MAX - start;
	range >>= PAGE_SHIFT;
	if (range == 0)
		return start;
	return start + ((get_random_long() % range) << PAGE_SHIFT);
}

bool vma_is_stack_for_current(struct vm_area_struct *vma)
{
	unsigned long sp = task_pt_regs(current)->sp;

	return vma->vm_start <= sp && sp <= vma->vm_end;
}

/* Held for writing while pages change their offline state; readers freeze that state. */
static DECLARE_RWSEM(page_offline_rwsem);

void page_offline_freeze(void)
{
	down_read(&page_offline_rwsem);
}

void page_offline_thaw(void)
{
	up_read(&page_offline_rwsem);
}

void page_offline_begin(void)
{
	down_write(&page_offline_rwsem);
}

void page_offline_end(void)
{
	up_write(&page_offline_rwsem);
}
