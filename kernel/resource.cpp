/*
 * The resource trees: who owns which range of the physical address space
 * (iomem_resource) and of the I/O-port space (ioport_resource). Every node
 * lies within its parent; the children of a node are a singly linked list
 * through sibling, sorted by start and never overlapping. Firmware and bus
 * code build the skeleton (RAM, reserved ranges, windows); drivers claim
 * busy regions inside it. Also here: the searches over the memory tree and
 * the allocation of free address space inside a window.
 *
 * One reader-writer lock, resource_lock, guards both trees. Writers hold
 * it for every change; searches hold it for reading only while they look,
 * and walk callbacks run without it on a clipped copy of the node.
 */
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/cmdline.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/rwlock.h>
#include <vatok/slab.h>
#include <vatok/string.h>

struct resource ioport_resource = {
	.start = 0,
	.end = 0xffff,
	.name = "PCI IO",
	.flags = IORESOURCE_IO,
};

struct resource iomem_resource = {
	.start = 0,
	.end = ~(resource_size_t)0,
	.name = "PCI mem",
	.flags = IORESOURCE_MEM,
};

static DEFINE_RWLOCK(resource_lock);

/* Set by "iomem=strict": busy, exclusive regions are closed to user mappings too. */
static int strict_iomem_checks;

/*
 * The next node in depth-first order below root: a node, then its
 * children, then its next sibling, climbing back up as needed.
 */
static struct resource *next_resource(struct resource *root, struct resource *p, bool skip_children)
{
	if (!skip_children && p->child)
		return p->child;
	while (!p->sibling && p->parent && p->parent != root)
		p = p->parent;
	return p->sibling;
}

#define for_each_resource(_root, _p, _skip_children) \
	for ((_p) = (_root)->child; (_p); (_p) = next_resource((_root), (_p), (_skip_children)))

/*
 * Node allocation. The slab allocator is not part of every image yet: its
 * entry points are weak references here. Where it is missing, nodes come
 * from boot memory and are never freed, just as nodes made before the slab
 * allocator runs stay allocated.
 */
void *__kmalloc(size_t size, gfp_t flags) __weak;
void kfree(const void *obj) __weak;

static bool slab_available(void)
{
	return __kmalloc != nullptr && kfree != nullptr;
}

static void *zalloc_node(size_t size, gfp_t flags)
{
	if (slab_available())
		return kzalloc(size, flags);
	return memblock_alloc(size, SMP_CACHE_BYTES);
}

static struct resource *alloc_resource(gfp_t flags)
{
	return (struct resource *)zalloc_node(sizeof(struct resource), flags);
}

static void free_node(const void *p)
{
	if (p && slab_available())
		kfree(p);
}

static void free_resource(struct resource *res)
{
	free_node(res);
}

/* Insert new directly under root in a gap. Returns null, or the node in the way (root when new does not fit). */
static struct resource *__request_resource(struct resource *root, struct resource *new_)
{
	resource_size_t start = new_->start;
	resource_size_t end = new_->end;
	struct resource *tmp, **p;

	if (end < start)
		return root;
	if (start < root->start)
		return root;
	if (end > root->end)
		return root;
	p = &root->child;
	for (;;) {
		tmp = *p;
		if (!tmp || tmp->start > end) {
			new_->sibling = tmp;
			*p = new_;
			new_->parent = root;
			return nullptr;
		}
		p = &tmp->sibling;
		if (tmp->end < start)
			continue;
		return tmp;
	}
}

/* Unlink old; its children go with it, or move up to its place when release_child is false. */
static int __release_resource(struct resource *old, bool release_child)
{
	struct resource *tmp, **p, *chd;

	if (!old->parent)
		return -EINVAL;
	p = &old->parent->child;
	for (;;) {
		tmp = *p;
		if (!tmp)
			break;
		if (tmp == old) {
			if (release_child || !(tmp->child)) {
				*p = tmp->sibling;
			} else {
				for (chd = tmp->child;; chd = chd->sibling) {
					chd->parent = tmp->parent;
					if (!(chd->sibling))
						break;
				}
				*p = tmp->child;
				chd->sibling = tmp->sibling;
			}
			old->parent = nullptr;
			return 0;
		}
		p = &tmp->sibling;
	}
	return -EINVAL;
}

static void __release_child_resources(struct resource *r)
{
	struct resource *tmp, *p;
	resource_size_t size;

	p = r->child;
	r->child = nullptr;
	while (p) {
		tmp = p;
		p = p->sibling;

		tmp->parent = nullptr;
		tmp->sibling = nullptr;
		__release_child_resources(tmp);

		pr_debug("release child resource %pR\n", tmp);
		/* The node keeps its size but no longer any address. */
		size = resource_size(tmp);
		tmp->start = 0;
		tmp->end = size - 1;
	}
}

void release_child_resources(struct resource *r)
{
	write_guard g(&resource_lock);
	__release_child_resources(r);
}

struct resource *request_resource_conflict(struct resource *root, struct resource *new_)
{
	write_guard g(&resource_lock);
	return __request_resource(root, new_);
}

int request_resource(struct resource *root, struct resource *new_)
{
	return request_resource_conflict(root, new_) ? -EBUSY : 0;
}

int release_resource(struct resource *old)
{
	write_guard g(&resource_lock);
	return __release_resource(old, true);
}

/*
 * Insert new at the deepest level where it fits, adopting the nodes it
 * covers completely as its children. Returns null or the node in the way.
 */
static struct resource *__insert_resource(struct resource *parent, struct resource *new_)
{
	struct resource *first, *next;

	for (;; parent = first) {
		first = __request_resource(parent, new_);
		if (!first)
			return first;

		if (first == parent)
			return first;
		/* Inserting a node twice would link it to itself. */
		if (WARN_ON(first == new_))
			return first;

		if ((first->start > new_->start) || (first->end < new_->end))
			break;
		if ((first->start == new_->start) && (first->end == new_->end))
			break;
	}

	/* The run of siblings new covers; one that sticks out cannot be fixed. */
	for (next = first;; next = next->sibling) {
		if (next->start < new_->start || next->end > new_->end)
			return next;
		if (!next->sibling)
			break;
		if (next->sibling->start > new_->end)
			break;
	}

	new_->parent = parent;
	new_->sibling = next->sibling;
	new_->child = first;

	next->sibling = nullptr;
	for (next = first; next; next = next->sibling)
		next->parent = new_;

	if (parent->child == first) {
		parent->child = new_;
	} else {
		next = parent->child;
		while (next->sibling != first)
			next = next->sibling;
		next->sibling = new_;
	}
	return nullptr;
}

struct resource *insert_resource_conflict(struct resource *parent, struct resource *new_)
{
	write_guard g(&resource_lock);
	return __insert_resource(parent, new_);
}

int insert_resource(struct resource *parent, struct resource *new_)
{
	return insert_resource_conflict(parent, new_) ? -EBUSY : 0;
}

void insert_resource_expand_to_fit(struct resource *root, struct resource *new_)
{
	if (new_->parent)
		return;

	write_guard g(&resource_lock);
	for (;;) {
		struct resource *conflict;

		conflict = __insert_resource(root, new_);
		if (!conflict)
			break;
		if (conflict == root)
			break;

		/* Widen new to enclose what is in the way, and try again. */
		if (conflict->start < new_->start)
			new_->start = conflict->start;
		if (conflict->end > new_->end)
			new_->end = conflict->end;

		printk("Expanded resource %s due to conflict with %s\n", new_->name, conflict->name);
	}
}

int remove_resource(struct resource *old)
{
	write_guard g(&resource_lock);
	return __release_resource(old, false);
}

static int __adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	struct resource *tmp, *parent = res->parent;
	resource_size_t end = start + size - 1;

	if (parent) {
		if ((start < parent->start) || (end > parent->end))
			return -EBUSY;
		if (res->sibling && (res->sibling->start <= end))
			return -EBUSY;
		tmp = parent->child;
		if (tmp != res) {
			while (tmp->sibling != res)
				tmp = tmp->sibling;
			if (start <= tmp->end)
				return -EBUSY;
		}
	}

	for (tmp = res->child; tmp; tmp = tmp->sibling)
		if ((tmp->start < start) || (tmp->end > end))
			return -EBUSY;

	res->start = start;
	res->end = end;
	return 0;
}

int adjust_resource(struct resource *res, resource_size_t start, resource_size_t size)
{
	write_guard g(&resource_lock);
	return __adjust_resource(res, start, size);
}

struct resource *lookup_resource(struct resource *root, resource_size_t start)
{
	struct resource *res;

	read_guard g(&resource_lock);
	for (res = root->child; res; res = res->sibling)
		if (res->start == start)
			break;
	return res;
}

static void init_busy_node(struct resource *res, const char *name, resource_size_t start, resource_size_t end,
			   unsigned long type)
{
	res->name = name;
	res->start = start;
	res->end = end;
	res->flags = type | IORESOURCE_BUSY;
	res->desc = IORES_DESC_NONE;
}

static void __reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
					const char *name)
{
	struct resource *parent = root;
	struct resource *conflict;
	struct resource *res = alloc_resource(GFP_ATOMIC);
	struct resource *next_res = nullptr;
	unsigned long type = resource_type(root);

	if (!res)
		return;
	init_busy_node(res, name, start, end, type);

	for (;;) {
		conflict = __request_resource(parent, res);
		if (!conflict) {
			if (!next_res)
				break;
			res = next_res;
			next_res = nullptr;
			continue;
		}

		/* The conflict covers the whole area: nothing left to reserve. */
		if (conflict->start <= res->start && conflict->end >= res->end) {
			free_resource(res);
			WARN_ON(next_res);
			break;
		}

		/* Split around the conflict and try again. */
		if (conflict->start > res->start) {
			end = res->end;
			res->end = conflict->start - 1;
			if (conflict->end < end) {
				next_res = alloc_resource(GFP_ATOMIC);
				if (!next_res) {
					free_resource(res);
					break;
				}
				init_busy_node(next_res, name, conflict->end + 1, end, type);
			}
		} else {
			res->start = conflict->end + 1;
		}
	}
}

/* Start-up only: reserve as busy whatever of [start, end] is still free. */
void reserve_region_with_split(struct resource *root, resource_size_t start, resource_size_t end,
			       const char *name)
{
	bool abort = false;

	write_guard g(&resource_lock);
	if (root->start > start || root->end < end) {
		pr_err("resource: requested range [0x%llx-0x%llx] not in root %pr\n", (unsigned long long)start,
		       (unsigned long long)end, root);
		if (start > root->end || end < root->start) {
			abort = true;
		} else {
			if (end > root->end)
				end = root->end;
			if (start < root->start)
				start = root->start;
			pr_err("resource: fixing request to [0x%llx-0x%llx]\n", (unsigned long long)start,
			       (unsigned long long)end);
		}
	}
	if (!abort)
		__reserve_region_with_split(root, start, end, name);
}

resource_size_t resource_alignment(struct resource *res)
{
	switch (res->flags & (IORESOURCE_SIZEALIGN | IORESOURCE_STARTALIGN)) {
	case IORESOURCE_SIZEALIGN:
		return resource_size(res);
	case IORESOURCE_STARTALIGN:
		return res->start;
	default:
		return 0;
	}
}

/*
 * Claim [start, start + n - 1] as busy under parent, descending into
 * non-busy nodes in the way (windows). Write lock held. A muxed region
 * held by someone else would make the caller wait for its release; no
 * claimant can sleep in this system yet, so that case fails with -EBUSY.
 */
static int __request_region_locked(struct resource *res, struct resource *parent, resource_size_t start,
				   resource_size_t n, const char *name, int flags)
{
	res->name = name;
	res->start = start;
	res->end = start + n - 1;

	for (;;) {
		struct resource *conflict;

		res->flags = resource_type(parent) | resource_ext_type(parent);
		res->flags |= IORESOURCE_BUSY | (unsigned int)flags;
		res->desc = parent->desc;

		conflict = __request_resource(parent, res);
		if (!conflict)
			break;

		if (conflict->desc == IORES_DESC_DEVICE_PRIVATE_MEMORY)
			pr_warn("resource: Unaddressable device %s %pR conflicts with %pR", conflict->name, conflict,
				res);
		if (conflict != parent) {
			if (!(conflict->flags & IORESOURCE_BUSY)) {
				parent = conflict;
				continue;
			}
		}
		return -EBUSY;
	}
	return 0;
}

struct resource *__request_region(struct resource *parent, resource_size_t start, resource_size_t n,
				  const char *name, int flags)
{
	struct resource *res = alloc_resource(GFP_KERNEL);
	int ret;

	if (!res)
		return nullptr;

	write_lock(&resource_lock);
	ret = __request_region_locked(res, parent, start, n, name, flags);
	write_unlock(&resource_lock);

	if (ret) {
		free_resource(res);
		return nullptr;
	}
	return res;
}

void __release_region(struct resource *parent, resource_size_t start, resource_size_t n)
{
	struct resource **p;
	resource_size_t end;

	p = &parent->child;
	end = start + n - 1;

	write_lock(&resource_lock);
	for (;;) {
		struct resource *res = *p;

		if (!res)
			break;
		if (res->start <= start && res->end >= end) {
			if (!(res->flags & IORESOURCE_BUSY)) {
				p = &res->child;
				continue;
			}
			if (res->start != start || res->end != end)
				break;
			*p = res->sibling;
			write_unlock(&resource_lock);
			free_resource(res);
			return;
		}
		p = &res->sibling;
	}
	write_unlock(&resource_lock);

	pr_warn("Trying to free nonexistent resource <%016llx-%016llx>\n", (unsigned long long)start,
		(unsigned long long)end);
}

/* Memory hot-unplug: cut [start, start + size - 1] out of the busy RAM node that holds it. */
void release_mem_region_adjustable(resource_size_t start, resource_size_t size)
{
	struct resource *parent = &iomem_resource;
	struct resource *new_res = nullptr;
	bool alloc_nofail = false;
	struct resource **p;
	struct resource *res;
	resource_size_t end;

	end = start + size - 1;
	if (WARN_ON_ONCE((start < parent->start) || (end > parent->end)))
		return;

	/* A split needs a second node; get it before taking the lock. */
	new_res = alloc_resource(GFP_KERNEL);

retry:
	write_lock(&resource_lock);
	p = &parent->child;
	while ((res = *p)) {
		if (res->start >= end)
			break;

		/* Look for the next node if it does not contain the range. */
		if (res->start > start || res->end < end) {
			p = &res->sibling;
			continue;
		}

		if (!(res->flags & IORESOURCE_MEM))
			break;

		if (!(res->flags & IORESOURCE_BUSY)) {
			p = &res->child;
			continue;
		}

		if (res->start == start && res->end == end) {
			*p = res->sibling;
			free_resource(res);
		} else if (res->start == start && res->end != end) {
			WARN_ON_ONCE(__adjust_resource(res, end + 1, res->end - end));
		} else if (res->start != start && res->end == end) {
			WARN_ON_ONCE(__adjust_resource(res, res->start, start - res->start));
		} else {
			/* Split in two; the upper part is a new node with the same identity. */
			if (!new_res)
				new_res = alloc_resource(GFP_ATOMIC);
			if (!new_res) {
				/* Even the allocation that may not fail failed: boot memory is out. */
				if (WARN_ON_ONCE(alloc_nofail))
					break;
				alloc_nofail = true;
				write_unlock(&resource_lock);
				new_res = alloc_resource(GFP_KERNEL | __GFP_NOFAIL);
				goto retry;
			}
			new_res->name = res->name;
			new_res->start = end + 1;
			new_res->end = res->end;
			new_res->flags = res->flags;
			new_res->desc = res->desc;
			new_res->parent = res->parent;
			new_res->sibling = res->sibling;
			new_res->child = nullptr;

			if (WARN_ON_ONCE(__adjust_resource(res, res->start, start - res->start)))
				break;
			res->sibling = new_res;
			new_res = nullptr;
		}
		break;
	}
	write_unlock(&resource_lock);
	free_resource(new_res);
}

static bool system_ram_resources_mergeable(const struct resource *r1, const struct resource *r2)
{
	return r1->flags == r2->flags && r1->end + 1 == r2->start && r1->name == r2->name &&
	       r1->desc == r2->desc && !r1->child && !r2->child;
}

void merge_system_ram_resource(struct resource *res)
{
	const unsigned long flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	struct resource *cur;

	if (WARN_ON_ONCE((res->flags & flags) != flags))
		return;

	write_guard g(&resource_lock);
	res->flags |= IORESOURCE_SYSRAM_MERGEABLE;

	/* Try to merge with the next node. */
	cur = res->sibling;
	if (cur && system_ram_resources_mergeable(res, cur)) {
		res->end = cur->end;
		res->sibling = cur->sibling;
		free_resource(cur);
	}

	/* Then with the previous one. */
	cur = res->parent->child;
	while (cur && cur->sibling != res)
		cur = cur->sibling;
	if (cur && system_ram_resources_mergeable(cur, res)) {
		cur->end = res->end;
		cur->sibling = res->sibling;
		free_resource(res);
	}
}

struct resource_entry *resource_list_create_entry(struct resource *res, size_t extra_size)
{
	struct resource_entry *entry;

	entry = (struct resource_entry *)zalloc_node(sizeof(*entry) + extra_size, GFP_KERNEL);
	if (entry) {
		INIT_LIST_HEAD(&entry->node);
		entry->res = res ? res : &entry->__res;
	}
	return entry;
}

void resource_list_free(struct list_head *head)
{
	struct resource_entry *entry, *tmp;

	list_for_each_entry_safe(entry, tmp, head, node) {
		list_del(&entry->node);
		free_node(entry);
	}
}

/*
 * "reserve=start,count[,start,count...]": keep up to four ranges away
 * from drivers that probe blindly.
 */
#define MAXRESERVE 4
static struct resource reserve[MAXRESERVE];
static int reserved;

int reserve_setup(char *str)
{
	for (;;) {
		unsigned int io_start, io_num;
		int x = reserved;
		struct resource *parent;

		if (get_option(&str, (int *)&io_start) != 2)
			break;
		if (get_option(&str, (int *)&io_num) == 0)
			break;
		if (x < MAXRESERVE) {
			struct resource *res = reserve + x;

			/* The first 64 KiB of addresses are I/O ports. */
			if (io_start < 0x10000) {
				parent = &ioport_resource;
				res->flags = IORESOURCE_IO;
			} else {
				parent = &iomem_resource;
				res->flags = IORESOURCE_MEM;
			}
			res->name = "reserved";
			res->start = io_start;
			res->end = (u32)(io_start + io_num - 1);
			res->flags |= IORESOURCE_BUSY;
			res->desc = IORES_DESC_NONE;
			res->child = nullptr;
			if (request_resource(parent, res) == 0)
				reserved = x + 1;
		}
	}
	return 1;
}
__setup("reserve=", reserve_setup);

/*
 * Allocation of free address space inside a window.
 */

struct resource_constraint {
	resource_size_t min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

static resource_size_t simple_align_resource(void *data, const struct resource *avail, resource_size_t size,
					     resource_size_t align)
{
	return avail->start;
}

static void resource_clip(struct resource *res, resource_size_t min, resource_size_t max)
{
	if (res->start < min)
		res->start = min;
	if (res->end > max)
		res->end = max;
}

/*
 * Find a slot of size bytes under root. The space old holds counts as
 * free, together with the free space around it.
 */
static int __find_resource(struct resource *root, struct resource *old, struct resource *new_,
			   resource_size_t size, struct resource_constraint *constraint)
{
	struct resource *this_ = root->child;
	struct resource tmp = *new_, avail, alloc;

	tmp.start = root->start;
	/*
	 * Skip past a node that starts at the root's start: this->start - 1
	 * would underflow below.
	 */
	if (this_ && this_->start == root->start) {
		tmp.start = (this_ == old) ? old->start : this_->end + 1;
		this_ = this_->sibling;
	}
	for (;;) {
		if (this_)
			tmp.end = (this_ == old) ? this_->end : this_->start - 1;
		else
			tmp.end = root->end;

		if (tmp.end < tmp.start)
			goto next;

		resource_clip(&tmp, constraint->min, constraint->max);
		arch_remove_reservations(&tmp);

		/* Check for overflow after aligning. */
		avail.start = ALIGN(tmp.start, constraint->align);
		avail.end = tmp.end;
		avail.flags = new_->flags & ~IORESOURCE_UNSET;
		if (avail.start >= tmp.start) {
			alloc.flags = avail.flags;
			alloc.start = constraint->alignf(constraint->alignf_data, &avail, size, constraint->align);
			alloc.end = alloc.start + size - 1;
			if (alloc.start <= alloc.end && resource_contains(&avail, &alloc)) {
				new_->start = alloc.start;
				new_->end = alloc.end;
				return 0;
			}
		}

next:
		if (!this_ || this_->end == root->end)
			break;

		if (this_ != old)
			tmp.start = this_->end + 1;
		this_ = this_->sibling;
	}
	return -EBUSY;
}

/* Move or resize an allocated node to satisfy new constraints. */
static int reallocate_resource(struct resource *root, struct resource *old, resource_size_t newsize,
			       struct resource_constraint *constraint)
{
	int err = 0;
	struct resource new_ = *old;
	struct resource *conflict;

	write_guard g(&resource_lock);

	err = __find_resource(root, old, &new_, newsize, constraint);
	if (err)
		return err;

	if (resource_contains(&new_, old)) {
		old->start = new_.start;
		old->end = new_.end;
		return 0;
	}

	if (old->child)
		return -EBUSY;

	if (resource_contains(old, &new_)) {
		old->start = new_.start;
		old->end = new_.end;
	} else {
		__release_resource(old, true);
		*old = new_;
		conflict = __request_resource(root, old);
		BUG_ON(conflict);
	}
	return 0;
}

int allocate_resource(struct resource *root, struct resource *new_, resource_size_t size, resource_size_t min,
		      resource_size_t max, resource_size_t align, resource_alignf alignf, void *alignf_data)
{
	int err;
	struct resource_constraint constraint;

	if (!alignf)
		alignf = simple_align_resource;

	constraint.min = min;
	constraint.max = max;
	constraint.align = align;
	constraint.alignf = alignf;
	constraint.alignf_data = alignf_data;

	if (new_->parent) {
		/* Already allocated: try again with the new constraints. */
		return reallocate_resource(root, new_, size, &constraint);
	}

	write_guard g(&resource_lock);
	err = __find_resource(root, nullptr, new_, size, &constraint);
	if (err >= 0 && __request_resource(root, new_))
		err = -EBUSY;
	return err;
}

/*
 * Searches.
 */

static bool resource_overlaps(const struct resource *r1, const struct resource *r2)
{
	return r1->start <= r2->end && r1->end >= r2->start;
}

static int __region_intersects(struct resource *parent, resource_size_t start, size_t size, unsigned long flags,
			       unsigned long desc)
{
	struct resource res;
	int type = 0;
	int other = 0;
	struct resource *p;

	res.start = start;
	res.end = start + size - 1;

	for (p = parent->child; p; p = p->sibling) {
		bool is_type;

		if (!resource_overlaps(p, &res))
			continue;
		is_type = (p->flags & flags) == flags && (desc == IORES_DESC_NONE || desc == p->desc);
		if (is_type)
			type++;
		else
			other++;
	}

	if (type == 0)
		return REGION_DISJOINT;
	if (other == 0)
		return REGION_INTERSECTS;
	return REGION_MIXED;
}

int region_intersects(resource_size_t start, size_t size, unsigned long flags, unsigned long desc)
{
	read_guard g(&resource_lock);
	return __region_intersects(&iomem_resource, start, size, flags, desc);
}

/*
 * The first node of the memory tree in depth-first order that overlaps
 * [start, end] and has all the flags and the descriptor asked for, copied
 * into res and clipped to the range.
 */
static int find_next_iomem_res(resource_size_t start, resource_size_t end, unsigned long flags,
			       unsigned long desc, struct resource *res)
{
	struct resource *p;

	if (!res)
		return -EINVAL;
	if (start >= end)
		return -EINVAL;

	read_guard g(&resource_lock);
	for_each_resource(&iomem_resource, p, false) {
		/* Nothing further down can match. */
		if (p->start > end) {
			p = nullptr;
			break;
		}
		if (p->end < start)
			continue;
		if ((p->flags & flags) != flags)
			continue;
		if ((desc != IORES_DESC_NONE) && (desc != p->desc))
			continue;
		break;
	}

	if (p) {
		*res = (struct resource){
			.start = max(start, p->start),
			.end = min(end, p->end),
			.name = nullptr,
			.flags = p->flags,
			.desc = p->desc,
			.parent = p->parent,
			.sibling = nullptr,
			.child = nullptr,
		};
	}
	return p ? 0 : -ENODEV;
}

static int __walk_iomem_res_desc(resource_size_t start, resource_size_t end, unsigned long flags,
				 unsigned long desc, void *arg, int (*func)(struct resource *, void *))
{
	struct resource res;
	int ret = -EINVAL;

	while (start < end && !find_next_iomem_res(start, end, flags, desc, &res)) {
		ret = (*func)(&res, arg);
		if (ret)
			break;
		start = res.end + 1;
	}
	return ret;
}

int walk_iomem_res_desc(unsigned long desc, unsigned long flags, u64 start, u64 end, void *arg,
			int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, flags, desc, arg, func);
}

int walk_system_ram_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY, IORES_DESC_NONE, arg,
				     func);
}

int walk_mem_res(u64 start, u64 end, void *arg, int (*func)(struct resource *, void *))
{
	return __walk_iomem_res_desc(start, end, IORESOURCE_MEM | IORESOURCE_BUSY, IORES_DESC_NONE, arg, func);
}

int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *))
{
	resource_size_t start, end;
	unsigned long flags;
	struct resource res;
	unsigned long pfn, end_pfn;
	int ret = -EINVAL;

	start = (u64)start_pfn << PAGE_SHIFT;
	end = ((u64)(start_pfn + nr_pages) << PAGE_SHIFT) - 1;
	flags = IORESOURCE_SYSTEM_RAM | IORESOURCE_BUSY;
	while (start < end && !find_next_iomem_res(start, end, flags, IORES_DESC_NONE, &res)) {
		pfn = PFN_UP(res.start);
		end_pfn = PFN_DOWN(res.end + 1);
		if (end_pfn > pfn)
			ret = (*func)(pfn, end_pfn - pfn, arg);
		if (ret)
			break;
		start = res.end + 1;
	}
	return ret;
}

static int __is_ram(unsigned long pfn, unsigned long nr_pages, void *arg)
{
	return 1;
}

int page_is_ram(unsigned long pfn)
{
	return walk_system_ram_range(pfn, 1, nullptr, __is_ram) == 1;
}

int iomem_map_sanity_check(resource_size_t addr, unsigned long size)
{
	struct resource *p;
	int err = 0;

	read_guard g(&resource_lock);
	for_each_resource(&iomem_resource, p, false) {
		/* Nothing to check against if there is no overlap. */
		if (p->start >= addr + size)
			continue;
		if (p->end < addr)
			continue;
		if (PFN_DOWN(p->start) <= PFN_DOWN(addr) && PFN_DOWN(p->end) >= PFN_DOWN(addr + size - 1))
			continue;
		/* A busy node may be mapped across by its owner. */
		if (p->flags & IORESOURCE_BUSY)
			continue;

		pr_warn("resource sanity check: requesting [mem %#010llx-%#010llx], which spans more than %s %pR\n",
			(unsigned long long)addr, (unsigned long long)(addr + size - 1), p->name, p);
		err = -1;
		break;
	}
	return err;
}

bool resource_is_exclusive(struct resource *root, u64 addr, resource_size_t size)
{
	const unsigned long exclusive_system_ram = IORESOURCE_SYSTEM_RAM | IORESOURCE_EXCLUSIVE;
	bool skip_children = false, err = false;
	struct resource *p;

	read_guard g(&resource_lock);
	for (p = root->child; p; p = next_resource(root, p, skip_children)) {
		if (p->start >= addr + size)
			break;
		if (p->end < addr) {
			skip_children = true;
			continue;
		}
		skip_children = false;

		/*
		 * Exclusive system RAM is closed whatever the setting: its
		 * owner adds and removes memory inside it.
		 */
		if ((p->flags & exclusive_system_ram) == exclusive_system_ram) {
			err = true;
			break;
		}

		if (!strict_iomem_checks || !(p->flags & IORESOURCE_BUSY))
			continue;
		if (p->flags & IORESOURCE_EXCLUSIVE) {
			err = true;
			break;
		}
	}
	return err;
}

bool iomem_is_exclusive(u64 addr)
{
	return resource_is_exclusive(&iomem_resource, addr & PAGE_MASK, PAGE_SIZE);
}

/* "iomem=relaxed" or "iomem=strict"; a value with both ends up strict. */
int strict_iomem(char *str)
{
	if (strstr(str, "relaxed"))
		strict_iomem_checks = 0;
	if (strstr(str, "strict"))
		strict_iomem_checks = 1;
	return 1;
}
__setup("iomem=", strict_iomem);

/*
 * Free address space for new device memory. Without a device there is no
 * managed record to keep, so only the two plain forms exist here.
 */
#define GFR_DESCENDING (1UL << 0)
#define GFR_REQUEST_REGION (1UL << 1)
/* The memory-section size: device memory comes in whole sections. */
#define GFR_DEFAULT_ALIGN (1UL << 27)

static resource_size_t gfr_limit(const struct resource *base)
{
	return min_t(resource_size_t, base->end, (1ULL << MAX_PHYSMEM_BITS) - 1);
}

static resource_size_t gfr_start(const struct resource *base, resource_size_t size, resource_size_t align,
				 unsigned long flags)
{
	if (flags & GFR_DESCENDING)
		return gfr_limit(base) - size + 1;
	return ALIGN(base->start, align);
}

static bool gfr_continue(const struct resource *base, resource_size_t addr, resource_size_t size,
			 unsigned long flags)
{
	if (flags & GFR_DESCENDING)
		return addr > size && addr >= base->start;
	/* The step does not wrap and stays below the limit. */
	return addr > addr - size && addr <= gfr_limit(base);
}

static resource_size_t gfr_next(resource_size_t addr, resource_size_t size, unsigned long flags)
{
	if (flags & GFR_DESCENDING)
		return addr - size;
	return addr + size;
}

static struct resource *get_free_mem_region(struct resource *base, resource_size_t size, unsigned long align,
					    const char *name, unsigned long desc, unsigned long flags)
{
	resource_size_t addr;
	struct resource *res;

	size = ALIGN(size, align);

	res = alloc_resource(GFP_KERNEL);
	if (!res)
		return (struct resource *)ERR_PTR(-ENOMEM);

	write_lock(&resource_lock);
	for (addr = gfr_start(base, size, align, flags); gfr_continue(base, addr, size, flags);
	     addr = gfr_next(addr, size, flags)) {
		if (__region_intersects(base, addr, size, 0, IORES_DESC_NONE) != REGION_DISJOINT)
			continue;

		if (flags & GFR_REQUEST_REGION) {
			if (__request_region_locked(res, &iomem_resource, addr, size, name, 0))
				break;
			res->desc = desc;
			write_unlock(&resource_lock);
			return res;
		}

		res->start = addr;
		res->end = addr + size - 1;
		res->name = name;
		res->desc = desc;
		res->flags = IORESOURCE_MEM;
		if (__insert_resource(base, res) || res->child)
			break;
		write_unlock(&resource_lock);
		return res;
	}

	/* Take back a node that went in with children it adopted. */
	if (res->parent)
		__release_resource(res, false);
	write_unlock(&resource_lock);
	free_resource(res);
	return (struct resource *)ERR_PTR(-ERANGE);
}

struct resource *request_free_mem_region(struct resource *base, unsigned long size, const char *name)
{
	unsigned long flags = GFR_DESCENDING | GFR_REQUEST_REGION;

	return get_free_mem_region(base, size, GFR_DEFAULT_ALIGN, name, IORES_DESC_DEVICE_PRIVATE_MEMORY, flags);
}

struct resource *alloc_free_mem_region(struct resource *base, unsigned long size, unsigned long align,
				       const char *name)
{
	return get_free_mem_region(base, size, align, name, IORES_DESC_NONE, 0);
}
