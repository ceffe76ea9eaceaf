/*
 * The registry of memory types: which cache mode each mapped physical
 * range uses, so that no page is ever mapped with two conflicting types.
 * RAM pages keep their type in two page flags; every other range gets a
 * record in an interval tree. Records may overlap as long as their types
 * agree. The legacy ISA hole is always write-back and untracked.
 */
#include <asm/io.h>
#include <asm/memtype.h>
#include <asm/mtrr.h>
#include <asm/page_types.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/interval_tree_generic.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>

#define ISA_START_ADDRESS 0xa0000UL
#define ISA_END_ADDRESS 0x100000UL

extern bool pat_debug_enable;
#define dprintk(fmt, ...)                                  \
	do {                                               \
		if (pat_debug_enable)                      \
			pr_info(fmt, ##__VA_ARGS__);       \
	} while (0)

struct memtype {
	u64 start;
	u64 end;	/* exclusive */
	u64 subtree_max_end;
	enum page_cache_mode type;
	struct rb_node rb;
};

static inline u64 interval_start(struct memtype *entry)
{
	return entry->start;
}

static inline u64 interval_end(struct memtype *entry)
{
	return entry->end - 1;
}

INTERVAL_TREE_DEFINE(struct memtype, rb, u64, subtree_max_end, interval_start, interval_end, static,
		     interval)

static struct rb_root_cached memtype_rbroot = RB_ROOT_CACHED;
static DEFINE_SPINLOCK(memtype_lock);

/* Physical addresses this machine can have. */
static const u64 physical_mask = (1ULL << MAX_PHYSMEM_BITS) - 1;

static bool is_untracked_pat_range(u64 start, u64 end)
{
	return start >= ISA_START_ADDRESS && end <= ISA_END_ADDRESS;
}

/* ---- RAM pages: the type in PG_arch_1 and PG_uncached ---- */

#define _PGMT_WB 0
#define _PGMT_WC (1UL << PG_arch_1)
#define _PGMT_UC_MINUS (1UL << PG_uncached)
#define _PGMT_WT (1UL << PG_uncached | 1UL << PG_arch_1)
#define _PGMT_MASK (1UL << PG_uncached | 1UL << PG_arch_1)

static enum page_cache_mode get_page_memtype(struct page *pg)
{
	unsigned long pg_flags = READ_ONCE(pg->flags) & _PGMT_MASK;

	if (pg_flags == _PGMT_WB)
		return _PAGE_CACHE_MODE_WB;
	if (pg_flags == _PGMT_UC_MINUS)
		return _PAGE_CACHE_MODE_UC_MINUS;
	if (pg_flags == _PGMT_WC)
		return _PAGE_CACHE_MODE_WC;
	return _PAGE_CACHE_MODE_WT;
}

static void set_page_memtype(struct page *pg, enum page_cache_mode memtype)
{
	unsigned long memtype_flags;
	unsigned long old_flags, new_flags;

	switch (memtype) {
	case _PAGE_CACHE_MODE_WC:
		memtype_flags = _PGMT_WC;
		break;
	case _PAGE_CACHE_MODE_UC_MINUS:
		memtype_flags = _PGMT_UC_MINUS;
		break;
	case _PAGE_CACHE_MODE_WT:
		memtype_flags = _PGMT_WT;
		break;
	default:
		/* Write-back, and strong UC, which callers turn into UC- first. */
		memtype_flags = _PGMT_WB;
		break;
	}

	old_flags = READ_ONCE(pg->flags);
	do {
		new_flags = (old_flags & ~_PGMT_MASK) | memtype_flags;
	} while (!__atomic_compare_exchange_n(&pg->flags, &old_flags, new_flags, false, __ATOMIC_RELAXED,
					      __ATOMIC_RELAXED));
}

struct pagerange_state {
	unsigned long cur_pfn;
	int ram;
	int not_ram;
};

static int pagerange_is_ram_callback(unsigned long initial_pfn, unsigned long total_nr_pages, void *arg)
{
	struct pagerange_state *state = (struct pagerange_state *)arg;

	state->not_ram |= initial_pfn > state->cur_pfn;
	state->ram |= total_nr_pages > 0;
	state->cur_pfn = initial_pfn + total_nr_pages;
	return state->ram && state->not_ram;
}

/* 1: all RAM; 0: no RAM; -1: mixed. The first megabyte never counts as RAM. */
static int pat_pagerange_is_ram(u64 start, u64 end)
{
	int ret = 0;
	unsigned long start_pfn = (unsigned long)(start >> PAGE_SHIFT);
	unsigned long end_pfn = (unsigned long)((end + PAGE_SIZE - 1) >> PAGE_SHIFT);
	struct pagerange_state state = { start_pfn, 0, 0 };

	if (start_pfn < (ISA_END_ADDRESS >> PAGE_SHIFT))
		start_pfn = ISA_END_ADDRESS >> PAGE_SHIFT;
	if (start_pfn < end_pfn)
		ret = walk_system_ram_range(start_pfn, end_pfn - start_pfn, &state, pagerange_is_ram_callback);
	return ret > 0 ? -1 : (state.ram ? 1 : 0);
}

static int reserve_ram_pages_type(u64 start, u64 end, enum page_cache_mode req_type,
				  enum page_cache_mode *new_type)
{
	if (req_type == _PAGE_CACHE_MODE_WP) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_UC_MINUS;
		return -EINVAL;
	}
	if (req_type == _PAGE_CACHE_MODE_UC) {
		/* Strong UC is not kept for RAM: it becomes UC-. */
		WARN_ON_ONCE(1);
		req_type = _PAGE_CACHE_MODE_UC_MINUS;
	}

	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn) {
		enum page_cache_mode type = get_page_memtype(pfn_to_page((unsigned long)pfn));

		if (type != _PAGE_CACHE_MODE_WB) {
			pr_info("x86/PAT: reserve_ram_pages_type failed [mem %#010Lx-%#010Lx], track 0x%x, req 0x%x\n",
				(unsigned long long)start, (unsigned long long)end - 1, type, req_type);
			if (new_type)
				*new_type = type;
			return -EBUSY;
		}
	}
	if (new_type)
		*new_type = req_type;
	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn)
		set_page_memtype(pfn_to_page((unsigned long)pfn), req_type);
	return 0;
}

static void free_ram_pages_type(u64 start, u64 end)
{
	for (u64 pfn = start >> PAGE_SHIFT; pfn < (end >> PAGE_SHIFT); ++pfn)
		set_page_memtype(pfn_to_page((unsigned long)pfn), _PAGE_CACHE_MODE_WB);
}

/* ---- the interval tree of other ranges ---- */

static int memtype_check_conflict(u64 start, u64 end, enum page_cache_mode reqtype,
				  enum page_cache_mode *newtype)
{
	struct memtype *entry_match;
	enum page_cache_mode found_type = reqtype;

	entry_match = interval_iter_first(&memtype_rbroot, start, end - 1);
	if (!entry_match)
		goto success;

	if (entry_match->type != found_type && !newtype)
		goto failure;

	dprintk("x86/PAT: Overlap at 0x%Lx-0x%Lx\n", (unsigned long long)entry_match->start,
		(unsigned long long)entry_match->end);
	found_type = entry_match->type;

	entry_match = interval_iter_next(entry_match, start, end - 1);
	while (entry_match) {
		if (entry_match->type != found_type)
			goto failure;
		entry_match = interval_iter_next(entry_match, start, end - 1);
	}
success:
	if (newtype)
		*newtype = found_type;
	return 0;

failure:
	pr_info("x86/PAT: %s:%d conflicting memory types %Lx-%Lx %s<->%s\n", current_comm(), task_pid_vnr(current),
		(unsigned long long)start, (unsigned long long)end, cattr_name(found_type),
		cattr_name(entry_match->type));
	return -EBUSY;
}

int memtype_reserve(u64 start, u64 end, enum page_cache_mode req_type, enum page_cache_mode *new_type)
{
	struct memtype *entry_new;
	enum page_cache_mode actual_type;
	int is_range_ram;
	int err = 0;

	start &= physical_mask;
	end = ((end - 1) & physical_mask) + 1;
	if (start >= end) {
		WARN(1, "%s failed: [mem %#010Lx-%#010Lx], req %s\n", "memtype_reserve", (unsigned long long)start,
		     (unsigned long long)end - 1, cattr_name(req_type));
		return -EINVAL;
	}

	if (!pat_enabled()) {
		if (new_type)
			*new_type = req_type;
		return 0;
	}

	if (is_untracked_pat_range(start, end)) {
		if (new_type)
			*new_type = _PAGE_CACHE_MODE_WB;
		return 0;
	}

	/*
	 * Write-back is only what the range registers allow: a range they do
	 * not leave wholly write-back is recorded UC-.
	 */
	actual_type = req_type;
	if (req_type == _PAGE_CACHE_MODE_WB) {
		u8 uniform;

		if (mtrr_type_lookup(start, end, &uniform) != MTRR_TYPE_WRBACK)
			actual_type = _PAGE_CACHE_MODE_UC_MINUS;
	}
	if (new_type)
		*new_type = actual_type;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1)
		return reserve_ram_pages_type(start, end, req_type, new_type);
	if (is_range_ram < 0)
		return -EINVAL;

	entry_new = (struct memtype *)kzalloc(sizeof(*entry_new), GFP_KERNEL);
	if (!entry_new)
		return -ENOMEM;
	entry_new->start = start;
	entry_new->end = end;
	entry_new->type = actual_type;

	spin_lock(&memtype_lock);
	err = memtype_check_conflict(start, end, actual_type, new_type);
	if (!err) {
		if (new_type)
			entry_new->type = *new_type;
		interval_insert(entry_new, &memtype_rbroot);
	}
	spin_unlock(&memtype_lock);

	if (err) {
		pr_info("x86/PAT: memtype_reserve failed [mem %#010Lx-%#010Lx], track %s, req %s\n",
			(unsigned long long)start, (unsigned long long)end - 1, cattr_name(entry_new->type),
			cattr_name(req_type));
		kfree(entry_new);
		return err;
	}
	dprintk("x86/PAT: memtype_reserve added [mem %#010Lx-%#010Lx], track %s, req %s, ret %s\n",
		(unsigned long long)start, (unsigned long long)end - 1, cattr_name(entry_new->type),
		cattr_name(req_type), new_type ? cattr_name(*new_type) : "-");
	return 0;
}

/* Removes the record of exactly [start, end), or shrinks one that ends at end and starts before start. */
static struct memtype *memtype_erase(u64 start, u64 end)
{
	struct memtype *entry = interval_iter_first(&memtype_rbroot, start, end - 1);

	while (entry && (entry->start != start || entry->end != end))
		entry = interval_iter_next(entry, start, end - 1);
	if (entry) {
		interval_remove(entry, &memtype_rbroot);
		return entry;
	}

	/* A mapping whose tail was unmapped: keep its head. */
	entry = interval_iter_first(&memtype_rbroot, start, end - 1);
	while (entry && !(entry->start < start && entry->end == end))
		entry = interval_iter_next(entry, start, end - 1);
	if (!entry)
		return (struct memtype *)ERR_PTR(-EINVAL);
	interval_remove(entry, &memtype_rbroot);
	entry->end = start;
	interval_insert(entry, &memtype_rbroot);
	return nullptr;
}

int memtype_free(u64 start, u64 end)
{
	struct memtype *entry_old;
	int is_range_ram;

	if (!pat_enabled())
		return 0;

	start &= physical_mask;
	end = ((end - 1) & physical_mask) + 1;
	if (is_untracked_pat_range(start, end))
		return 0;

	is_range_ram = pat_pagerange_is_ram(start, end);
	if (is_range_ram == 1) {
		free_ram_pages_type(start, end);
		return 0;
	}
	if (is_range_ram < 0)
		return -EINVAL;

	spin_lock(&memtype_lock);
	entry_old = memtype_erase(start, end);
	spin_unlock(&memtype_lock);

	if (IS_ERR(entry_old)) {
		pr_info("x86/PAT: %s:%d freeing invalid memtype [mem %#010Lx-%#010Lx]\n", current_comm(),
			task_pid_vnr(current),
			(unsigned long long)start, (unsigned long long)end - 1);
		return -EINVAL;
	}
	kfree(entry_old);
	dprintk("x86/PAT: memtype_free request [mem %#010Lx-%#010Lx]\n", (unsigned long long)start,
		(unsigned long long)end - 1);
	return 0;
}

enum page_cache_mode lookup_memtype(u64 paddr)
{
	enum page_cache_mode rettype = _PAGE_CACHE_MODE_UC_MINUS;
	struct memtype *entry;

	if (is_untracked_pat_range(paddr, paddr + PAGE_SIZE))
		return _PAGE_CACHE_MODE_WB;

	if (pat_pagerange_is_ram(paddr, paddr + PAGE_SIZE))
		return get_page_memtype(pfn_to_page((unsigned long)(paddr >> PAGE_SHIFT)));

	spin_lock(&memtype_lock);
	entry = interval_iter_first(&memtype_rbroot, paddr, paddr + PAGE_SIZE - 1);
	if (entry)
		rettype = entry->type;
	spin_unlock(&memtype_lock);
	return rettype;
}

bool is_new_memtype_allowed(u64 paddr, unsigned long size, enum page_cache_mode pcm,
			    enum page_cache_mode new_pcm)
{
	if (is_untracked_pat_range(paddr, paddr + size))
		return true;
	if ((pcm == _PAGE_CACHE_MODE_UC_MINUS || pcm == _PAGE_CACHE_MODE_WC || pcm == _PAGE_CACHE_MODE_WT) &&
	    new_pcm == _PAGE_CACHE_MODE_WB)
		return false;
	if (pcm == _PAGE_CACHE_MODE_WT && new_pcm == _PAGE_CACHE_MODE_WC)
		return false;
	return true;
}

int memtype_kernel_map_sync(u64 base, unsigned long size, enum page_cache_mode pcm)
{
	u64 last_direct = __pa(high_memory) - 1;
	unsigned long id_sz;

	if (base > last_direct)
		return 0;
	if (!page_is_ram((unsigned long)(base >> PAGE_SHIFT)))
		return 0;
	/* Only the part the direct map covers. */
	id_sz = last_direct <= base + size ? (unsigned long)(last_direct + 1 - base) : size;
	if (ioremap_change_attr((unsigned long)__va(base), id_sz, pcm) < 0) {
		pr_info("x86/PAT: %s:%d ioremap_change_attr failed %s for [mem %#010llx-%#010llx]\n", current_comm(),
			task_pid_vnr(current), cattr_name(pcm), (unsigned long long)base,
			(unsigned long long)(base + size - 1));
		return -EINVAL;
	}
	return 0;
}

int memtype_reserve_io(resource_size_t start, resource_size_t end, enum page_cache_mode *type)
{
	resource_size_t size = end - start;
	enum page_cache_mode req_type = *type;
	enum page_cache_mode new_type;
	int ret;

	WARN_ON_ONCE(iomem_map_sanity_check(start, size));

	ret = memtype_reserve(start, end, req_type, &new_type);
	if (ret)
		return ret;

	if (!is_new_memtype_allowed(start, (unsigned long)size, req_type, new_type))
		goto out_free;
	if (memtype_kernel_map_sync(start, (unsigned long)size, new_type) < 0)
		goto out_free;

	*type = new_type;
	return 0;

out_free:
	memtype_free(start, end);
	return -EBUSY;
}

void memtype_free_io(resource_size_t start, resource_size_t end)
{
	memtype_free(start, end);
}

int arch_io_reserve_memtype_wc(resource_size_t start, resource_size_t size)
{
	enum page_cache_mode type = _PAGE_CACHE_MODE_WC;

	return memtype_reserve_io(start, start + size, &type);
}

void arch_io_free_memtype_wc(resource_size_t start, resource_size_t size)
{
	memtype_free_io(start, start + size);
}
