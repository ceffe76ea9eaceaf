/*
 * vmalloc areas and vmalloc memory. A struct vm_struct names one reserved
 * range of the vmalloc space with an owner (vmalloc, vmap, ioremap): it is
 * created on top of the address allocator, found and detached again, and
 * torn down with its pages. vmalloc itself reserves an area, fills its
 * page array (in bulk, or with 2 MiB pages where allowed) and maps it.
 *
 * Frees from interrupt context cannot sleep, so they are pushed on a
 * per-CPU lock-free list (the freed memory itself is the list node) and a
 * work item does them.
 */
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/set_memory.h>
#include <vatok/limits.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/gfp.h>
#include <vatok/kernel.h>
#include <vatok/llist.h>
#include <vatok/log2.h>
#include <vatok/mm.h>
#include <vatok/mmzone.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/timer.h>
#include <vatok/vmalloc.h>
#include <vatok/workqueue.h>

#include "internal.h"
#include "vmalloc_internal.h"


/* 4 KiB pages held by all vmalloc areas. */
static atomic_long_t nr_vmalloc_pages;

static inline unsigned long totalram_pages(void)
{
	return (unsigned long)atomic_long_read(&_totalram_pages);
}

/* One tick between the retries of __GFP_NOFAIL callers. */
static void nofail_wait(void)
{
	schedule_timeout_uninterruptible(1);
}

struct vfree_deferred {
	struct llist_head list;
	struct work_struct wq;
};
static DEFINE_PER_CPU(struct vfree_deferred, vfree_deferred);

static void __vunmap(const void *addr, int deallocate_pages);

static void free_work(struct work_struct *w)
{
	struct vfree_deferred *p = container_of(w, struct vfree_deferred, wq);
	struct llist_node *t, *llnode;

	for (t = llist_del_all(&p->list); t; t = llnode) {
		llnode = t->next;
		__vunmap(t, 1);
	}
}

void vfree_deferred_init(void)
{
	int cpu;

	for_each_possible_cpu(cpu) {
		struct vfree_deferred *p = &per_cpu(vfree_deferred, cpu);

		init_llist_head(&p->list);
		INIT_WORK(&p->wq, free_work);
	}
}

/* Power-of-two alignment of an I/O mapping of size bytes: at least a page, at most 1 GiB. */
static unsigned long ioremap_area_align(unsigned long size)
{
	return 1UL << clamp(order_base_2(size), PAGE_SHIFT, PUD_SHIFT);
}

struct vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
				     unsigned long flags, unsigned long start, unsigned long end, int node,
				     gfp_t gfp_mask, const void *caller)
{
	struct vmap_area *va;
	struct vm_struct *area;

	BUG_ON(in_interrupt());
	size = ALIGN(size, 1UL << shift);
	if (unlikely(!size))
		return nullptr;
	/* A size within a page of the top wraps to 0 once the guard page is added. */
	if (!(flags & AREA_NO_GUARD) && unlikely(size > ULONG_MAX - PAGE_SIZE))
		return nullptr;

	if (flags & AREA_IOREMAP)
		align = ioremap_area_align(size);

	area = (struct vm_struct *)kzalloc_node(sizeof(*area), (gfp_mask & GFP_BEHAVIOUR_MASK) | __GFP_ZERO, node);
	if (unlikely(!area))
		return nullptr;

	if (!(flags & AREA_NO_GUARD))
		size += PAGE_SIZE;

	va = alloc_vmap_area(size, align, start, end, node, gfp_mask);
	if (IS_ERR(va)) {
		kfree(area);
		return nullptr;
	}

	spin_lock(&vmap_area_lock);
	area->flags = flags;
	area->addr = (void *)va->va_start;
	area->size = va->va_end - va->va_start;
	area->caller = caller;
	va->vm = area;
	spin_unlock(&vmap_area_lock);
	return area;
}

struct vm_struct *__get_vm_area_caller(unsigned long size, unsigned long flags, unsigned long start,
				       unsigned long end, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, start, end, NUMA_NO_NODE, GFP_KERNEL, caller);
}

struct vm_struct *get_vm_area(unsigned long size, unsigned long flags)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_LOW, VMALLOC_HIGH, NUMA_NO_NODE, GFP_KERNEL,
				  __builtin_return_address(0));
}

struct vm_struct *get_vm_area_caller(unsigned long size, unsigned long flags, const void *caller)
{
	return __get_vm_area_node(size, 1, PAGE_SHIFT, flags, VMALLOC_LOW, VMALLOC_HIGH, NUMA_NO_NODE, GFP_KERNEL,
				  caller);
}

/* The descriptor may go as soon as the lock is dropped: callers own the area they look up. */
struct vm_struct *find_vm_area(const void *addr)
{
	struct vmap_area *va = find_vmap_area((unsigned long)addr);

	return va ? va->vm : nullptr;
}

struct vm_struct *remove_vm_area(const void *addr)
{
	struct vmap_area *va;
	struct vm_struct *vm;

	spin_lock(&vmap_area_lock);
	va = __find_vmap_area((unsigned long)addr);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return nullptr;
	}
	/* Detached under the lock: of two removals only one gets the descriptor. */
	vm = va->vm;
	va->vm = nullptr;
	spin_unlock(&vmap_area_lock);

	free_unmap_vmap_area(va);
	return vm;
}

void free_vm_area(struct vm_struct *area)
{
	struct vm_struct *ret = remove_vm_area(area->addr);

	BUG_ON(ret != area);
	kfree(area);
}

/*
 * Unmaps the area. Its pages may have had their permissions changed
 * through its mapping (and so through their direct-map alias): with
 * AREA_RESET_PERMS the direct map of pages about to be freed goes invalid,
 * every alias is flushed at once, and the direct map comes back with its
 * default permissions, so no page returns to the allocator read-only or
 * executable and no TLB keeps a stale translation of it.
 */
static void vm_remove_mappings(struct vm_struct *area, int deallocate_pages)
{
	unsigned long start = ULONG_MAX, end = 0;
	unsigned int page_order = area->page_order;
	bool flush_reset = area->flags & AREA_RESET_PERMS;
	int flush_dmap = 0;

	remove_vm_area(area->addr);
	if (!flush_reset)
		return;

	/* Pages kept by the caller keep their direct map; only lazy aliases go. */
	if (!deallocate_pages) {
		vm_unmap_aliases();
		return;
	}

	for (unsigned int i = 0; i < area->nr_pages; i += 1U << page_order) {
		unsigned long addr = (unsigned long)page_address(area->pages[i]);

		if (addr) {
			unsigned long page_size = PAGE_SIZE << page_order;

			start = min(addr, start);
			end = max(addr + page_size, end);
			flush_dmap = 1;
		}
	}

	for (unsigned int i = 0; i < area->nr_pages; i++)
		(void)set_direct_map_invalid_noflush(area->pages[i]);
	_vm_unmap_aliases(start, end, flush_dmap);
	for (unsigned int i = 0; i < area->nr_pages; i++)
		(void)set_direct_map_default_noflush(area->pages[i]);
}

/*
 * Removes the mapping and, with deallocate_pages, frees the pages and the
 * page array, then the descriptor. May sleep.
 */
static void __vunmap(const void *addr, int deallocate_pages)
{
	struct vm_struct *area;

	if (!addr)
		return;
	if (WARN(!IS_ALIGNED((unsigned long)addr, PAGE_SIZE), "Trying to vfree() bad address (%p)\n", addr))
		return;

	area = find_vm_area(addr);
	if (unlikely(!area)) {
		WARN(1, KERN_ERR "Trying to vfree() nonexistent vm area (%p)\n", addr);
		return;
	}

	vm_remove_mappings(area, deallocate_pages);

	if (deallocate_pages) {
		for (unsigned int i = 0; i < area->nr_pages; i++) {
			struct page *page = area->pages[i];

			BUG_ON(!page);
			/* High-order pages were split when allocated. */
			__free_pages(page, 0);
			cond_resched();
		}
		atomic_long_sub((long)area->nr_pages, &nr_vmalloc_pages);
		kvfree(area->pages);
	}
	kfree(area);
}

/* Pushes addr on this CPU's deferred list; the first entry queues the work. */
static void __vfree_deferred(const void *addr)
{
	struct vfree_deferred *p = raw_cpu_ptr(&vfree_deferred);

	if (llist_add((struct llist_node *)addr, &p->list))
		schedule_work(&p->wq);
}

void vfree_atomic(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	__vfree_deferred(addr);
}

void vfree(const void *addr)
{
	BUG_ON(in_nmi());
	if (!addr)
		return;
	if (unlikely(in_interrupt()))
		__vfree_deferred(addr);
	else
		__vunmap(addr, 1);
}

void vunmap(const void *addr)
{
	BUG_ON(in_interrupt());
	if (addr)
		__vunmap(addr, 0);
}

void *vmap(struct page **pages, unsigned int count, unsigned long flags, pgprot_t prot)
{
	struct vm_struct *area;
	unsigned long addr, size = (unsigned long)count << PAGE_SHIFT;

	/* A mapping of caller pages always gets its guard page. */
	if (WARN_ON_ONCE(flags & AREA_NO_GUARD))
		flags &= ~AREA_NO_GUARD;
	if (count > totalram_pages())
		return nullptr;

	area = get_vm_area_caller(size, flags, __builtin_return_address(0));
	if (!area)
		return nullptr;
	addr = (unsigned long)area->addr;
	if (vmap_pages_range(addr, addr + size, __pgprot(pgprot_val(prot) | _PAGE_NX), pages, PAGE_SHIFT) < 0) {
		vunmap(area->addr);
		return nullptr;
	}
	if (flags & AREA_OWNS_PAGES) {
		area->pages = pages;
		area->nr_pages = count;
	}
	return area->addr;
}

/*
 * Fills pages[] with count order-0 pages (pieces of 2^order blocks, in
 * order); the number obtained. Order 0 goes to the bulk allocator first,
 * 100 at a time; what it cannot give comes one block at a time.
 */
static unsigned int vm_area_alloc_pages(gfp_t gfp, int nid, unsigned int order, unsigned int count,
					struct page **pages)
{
	unsigned int nr_allocated = 0;
	int preferred = nid == NUMA_NO_NODE ? 0 : nid;

	if (!order) {
		gfp_t bulk_gfp = gfp & ~__GFP_NOFAIL;

		while (nr_allocated < count) {
			unsigned int nr_request = min(100U, count - nr_allocated);
			unsigned int nr = (unsigned int)__alloc_pages_bulk(bulk_gfp, preferred, nullptr, (int)nr_request,
									   nullptr, pages + nr_allocated);

			nr_allocated += nr;
			cond_resched();
			if (nr != nr_request)
				break;
		}
	}

	while (nr_allocated < count) {
		struct page *page;

		if (fatal_signal_pending(current))
			break;
		page = __alloc_pages(gfp, order, preferred, nullptr);
		if (unlikely(!page))
			break;
		if (order)
			split_page(page, order);
		for (unsigned int i = 0; i < (1U << order); i++)
			pages[nr_allocated + i] = nth_page(page, i);
		cond_resched();
		nr_allocated += 1U << order;
	}
	return nr_allocated;
}

/* Fills and maps a reserved area; its address, or NULL with everything released. */
static void *__vmalloc_area_node(struct vm_struct *area, gfp_t gfp_mask, pgprot_t prot, unsigned int page_shift,
				 int node)
{
	const gfp_t nested_gfp = (gfp_mask & GFP_BEHAVIOUR_MASK) | __GFP_ZERO;
	const gfp_t orig_gfp_mask = gfp_mask;
	bool nofail = gfp_mask & __GFP_NOFAIL;
	unsigned long addr = (unsigned long)area->addr;
	unsigned long size = get_vm_area_size(area);
	unsigned int nr_small_pages = (unsigned int)(size >> PAGE_SHIFT);
	unsigned long array_size = (unsigned long)nr_small_pages * sizeof(struct page *);
	unsigned int page_order = page_shift - PAGE_SHIFT;
	int ret;

	/* The page allocator stays quiet: the report below names the caller's mask. */
	gfp_mask |= __GFP_NOWARN;
	if (!(gfp_mask & (GFP_DMA | GFP_DMA32)))
		gfp_mask |= __GFP_HIGHMEM;

	/* Large arrays are vmalloc memory themselves, 512 times smaller at each level. */
	if (array_size > PAGE_SIZE)
		area->pages = (struct page **)__vmalloc_node(array_size, 1, nested_gfp, node, area->caller);
	else
		area->pages = (struct page **)kmalloc_node(array_size, nested_gfp, node);
	if (!area->pages) {
		warn_alloc(orig_gfp_mask, nullptr, "vmalloc error: size %lu, failed to allocated page array size %lu",
			   (unsigned long)nr_small_pages * PAGE_SIZE, array_size);
		free_vm_area(area);
		return nullptr;
	}

	area->page_order = page_order;
	area->nr_pages = vm_area_alloc_pages(gfp_mask, node, page_order, nr_small_pages, area->pages);
	atomic_long_add((long)area->nr_pages, &nr_vmalloc_pages);

	if (area->nr_pages != nr_small_pages) {
		if (!fatal_signal_pending(current))
			warn_alloc(orig_gfp_mask, nullptr, "vmalloc error: size %lu, page order %u, failed to allocate pages",
				   (unsigned long)area->nr_pages * PAGE_SIZE, page_order);
		goto fail;
	}

	do {
		ret = vmap_pages_range(addr, addr + size, prot, area->pages, page_shift);
		if (nofail && ret < 0)
			nofail_wait();
	} while (nofail && ret < 0);
	if (ret < 0) {
		warn_alloc(orig_gfp_mask, nullptr, "vmalloc error: size %lu, failed to map pages",
			   (unsigned long)area->nr_pages * PAGE_SIZE);
		goto fail;
	}
	return area->addr;

fail:
	vfree(area->addr);
	return nullptr;
}

void *__vmalloc_node_range(unsigned long size, unsigned long align, unsigned long start, unsigned long end,
			   gfp_t gfp_mask, pgprot_t prot, unsigned long vm_flags, int node, const void *caller)
{
	const unsigned long real_size = size, real_align = align;
	unsigned int shift = PAGE_SHIFT;
	struct vm_struct *area;
	void *ret;

	if (WARN_ON_ONCE(!size))
		return nullptr;
	if ((size >> PAGE_SHIFT) > totalram_pages()) {
		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, exceeds total pages", real_size);
		return nullptr;
	}

	if (vmap_allow_huge && (vm_flags & AREA_HUGE_OK)) {
		unsigned long size_per_node = size;

		/* One node here: the whole request is the share of each node. */
		if (size_per_node >= PMD_SIZE) {
			shift = PMD_SHIFT;
			align = max(real_align, 1UL << shift);
		} else {
			align = max(real_align, PAGE_SIZE);
		}
	}

again:
	area = __get_vm_area_node(real_size, align, shift, AREA_VMALLOC | AREA_UNFINISHED | vm_flags, start, end,
				  node, gfp_mask, caller);
	if (!area) {
		bool nofail = gfp_mask & __GFP_NOFAIL;

		warn_alloc(gfp_mask, nullptr, "vmalloc error: size %lu, vm_struct allocation failed%s", real_size,
			   nofail ? ". Retrying." : "");
		if (nofail) {
			nofail_wait();
			goto again;
		}
		goto fail;
	}

	ret = __vmalloc_area_node(area, gfp_mask, prot, shift, node);
	if (!ret)
		goto fail;

	/* Readers of the page array skip unfinished areas: publish the array first. */
	smp_wmb();
	area->flags &= ~AREA_UNFINISHED;
	return area->addr;

fail:
	if (shift > PAGE_SHIFT) {
		/* No 2 MiB pages: once more with small ones. */
		shift = PAGE_SHIFT;
		align = real_align;
		goto again;
	}
	return nullptr;
}

void *__vmalloc_node(unsigned long size, unsigned long align, gfp_t gfp_mask, int node, const void *caller)
{
	return __vmalloc_node_range(size, align, VMALLOC_LOW, VMALLOC_HIGH, gfp_mask, PAGE_KERNEL, 0, node,
				    caller);
}

void *__vmalloc(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node(size, 1, gfp_mask, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vzalloc(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_huge(unsigned long size, gfp_t gfp_mask)
{
	return __vmalloc_node_range(size, 1, VMALLOC_LOW, VMALLOC_HIGH, gfp_mask, PAGE_KERNEL, AREA_HUGE_OK,
				    NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE_SIZE, VMALLOC_LOW, VMALLOC_HIGH, GFP_KERNEL | __GFP_ZERO,
				    PAGE_KERNEL, AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32(unsigned long size)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | GFP_DMA32, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_32_user(unsigned long size)
{
	return __vmalloc_node_range(size, PAGE_SIZE, VMALLOC_LOW, VMALLOC_HIGH, GFP_KERNEL | GFP_DMA32 | __GFP_ZERO,
				    PAGE_KERNEL, AREA_USERMAP, NUMA_NO_NODE, __builtin_return_address(0));
}

void *vmalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL, node, __builtin_return_address(0));
}

void *vzalloc_node(unsigned long size, int node)
{
	return __vmalloc_node(size, 1, GFP_KERNEL | __GFP_ZERO, node, __builtin_return_address(0));
}

unsigned long vmalloc_nr_pages(void)
{
	return (unsigned long)atomic_long_read(&nr_vmalloc_pages);
}

bool vmalloc_dump_obj(void *object)
{
	unsigned long addr = PAGE_ALIGN((unsigned long)object);
	const void *caller;
	struct vmap_area *va;
	unsigned long start;
	unsigned int nr_pages;

	/* Error reports may run with the lock already held. */
	if (!spin_trylock(&vmap_area_lock))
		return false;
	va = __find_vmap_area(addr);
	if (!va || !va->vm) {
		spin_unlock(&vmap_area_lock);
		return false;
	}
	start = (unsigned long)va->vm->addr;
	caller = va->vm->caller;
	nr_pages = va->vm->nr_pages;
	spin_unlock(&vmap_area_lock);
	pr_cont(" %u-page vmalloc region starting at %#lx allocated at %pS\n", nr_pages, start, caller);
	return true;
}
