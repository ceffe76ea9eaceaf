/*
 * The vmalloc address space: ranges of kernel virtual addresses (vmap
 * areas) handed out from a request's [vstart, vend) window and taken
 * back. Busy areas sit in an address-ordered tree and list; free space
 * sits in a second tree whose nodes carry the largest free size of their
 * subtree, so that the lowest block that fits a request is found in
 * logarithmic time. Adjacent free blocks are always merged.
 *
 * Page tables are not touched here. An area that was never mapped is
 * reusable at once; one whose page tables were cleared waits in a lazy
 * set until a purge flushes the TLB for the whole set in one go.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/limits.h>
#include <vatok/list.h>
#include <vatok/log2.h>
#include <vatok/mutex.h>
#include <vatok/notifier.h>
#include <vatok/sched.h>
#include <vatok/workqueue.h>
#include <asm/tlbflush.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/rbtree_augmented.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/vmalloc.h>

#include "internal.h"
#include "vmalloc_internal.h"

/* Also taken by the area layer to publish and detach descriptors. */
DEFINE_SPINLOCK(vmap_area_lock);
static struct rb_root vmap_area_root = RB_ROOT;
LIST_HEAD(vmap_area_list);

static DEFINE_SPINLOCK(free_vmap_area_lock);
static struct rb_root free_vmap_area_root = RB_ROOT;
static LIST_HEAD(free_vmap_area_list);

/* Areas whose page tables are cleared but whose TLB entries may be stale. */
static DEFINE_SPINLOCK(purge_vmap_area_lock);
static struct rb_root purge_vmap_area_root = RB_ROOT;
static LIST_HEAD(purge_vmap_area_list);
static atomic_long_t vmap_lazy_nr;
static DEFINE_MUTEX(vmap_purge_lock);

static struct kmem_cache *vmap_area_cachep;
static bool vmap_initialized;

/* Asked to give back address space when an allocation finds none. */
static BLOCKING_NOTIFIER_HEAD(vmap_notify_list);

/* Areas registered during boot, before the trees exist, in address order. */
static struct vm_struct *vmlist;

static void drain_vmap_area_work(struct work_struct *work);
static struct work_struct drain_vmap_work = {
	.data = WORK_DATA_INIT(),
	.entry = LIST_HEAD_INIT(drain_vmap_work.entry),
	.func = drain_vmap_area_work,
};

/* One spare area object per CPU, for the split that needs a second object. */
static DEFINE_PER_CPU(struct vmap_area *, ne_fit_preload_node);

enum fit_type {
	NOTHING_FIT = 0,
	FL_FIT_TYPE = 1,	/* takes the whole free block */
	LE_FIT_TYPE = 2,	/* takes its left edge */
	RE_FIT_TYPE = 3,	/* takes its right edge */
	NE_FIT_TYPE = 4,	/* lies strictly inside it */
};

static inline unsigned long va_size(const struct vmap_area *va)
{
	return va->va_end - va->va_start;
}

static inline unsigned long get_subtree_max_size(const struct rb_node *node)
{
	return node ? rb_entry(node, struct vmap_area, rb_node)->subtree_max_size : 0;
}

static inline unsigned long compute_subtree_max_size(const struct vmap_area *va)
{
	return max(va_size(va), max(get_subtree_max_size(va->rb_node.rb_left),
				    get_subtree_max_size(va->rb_node.rb_right)));
}

static void free_vmap_area_rb_augment_cb_propagate(struct rb_node *rb, struct rb_node *stop)
{
	while (rb != stop) {
		struct vmap_area *va = rb_entry(rb, struct vmap_area, rb_node);
		unsigned long augmented = compute_subtree_max_size(va);

		if (va->subtree_max_size == augmented)
			break;
		va->subtree_max_size = augmented;
		rb = rb_parent(&va->rb_node);
	}
}

static void free_vmap_area_rb_augment_cb_copy(struct rb_node *rb_old, struct rb_node *rb_new)
{
	rb_entry(rb_new, struct vmap_area, rb_node)->subtree_max_size =
		rb_entry(rb_old, struct vmap_area, rb_node)->subtree_max_size;
}

static void free_vmap_area_rb_augment_cb_rotate(struct rb_node *rb_old, struct rb_node *rb_new)
{
	struct vmap_area *old = rb_entry(rb_old, struct vmap_area, rb_node);

	rb_entry(rb_new, struct vmap_area, rb_node)->subtree_max_size = old->subtree_max_size;
	old->subtree_max_size = compute_subtree_max_size(old);
}

static const struct rb_augment_callbacks free_vmap_area_rb_augment_cb = {
	.propagate = free_vmap_area_rb_augment_cb_propagate,
	.copy = free_vmap_area_rb_augment_cb_copy,
	.rotate = free_vmap_area_rb_augment_cb_rotate,
};

/* From node up to the root, stopping where the value no longer changes. */
static void augment_tree_propagate_from(struct vmap_area *va)
{
	free_vmap_area_rb_augment_cb_propagate(&va->rb_node, nullptr);
}

/*
 * Where va links into the tree: the child slot, and its parent in *parent,
 * searched from the root or from a given node. NULL (with a warning) when
 * va overlaps an area already there.
 */
static struct rb_node **find_va_links(struct vmap_area *va, struct rb_root *root, struct rb_node *from,
				      struct rb_node **parent)
{
	struct rb_node **link;
	struct rb_node *p = nullptr;

	if (root) {
		link = &root->rb_node;
	} else {
		/* From a node: start at the slot that points to it. */
		p = rb_parent(from);
		if (!p)
			link = &free_vmap_area_root.rb_node;
		else
			link = p->rb_left == from ? &p->rb_left : &p->rb_right;
	}

	while (*link) {
		struct vmap_area *tmp_va = rb_entry(*link, struct vmap_area, rb_node);

		p = *link;
		if (va->va_end <= tmp_va->va_start) {
			link = &(*link)->rb_left;
		} else if (va->va_start >= tmp_va->va_end) {
			link = &(*link)->rb_right;
		} else {
			WARN(1, "vmalloc bug: 0x%lx-0x%lx overlaps with 0x%lx-0x%lx\n", va->va_start, va->va_end,
			     tmp_va->va_start, tmp_va->va_end);
			return nullptr;
		}
	}
	*parent = p;
	return link;
}

/* The list position that follows from the tree position: the list head to insert after's next. */
static struct list_head *get_va_next_sibling(struct rb_node *parent, struct rb_node **link)
{
	struct vmap_area *va;

	if (unlikely(!parent))
		return nullptr;	/* empty tree: the head itself */
	va = rb_entry(parent, struct vmap_area, rb_node);
	return &parent->rb_right == link ? va->list.next : &va->list;
}

static void __link_va(struct vmap_area *va, struct rb_root *root, struct rb_node *parent, struct rb_node **link,
		      struct list_head *head, bool augment)
{
	struct list_head *next = get_va_next_sibling(parent, link);

	rb_link_node(&va->rb_node, parent, link);
	if (augment) {
		va->subtree_max_size = 0;
		rb_insert_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
		augment_tree_propagate_from(va);
	} else {
		rb_insert_color(&va->rb_node, root);
	}
	/* Before next in address order; next is the head for the last area. */
	list_add_tail(&va->list, next ? next : head);
}

static void __unlink_va(struct vmap_area *va, struct rb_root *root, bool augment)
{
	if (WARN_ON(RB_EMPTY_NODE(&va->rb_node)))
		return;
	if (augment)
		rb_erase_augmented(&va->rb_node, root, &free_vmap_area_rb_augment_cb);
	else
		rb_erase(&va->rb_node, root);
	list_del_init(&va->list);
	RB_CLEAR_NODE(&va->rb_node);
}

static void insert_vmap_area(struct vmap_area *va, struct rb_root *root, struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);

	if (link)
		__link_va(va, root, parent, link, head, false);
}

static void insert_vmap_area_augment(struct vmap_area *va, struct rb_node *from, struct rb_root *root,
				     struct list_head *head)
{
	struct rb_node *parent;
	struct rb_node **link = from ? find_va_links(va, nullptr, from, &parent) : find_va_links(va, root, nullptr, &parent);

	if (link)
		__link_va(va, root, parent, link, head, true);
}

/*
 * Puts va's range into a tree (the free space, augmented, or the lazy
 * set), merged with the neighbours it touches; the area that now holds
 * the range, or NULL on an overlap.
 */
static struct vmap_area *__merge_or_add_vmap_area(struct vmap_area *va, struct rb_root *root,
						  struct list_head *head, bool augment)
{
	struct rb_node *parent;
	struct rb_node **link = find_va_links(va, root, nullptr, &parent);
	struct list_head *next;
	struct vmap_area *sibling;
	bool merged = false;

	if (!link)
		return nullptr;

	next = get_va_next_sibling(parent, link);
	if (!next)
		next = head;

	if (next != head) {
		sibling = list_entry(next, struct vmap_area, list);
		if (sibling->va_start == va->va_end) {
			sibling->va_start = va->va_start;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	if (next->prev != head) {
		sibling = list_entry(next->prev, struct vmap_area, list);
		if (sibling->va_end == va->va_start) {
			if (merged)
				__unlink_va(va, root, augment);
			sibling->va_end = va->va_end;
			kmem_cache_free(vmap_area_cachep, va);
			va = sibling;
			merged = true;
		}
	}

	if (!merged)
		__link_va(va, root, parent, link, head, augment);
	if (augment)
		augment_tree_propagate_from(va);
	return va;
}

static struct vmap_area *merge_or_add_vmap_area_augment(struct vmap_area *va, struct rb_root *root,
							struct list_head *head)
{
	return __merge_or_add_vmap_area(va, root, head, true);
}

/* Whether va can hold size bytes at align inside the window starting at vstart. */
static bool is_within_this_va(struct vmap_area *va, unsigned long size, unsigned long align, unsigned long vstart)
{
	unsigned long nva_start_addr;

	if (va->va_start > vstart)
		nva_start_addr = ALIGN(va->va_start, align);
	else
		nva_start_addr = ALIGN(vstart, align);

	/* The rounding, or the request, ran past the end of the address space. */
	if (nva_start_addr + size < nva_start_addr || nva_start_addr < vstart)
		return false;
	return nva_start_addr + size <= va->va_end;
}

/* The lowest free block that can satisfy the request, or NULL. */
static struct vmap_area *find_vmap_lowest_match(struct rb_root *root, unsigned long size, unsigned long align,
						unsigned long vstart, bool adjust_search_size)
{
	struct vmap_area *va;
	struct rb_node *node;
	unsigned long length;

	node = root->rb_node;
	/* A larger alignment may need up to align - 1 more bytes of the block. */
	length = adjust_search_size ? size + align - 1 : size;

	while (node) {
		va = rb_entry(node, struct vmap_area, rb_node);

		if (get_subtree_max_size(node->rb_left) >= length && vstart < va->va_start) {
			node = node->rb_left;
		} else {
			if (is_within_this_va(va, size, align, vstart))
				return va;
			if (get_subtree_max_size(node->rb_right) >= length) {
				node = node->rb_right;
				continue;
			}
			/*
			 * Nothing here: climb, and take the first right subtree
			 * of an ancestor that may hold the request.
			 */
			while ((node = rb_parent(node))) {
				va = rb_entry(node, struct vmap_area, rb_node);
				if (is_within_this_va(va, size, align, vstart))
					return va;
				if (get_subtree_max_size(node->rb_right) >= length && vstart <= va->va_start) {
					vstart = va->va_start + 1;
					node = node->rb_right;
					break;
				}
			}
		}
	}
	return nullptr;
}

static enum fit_type classify_va_fit_type(struct vmap_area *va, unsigned long nva_start_addr, unsigned long size)
{
	if (nva_start_addr < va->va_start || nva_start_addr + size > va->va_end)
		return NOTHING_FIT;
	if (va->va_start == nva_start_addr)
		return va->va_end == nva_start_addr + size ? FL_FIT_TYPE : LE_FIT_TYPE;
	return va->va_end == nva_start_addr + size ? RE_FIT_TYPE : NE_FIT_TYPE;
}

static int adjust_va_to_fit_type(struct rb_root *root, struct list_head *head, struct vmap_area *va,
				 unsigned long nva_start_addr, unsigned long size)
{
	struct vmap_area *lva = nullptr;
	enum fit_type type = classify_va_fit_type(va, nva_start_addr, size);

	switch (type) {
	case FL_FIT_TYPE:
		__unlink_va(va, root, true);
		kmem_cache_free(vmap_area_cachep, va);
		return 0;
	case LE_FIT_TYPE:
		va->va_start += size;
		break;
	case RE_FIT_TYPE:
		va->va_end = nva_start_addr;
		break;
	case NE_FIT_TYPE:
		lva = this_cpu_xchg(ne_fit_preload_node, (struct vmap_area *)nullptr);
		if (unlikely(!lva)) {
			lva = (struct vmap_area *)kmem_cache_alloc(vmap_area_cachep, GFP_NOWAIT);
			if (!lva) {
				WARN_ON_ONCE(1);
				return -1;
			}
		}
		/* The new object is the left piece, the block the right one. */
		lva->va_start = va->va_start;
		lva->va_end = nva_start_addr;
		va->va_start = nva_start_addr + size;
		break;
	default:
		WARN_ON_ONCE(1);
		return -1;
	}

	augment_tree_propagate_from(va);
	if (lva)
		insert_vmap_area_augment(lva, &va->rb_node, root, head);
	return 0;
}

/* Carves the request out of the free space; vend when nothing fits. */
static unsigned long __alloc_vmap_area(struct rb_root *root, struct list_head *head, unsigned long size,
				       unsigned long align, unsigned long vstart, unsigned long vend)
{
	bool adjust_search_size = true;
	unsigned long nva_start_addr;
	struct vmap_area *va;

	if (align <= PAGE_SIZE || (vend - vstart) == size)
		adjust_search_size = false;

	va = find_vmap_lowest_match(root, size, align, vstart, adjust_search_size);
	if (unlikely(!va))
		return vend;

	nva_start_addr = va->va_start > vstart ? ALIGN(va->va_start, align) : ALIGN(vstart, align);
	if (nva_start_addr + size > vend)
		return vend;

	if (adjust_va_to_fit_type(root, head, va, nva_start_addr, size))
		return vend;
	return nva_start_addr;
}

/* Pages of address space the lazy set may hold: 32 MiB per bit of the CPU count. */
static unsigned long lazy_max_pages(void)
{
	return (unsigned long)fls((int)pcp_online_cpus()) * (32UL * 1024 * 1024 / PAGE_SIZE);
}

/*
 * Returns the lazy set to the free space after one TLB flush over its
 * whole span (widened to [start, end) of the caller's own). True if
 * anything was purged. The caller holds vmap_purge_lock.
 */
static bool __purge_vmap_area_lazy(unsigned long start, unsigned long end)
{
	LIST_HEAD(local_purge_list);
	struct vmap_area *va, *n_va;
	unsigned long resched_threshold;

	spin_lock(&purge_vmap_area_lock);
	purge_vmap_area_root = RB_ROOT;
	list_replace_init(&purge_vmap_area_list, &local_purge_list);
	spin_unlock(&purge_vmap_area_lock);

	if (unlikely(list_empty(&local_purge_list)))
		return false;

	start = min(start, list_first_entry(&local_purge_list, struct vmap_area, list)->va_start);
	end = max(end, list_last_entry(&local_purge_list, struct vmap_area, list)->va_end);
	flush_tlb_kernel_range(start, end);
	resched_threshold = lazy_max_pages() << 1;

	spin_lock(&free_vmap_area_lock);
	list_for_each_entry_safe(va, n_va, &local_purge_list, list) {
		unsigned long nr = (va->va_end - va->va_start) >> PAGE_SHIFT;

		list_del_init(&va->list);
		RB_CLEAR_NODE(&va->rb_node);
		if (!merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list))
			continue;
		atomic_long_sub((long)nr, &vmap_lazy_nr);
		if ((unsigned long)atomic_long_read(&vmap_lazy_nr) < resched_threshold) {
			spin_unlock(&free_vmap_area_lock);
			cond_resched();
			spin_lock(&free_vmap_area_lock);
		}
	}
	spin_unlock(&free_vmap_area_lock);
	return true;
}

void purge_vmap_area_lazy(void)
{
	mutex_lock(&vmap_purge_lock);
	__purge_vmap_area_lazy(ULONG_MAX, 0);
	mutex_unlock(&vmap_purge_lock);
}

/*
 * Drops every lazily freed mapping, so no stale alias of a page survives
 * an attribute change; with flush, [start, end) is flushed from every
 * TLB even when nothing was lazy. May sleep.
 */
void _vm_unmap_aliases(unsigned long start, unsigned long end, int flush)
{
	mutex_lock(&vmap_purge_lock);
	if (!__purge_vmap_area_lazy(start, end) && flush)
		flush_tlb_kernel_range(start, end);
	mutex_unlock(&vmap_purge_lock);
}

void vm_unmap_aliases(void)
{
	_vm_unmap_aliases(ULONG_MAX, 0, 0);
}

/* Background purge once the lazy set holds more than lazy_max_pages(). */
static void drain_vmap_area_work(struct work_struct *work)
{
	do {
		mutex_lock(&vmap_purge_lock);
		__purge_vmap_area_lazy(ULONG_MAX, 0);
		mutex_unlock(&vmap_purge_lock);
	} while ((unsigned long)atomic_long_read(&vmap_lazy_nr) > lazy_max_pages());
}

/*
 * Moves a busy area whose page tables are already cleared to the lazy
 * set; its addresses come back after the next purge, which a work item
 * runs once the set grows past lazy_max_pages().
 */
void free_vmap_area_noflush(struct vmap_area *va)
{
	unsigned long nr_lazy;

	spin_lock(&vmap_area_lock);
	__unlink_va(va, &vmap_area_root, false);
	spin_unlock(&vmap_area_lock);

	nr_lazy = (unsigned long)atomic_long_add_return((long)((va->va_end - va->va_start) >> PAGE_SHIFT),
							&vmap_lazy_nr);

	spin_lock(&purge_vmap_area_lock);
	__merge_or_add_vmap_area(va, &purge_vmap_area_root, &purge_vmap_area_list, false);
	spin_unlock(&purge_vmap_area_lock);

	if (unlikely(nr_lazy > lazy_max_pages()))
		schedule_work(&drain_vmap_work);
}

int register_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmap_notify_list, nb);
}

int unregister_vmap_purge_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmap_notify_list, nb);
}

static DEFINE_RATELIMIT_STATE(alloc_vmap_area_rs, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

struct vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
				  unsigned long vend, int node, gfp_t gfp_mask)
{
	struct vmap_area *va;
	unsigned long addr;
	bool purged = false;

	BUG_ON(!size);
	BUG_ON(size & ~PAGE_MASK);
	BUG_ON(!is_power_of_2(align));

	if (unlikely(!vmap_initialized))
		return (struct vmap_area *)ERR_PTR(-EBUSY);

	gfp_mask &= GFP_BEHAVIOUR_MASK;
	va = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, gfp_mask, node);
	if (unlikely(!va))
		return (struct vmap_area *)ERR_PTR(-ENOMEM);

retry:
	/* A spare object for a split, allocated before the lock is taken. */
	if (!this_cpu_read(ne_fit_preload_node)) {
		struct vmap_area *pva = (struct vmap_area *)kmem_cache_alloc_node(vmap_area_cachep, gfp_mask, node);

		if (pva && this_cpu_cmpxchg(ne_fit_preload_node, (struct vmap_area *)nullptr, pva))
			kmem_cache_free(vmap_area_cachep, pva);
	}

	spin_lock(&free_vmap_area_lock);
	addr = __alloc_vmap_area(&free_vmap_area_root, &free_vmap_area_list, size, align, vstart, vend);
	spin_unlock(&free_vmap_area_lock);

	if (unlikely(addr == vend) && !purged) {
		/* Lazily freed space may fit once its TLB entries are flushed. */
		purge_vmap_area_lazy();
		purged = true;
		goto retry;
	}

	if (unlikely(addr == vend)) {
		unsigned long freed = 0;

		/* Holders of cached address space may give some back. */
		blocking_notifier_call_chain(&vmap_notify_list, 0, &freed);
		if (freed > 0) {
			purged = false;
			goto retry;
		}
		if (!(gfp_mask & __GFP_NOWARN) && __ratelimit(&alloc_vmap_area_rs))
			pr_warn("vmap allocation for size %lu failed: use vmalloc=<size> to increase size\n", size);
		kmem_cache_free(vmap_area_cachep, va);
		return (struct vmap_area *)ERR_PTR(-EBUSY);
	}

	va->va_start = addr;
	va->va_end = addr + size;
	va->vm = nullptr;

	spin_lock(&vmap_area_lock);
	insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	spin_unlock(&vmap_area_lock);

	BUG_ON(!IS_ALIGNED(va->va_start, align));
	BUG_ON(va->va_start < vstart);
	BUG_ON(va->va_end > vend);
	return va;
}

/* Returns a busy area that was never mapped straight to the free space. */
void free_vmap_area(struct vmap_area *va)
{
	spin_lock(&vmap_area_lock);
	__unlink_va(va, &vmap_area_root, false);
	spin_unlock(&vmap_area_lock);

	spin_lock(&free_vmap_area_lock);
	merge_or_add_vmap_area_augment(va, &free_vmap_area_root, &free_vmap_area_list);
	spin_unlock(&free_vmap_area_lock);
}

struct vmap_area *__find_vmap_area(unsigned long addr)
{
	struct rb_node *n = vmap_area_root.rb_node;

	while (n) {
		struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);

		if (addr < va->va_start)
			n = n->rb_left;
		else if (addr >= va->va_end)
			n = n->rb_right;
		else
			return va;
	}
	return nullptr;
}

struct vmap_area *find_vmap_area(unsigned long addr)
{
	struct vmap_area *found;

	spin_lock(&vmap_area_lock);
	found = __find_vmap_area(addr);
	spin_unlock(&vmap_area_lock);
	return found;
}

bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = (unsigned long)x;

	return addr >= VMALLOC_LOW && addr < VMALLOC_HIGH;
}

/*
 * Boot registration of an area whose address is fixed: it joins the boot
 * list in address order and must not overlap a neighbour.
 */
void __init vm_area_add_early(struct vm_struct *vm)
{
	struct vm_struct *tmp, **p;

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (tmp = *p) != nullptr; p = &tmp->next) {
		if ((unsigned long)tmp->addr >= (unsigned long)vm->addr) {
			BUG_ON((unsigned long)tmp->addr < (unsigned long)vm->addr + vm->size);
			break;
		}
		BUG_ON((unsigned long)tmp->addr + tmp->size > (unsigned long)vm->addr);
	}
	vm->next = *p;
	*p = vm;
}

/* Boot registration at the first gap of the vmalloc range that holds vm->size at align. */
void __init vm_area_register_early(struct vm_struct *vm, size_t align)
{
	struct vm_struct *cur, **p;
	unsigned long addr = ALIGN(VMALLOC_LOW, align);

	BUG_ON(vmap_initialized);
	for (p = &vmlist; (cur = *p) != nullptr; p = &cur->next) {
		if ((unsigned long)cur->addr - addr >= vm->size)
			break;
		addr = ALIGN((unsigned long)cur->addr + cur->size, align);
	}
	BUG_ON(addr > VMALLOC_HIGH - vm->size);
	vm->addr = (void *)addr;
	vm->next = *p;
	*p = vm;
}

/* The deferred-free lists of the area layer; nothing to set up where it is absent. */
__weak void vfree_deferred_init(void)
{
}

static void insert_free_block(unsigned long start, unsigned long end)
{
	struct vmap_area *free = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);

	if (WARN_ON_ONCE(!free))
		return;
	free->va_start = start;
	free->va_end = end;
	insert_vmap_area_augment(free, nullptr, &free_vmap_area_root, &free_vmap_area_list);
}

/*
 * Boot set-up of the address space: the area cache, the areas registered
 * early as busy, and the free space as everything from 1 to the largest
 * address outside them.
 */
void vmalloc_init(void)
{
	struct vmap_area *busy;
	unsigned long cursor = 1;

	vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(struct vmap_area), 0, SLAB_PANIC_ON_FAIL, nullptr);
	vfree_deferred_init();

	for (struct vm_struct *tmp = vmlist; tmp; tmp = tmp->next) {
		struct vmap_area *va = (struct vmap_area *)kmem_cache_zalloc(vmap_area_cachep, GFP_NOWAIT);

		if (WARN_ON_ONCE(!va))
			continue;
		va->va_start = (unsigned long)tmp->addr;
		va->va_end = va->va_start + tmp->size;
		va->vm = tmp;
		insert_vmap_area(va, &vmap_area_root, &vmap_area_list);
	}

	list_for_each_entry(busy, &vmap_area_list, list) {
		if (busy->va_start > cursor)
			insert_free_block(cursor, busy->va_start);
		cursor = busy->va_end;
	}
	if (cursor < ULONG_MAX)
		insert_free_block(cursor, ULONG_MAX);
	vmap_initialized = true;
}

static unsigned long check_subtree(struct rb_node *n, int *err)
{
	if (!n)
		return 0;
	struct vmap_area *va = rb_entry(n, struct vmap_area, rb_node);
	unsigned long expect = max(va_size(va), max(check_subtree(n->rb_left, err), check_subtree(n->rb_right, err)));

	if (va->subtree_max_size != expect)
		*err = -EINVAL;
	return expect;
}

/*
 * Consistency of the free space, for tests: the list ascending with no
 * two blocks touching or overlapping, every block in the tree, and every
 * node's largest subtree size exact. 0 or -EINVAL.
 */
int vmap_free_space_check(void)
{
	struct vmap_area *va, *prev = nullptr;
	unsigned long listed = 0, in_tree = 0;
	int err = 0;

	spin_lock(&free_vmap_area_lock);
	list_for_each_entry(va, &free_vmap_area_list, list) {
		if (va->va_start >= va->va_end || (prev && prev->va_end >= va->va_start))
			err = -EINVAL;
		prev = va;
		listed++;
	}
	for (struct rb_node *n = rb_first(&free_vmap_area_root); n; n = rb_next(n))
		in_tree++;
	if (listed != in_tree)
		err = -EINVAL;
	check_subtree(free_vmap_area_root.rb_node, &err);
	spin_unlock(&free_vmap_area_lock);
	return err;
}
