/*
 * The per-CPU allocator: areas that exist once for every possible CPU, at
 * the same offset inside each CPU's unit, so that a per-CPU pointer plus a
 * CPU's offset is that CPU's copy.
 *
 * Areas come from chunks (the map and hint operations are in
 * percpu_map.cpp). The first chunk, embedded or page-mapped at boot, is
 * always backed; chunks created later span a vmalloc area that repeats the
 * first chunk's group spread and get pages on demand. A balance work item
 * keeps a few empty populated pages for requests that may not sleep,
 * returns the pages of chunks that became mostly empty and destroys
 * surplus free chunks.
 *
 * Locking: pcpu_alloc_mutex (sleeping requests and the balance work:
 * population, depopulation, chunk creation and destruction) before
 * pcpu_lock (every chunk field, the slot lists, the counters; taken with
 * interrupts off). Requests that may not sleep and free_percpu take only
 * pcpu_lock.
 */
#define pr_fmt(fmt) "percpu: " fmt

#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/log2.h>
#include <vatok/mm.h>
#include <vatok/mutex.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/debug.h>
#include <vatok/slab.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>
#include <vatok/trace/events/percpu.h>
#include <vatok/vmalloc.h>
#include <vatok/workqueue.h>

#include "percpu-internal.h"

/* Slots below this hold chunks too fragmented to be worth searching again soon. */
#define PCPU_SLOT_FAIL_HINT 3

static DEFINE_SPINLOCK(pcpu_lock);
static DEFINE_MUTEX(pcpu_alloc_mutex);

static void pcpu_balance_workfn(struct work_struct *work);
static struct work_struct pcpu_balance_work = __WORK_INITIALIZER(pcpu_balance_work, pcpu_balance_workfn);
static bool pcpu_async_enabled;
static bool pcpu_atomic_alloc_failed;
/* Failed sleeping requests that still get a warning. */
static int pcpu_warn_limit = 10;
/* Scratch page array for one chunk's pages; under pcpu_alloc_mutex. */
static struct page **pcpu_page_array;

/* A chunk address in the offset space of the first chunk's base, as a per-CPU pointer, and back. */
static void *pcpu_addr_to_ptr(unsigned long addr)
{
	return (void *)(addr - (unsigned long)pcpu_base_addr + (unsigned long)__per_cpu_start);
}

static unsigned long pcpu_ptr_to_addr(const void *ptr)
{
	return (unsigned long)ptr + (unsigned long)pcpu_base_addr - (unsigned long)__per_cpu_start;
}

static unsigned long pcpu_unit_page_offset(unsigned int cpu, int page_idx)
{
	return pcpu_unit_offsets[cpu] + ((unsigned long)page_idx << PAGE_SHIFT);
}

/* CPU's copy of page page_idx of chunk. */
static unsigned long pcpu_chunk_addr(const struct pcpu_chunk *chunk, unsigned int cpu, int page_idx)
{
	return (unsigned long)chunk->base_addr + pcpu_unit_page_offset(cpu, page_idx);
}

static int pcpu_page_idx(unsigned int cpu, int page_idx)
{
	return (int)pcpu_unit_map[cpu] * pcpu_unit_pages + page_idx;
}

static void pcpu_schedule_balance_work(void)
{
	if (pcpu_async_enabled)
		queue_work(system_unbound_wq, &pcpu_balance_work);
}

/* Whether addr lies in the part of chunk its region uses. */
static bool pcpu_addr_in_chunk(const struct pcpu_chunk *chunk, unsigned long addr)
{
	unsigned long start, end;

	if (!chunk)
		return false;
	start = (unsigned long)chunk->base_addr + (unsigned long)chunk->start_offset;
	end = (unsigned long)chunk->base_addr + ((unsigned long)chunk->nr_pages << PAGE_SHIFT) -
	      (unsigned long)chunk->end_offset;
	return addr >= start && addr < end;
}

/* The chunk an address belongs to, or NULL when no chunk maps it. Under pcpu_lock. */
static struct pcpu_chunk *pcpu_chunk_addr_search(unsigned long addr)
{
	struct page *page;

	if (pcpu_addr_in_chunk(pcpu_first_chunk, addr))
		return pcpu_first_chunk;
	if (pcpu_addr_in_chunk(pcpu_reserved_chunk, addr))
		return pcpu_reserved_chunk;

	/* Run-time chunks: the page behind this CPU's copy knows its chunk. */
	addr += pcpu_unit_offsets[raw_smp_processor_id()];
	if (!is_vmalloc_addr((const void *)addr))
		return nullptr;
	page = vmalloc_to_page((const void *)addr);
	return page ? (struct pcpu_chunk *)page->index : nullptr;
}

/* Sleeping-path page arrays: the scratch array, allocated once. Under pcpu_alloc_mutex. */
static struct page **pcpu_get_pages(void)
{
	if (!pcpu_page_array)
		pcpu_page_array = (struct page **)kvmalloc(
			(size_t)pcpu_nr_units * (size_t)pcpu_unit_pages * sizeof(pcpu_page_array[0]),
			GFP_KERNEL | __GFP_ZERO);
	return pcpu_page_array;
}

static void pcpu_free_pages(struct page **pages, int page_start, int page_end)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = pages[pcpu_page_idx(cpu, i)];

			if (page) {
				page->index = 0;
				__free_page(page);
			}
		}
	}
}

static int pcpu_alloc_pages(struct page **pages, int page_start, int page_end, gfp_t gfp)
{
	unsigned int cpu, tcpu;
	int i;

	gfp |= __GFP_HIGHMEM;
	for_each_possible_cpu(cpu) {
		for (i = page_start; i < page_end; i++) {
			struct page **pagep = &pages[pcpu_page_idx(cpu, i)];

			*pagep = __alloc_pages(gfp, 0, cpu_to_node((int)cpu), nullptr);
			if (!*pagep)
				goto err;
		}
	}
	return 0;

err:
	while (--i >= page_start)
		__free_page(pages[pcpu_page_idx(cpu, i)]);
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		for (i = page_start; i < page_end; i++)
			__free_page(pages[pcpu_page_idx(tcpu, i)]);
	}
	return -ENOMEM;
}

/* One kernel TLB flush over pages [page_start, page_end) of every unit. */
static void pcpu_post_unmap_tlb_flush(const struct pcpu_chunk *chunk, int page_start, int page_end)
{
	flush_tlb_kernel_range(pcpu_chunk_addr(chunk, pcpu_low_unit_cpu, page_start),
			       pcpu_chunk_addr(chunk, pcpu_high_unit_cpu, page_end));
}

static int pcpu_map_pages(struct pcpu_chunk *chunk, struct page **pages, int page_start, int page_end)
{
	unsigned int cpu, tcpu;
	int err = 0;

	for_each_possible_cpu(cpu) {
		unsigned long addr = pcpu_chunk_addr(chunk, cpu, page_start);

		err = vmap_pages_range_noflush(addr, addr + ((unsigned long)(page_end - page_start) << PAGE_SHIFT),
					       PAGE_KERNEL, &pages[pcpu_page_idx(cpu, page_start)], PAGE_SHIFT);
		if (err < 0)
			goto err;
		for (int i = page_start; i < page_end; i++)
			pages[pcpu_page_idx(cpu, i)]->index = (unsigned long)chunk;
	}
	return 0;

err:
	for_each_possible_cpu(tcpu) {
		if (tcpu == cpu)
			break;
		vunmap_range_noflush(pcpu_chunk_addr(chunk, tcpu, page_start), pcpu_chunk_addr(chunk, tcpu, page_end));
	}
	pcpu_post_unmap_tlb_flush(chunk, page_start, page_end);
	return err;
}

/*
 * Backs pages [page_start, page_end) of every unit with memory. Under
 * pcpu_alloc_mutex, without pcpu_lock; may sleep as gfp allows. The
 * caller records the range as populated.
 */
static int pcpu_populate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end, gfp_t gfp)
{
	struct page **pages = pcpu_get_pages();

	if (!pages)
		return -ENOMEM;
	if (pcpu_alloc_pages(pages, page_start, page_end, gfp))
		return -ENOMEM;
	if (pcpu_map_pages(chunk, pages, page_start, page_end)) {
		pcpu_free_pages(pages, page_start, page_end);
		return -ENOMEM;
	}
	return 0;
}

/*
 * Unmaps pages [page_start, page_end) of every unit without a TLB flush
 * and frees them: the caller flushes (or releases the whole area, which
 * flushes before its addresses come back). Same locking as population.
 */
static void pcpu_depopulate_chunk(struct pcpu_chunk *chunk, int page_start, int page_end)
{
	struct page **pages = pcpu_get_pages();
	unsigned int cpu;

	if (WARN_ON(!pages))
		return;
	for_each_possible_cpu(cpu) {
		for (int i = page_start; i < page_end; i++) {
			struct page *page = vmalloc_to_page((const void *)pcpu_chunk_addr(chunk, cpu, i));

			WARN_ON(!page);
			pages[pcpu_page_idx(cpu, i)] = page;
		}
		vunmap_range_noflush(pcpu_chunk_addr(chunk, cpu, page_start), pcpu_chunk_addr(chunk, cpu, page_end));
	}
	pcpu_free_pages(pages, page_start, page_end);
}

/*
 * The virtual area behind a run-time chunk: one area from the lowest
 * group's offset to the highest group's end, aligned like the first
 * chunk's memory, so every group keeps its offset from the base. Between
 * groups of a NUMA layout that spends address space only.
 */
static struct vm_struct *pcpu_get_chunk_area(gfp_t gfp)
{
	unsigned long low = ULONG_MAX, high = 0;

	for (int group = 0; group < pcpu_nr_groups; group++) {
		low = min(low, pcpu_group_offsets[group]);
		high = max(high, pcpu_group_offsets[group] + pcpu_group_sizes[group]);
	}
	return __get_vm_area_node(high - low, pcpu_atom_size, PAGE_SHIFT, AREA_VMALLOC | AREA_NO_GUARD, VMALLOC_LOW,
				  VMALLOC_HIGH, NUMA_NO_NODE, gfp, (const void *)pcpu_get_chunk_area);
}

/* A run-time chunk, entirely free and unpopulated; may sleep as gfp allows. */
static struct pcpu_chunk *pcpu_create_chunk(gfp_t gfp)
{
	struct pcpu_chunk *chunk;
	struct vm_struct *vm;
	unsigned long low = ULONG_MAX;

	/* Chunk metadata comes from the slab allocator and vmalloc. */
	if (WARN_ON_ONCE(!slab_is_available()))
		return nullptr;
	chunk = pcpu_alloc_chunk(gfp);
	if (!chunk)
		return nullptr;
	vm = pcpu_get_chunk_area(gfp);
	if (!vm) {
		pcpu_free_chunk(chunk);
		return nullptr;
	}
	for (int group = 0; group < pcpu_nr_groups; group++)
		low = min(low, pcpu_group_offsets[group]);
	chunk->data = vm;
	chunk->base_addr = (char *)vm->addr - low;
	trace_percpu_create_chunk(chunk->base_addr);
	return chunk;
}

/* Its pages must be gone already; the area's release flushes the TLB before reuse. */
static void pcpu_destroy_chunk(struct pcpu_chunk *chunk)
{
	trace_percpu_destroy_chunk(chunk->base_addr);
	if (chunk->data)
		free_vm_area((struct vm_struct *)chunk->data);
	pcpu_free_chunk(chunk);
}

/* Next range [*rs, *re) of clear bits of populated from *rs below end; false when none. */
static bool pcpu_next_unpop(const struct pcpu_chunk *chunk, int *rs, int *re, int end)
{
	*rs = (int)find_next_zero_bit(chunk->populated, (unsigned long)end, (unsigned long)*rs);
	if (*rs >= end)
		return false;
	*re = (int)find_next_bit(chunk->populated, (unsigned long)end, (unsigned long)*rs + 1);
	return true;
}

static void *pcpu_alloc(size_t size, size_t align, bool reserved, gfp_t gfp)
{
	gfp_t pcpu_gfp = gfp & (GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN);
	bool is_atomic = (gfp & GFP_KERNEL) != GFP_KERNEL;
	bool do_warn = !(gfp & __GFP_NOWARN);
	struct pcpu_chunk *chunk, *next;
	const char *err;
	unsigned long flags;
	int slot, off, bits, bit_align;
	unsigned int cpu;
	void *ptr;

	if (unlikely(align < PCPU_MIN_ALLOC_SIZE))
		align = PCPU_MIN_ALLOC_SIZE;
	size = ALIGN(size, PCPU_MIN_ALLOC_SIZE);
	if (unlikely(!size || size > PCPU_MIN_UNIT_SIZE || align > PAGE_SIZE || !is_power_of_2(align))) {
		WARN(do_warn, "illegal size (%zu) or align (%zu) for percpu allocation\n", size, align);
		return nullptr;
	}
	bits = (int)(size >> PCPU_MIN_ALLOC_SHIFT);
	bit_align = (int)(align >> PCPU_MIN_ALLOC_SHIFT);

	if (!is_atomic) {
		if (gfp & __GFP_NOFAIL)
			mutex_lock(&pcpu_alloc_mutex);
		else if (mutex_lock_killable(&pcpu_alloc_mutex))
			return nullptr;
	}

	spin_lock_irqsave(&pcpu_lock, flags);

	/* Reserved requests use the reserved chunk alone. */
	if (reserved && pcpu_reserved_chunk) {
		chunk = pcpu_reserved_chunk;
		off = pcpu_find_block_fit(chunk, bits, (size_t)bit_align, is_atomic);
		if (off >= 0)
			off = pcpu_alloc_area(chunk, bits, (size_t)bit_align, off);
		if (off >= 0)
			goto area_found;
		err = "alloc from reserved chunk failed";
		goto fail_unlock;
	}

restart:
	for (slot = pcpu_size_to_slot((int)size); slot <= pcpu_free_slot; slot++) {
		list_for_each_entry_safe(chunk, next, &pcpu_chunk_lists[slot], list) {
			off = pcpu_find_block_fit(chunk, bits, (size_t)bit_align, is_atomic);
			if (off < 0) {
				if (slot < PCPU_SLOT_FAIL_HINT)
					list_move(&chunk->list, &pcpu_chunk_lists[0]);
				continue;
			}
			off = pcpu_alloc_area(chunk, bits, (size_t)bit_align, off);
			if (off >= 0) {
				pcpu_reintegrate_chunk(chunk);
				goto area_found;
			}
		}
	}
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (is_atomic) {
		err = "atomic alloc failed, no space left";
		goto fail;
	}

	/* Sleeping requests may add a chunk; the mutex keeps anyone else from doing the same meanwhile. */
	if (list_empty(&pcpu_chunk_lists[pcpu_free_slot])) {
		chunk = pcpu_create_chunk(pcpu_gfp);
		if (!chunk) {
			err = "failed to allocate new chunk";
			goto fail;
		}
		spin_lock_irqsave(&pcpu_lock, flags);
		pcpu_chunk_relocate(chunk, -1);
	} else {
		spin_lock_irqsave(&pcpu_lock, flags);
	}
	goto restart;

area_found:
	chunk->nr_alloc++;
	chunk->max_alloc_size = max(chunk->max_alloc_size, size);
	spin_unlock_irqrestore(&pcpu_lock, flags);

	/* Back the pages under the area; the chunk cannot go while the mutex is held. */
	if (!is_atomic) {
		int page_end = (int)PFN_UP((size_t)off + size);
		int rs = (int)PFN_DOWN((size_t)off), re;

		while (pcpu_next_unpop(chunk, &rs, &re, page_end)) {
			int ret;

			WARN_ON(chunk->immutable);
			ret = pcpu_populate_chunk(chunk, rs, re, pcpu_gfp);
			spin_lock_irqsave(&pcpu_lock, flags);
			if (ret) {
				pcpu_free_area(chunk, off);
				err = "failed to populate";
				goto fail_unlock;
			}
			pcpu_chunk_populated(chunk, rs, re);
			spin_unlock_irqrestore(&pcpu_lock, flags);
			rs = re;
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}

	if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_LOW)
		pcpu_schedule_balance_work();

	for_each_possible_cpu(cpu)
		memset((void *)(pcpu_chunk_addr(chunk, cpu, 0) + (unsigned long)off), 0, size);

	ptr = pcpu_addr_to_ptr((unsigned long)chunk->base_addr + (unsigned long)off);
	trace_percpu_alloc_percpu(_RET_IP_, reserved, is_atomic, size, align, chunk->base_addr, off, ptr,
				  size * num_possible_cpus() + size / PCPU_MIN_ALLOC_SIZE * sizeof(void *), gfp);
	return ptr;

fail_unlock:
	spin_unlock_irqrestore(&pcpu_lock, flags);
fail:
	trace_percpu_alloc_percpu_fail(reserved, is_atomic, size, align);
	if (is_atomic) {
		/* The balance work populates a full reserve for the next one. */
		pcpu_atomic_alloc_failed = true;
		pcpu_schedule_balance_work();
	} else {
		if (do_warn && pcpu_warn_limit) {
			pr_warn("allocation failed, size=%zu align=%zu atomic=%d, %s\n", size, align, is_atomic, err);
			dump_stack();
			if (!--pcpu_warn_limit)
				pr_info("limit reached, disable warning\n");
		}
		mutex_unlock(&pcpu_alloc_mutex);
	}
	return nullptr;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	return pcpu_alloc(size, align, false, gfp);
}

void *__alloc_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, false, GFP_KERNEL);
}

void *__alloc_reserved_percpu(size_t size, size_t align)
{
	return pcpu_alloc(size, align, true, GFP_KERNEL);
}

/*
 * Entirely free chunks beyond the first one on the free list lose their
 * pages and are destroyed; with empty_only, only those holding no
 * populated page. Called and returns with pcpu_lock held (interrupts off),
 * drops it around the work; under pcpu_alloc_mutex.
 */
static void pcpu_balance_free(bool empty_only)
{
	LIST_HEAD(to_free);
	struct list_head *free_head = &pcpu_chunk_lists[pcpu_free_slot];
	struct pcpu_chunk *chunk, *next;

	list_for_each_entry_safe(chunk, next, free_head, list) {
		if (chunk == list_first_entry(free_head, struct pcpu_chunk, list))
			continue;
		if (!empty_only || chunk->nr_empty_pop_pages == 0)
			list_move(&chunk->list, &to_free);
	}
	if (list_empty(&to_free))
		return;

	spin_unlock_irq(&pcpu_lock);
	list_for_each_entry_safe(chunk, next, &to_free, list) {
		int rs = 0, re;

		for (;;) {
			rs = (int)find_next_bit(chunk->populated, (unsigned long)chunk->nr_pages, (unsigned long)rs);
			if (rs >= chunk->nr_pages)
				break;
			re = (int)find_next_zero_bit(chunk->populated, (unsigned long)chunk->nr_pages,
						     (unsigned long)rs + 1);
			pcpu_depopulate_chunk(chunk, rs, re);
			spin_lock_irq(&pcpu_lock);
			pcpu_chunk_depopulated(chunk, rs, re);
			spin_unlock_irq(&pcpu_lock);
			rs = re;
		}
		list_del(&chunk->list);
		pcpu_destroy_chunk(chunk);
		cond_resched();
	}
	spin_lock_irq(&pcpu_lock);
}

/*
 * Returns the empty pages of isolated chunks, highest first, while more
 * than the high mark stay empty elsewhere; each chunk is flushed once and
 * then reintegrated or sidelined. Locking as pcpu_balance_free.
 */
static void pcpu_reclaim_populated(void)
{
	struct pcpu_chunk *chunk;

	while ((chunk = list_first_entry_or_null(&pcpu_chunk_lists[pcpu_to_depopulate_slot], struct pcpu_chunk,
						 list))) {
		int freed_page_start = chunk->nr_pages, freed_page_end = 0;
		bool reintegrate = false;
		int i, end;

		WARN_ON(chunk->immutable);
		for (i = chunk->nr_pages - 1, end = -1; i >= 0; i--) {
			if (chunk->nr_empty_pop_pages == 0)
				break;
			if (pcpu_nr_empty_pop_pages < PCPU_EMPTY_POP_PAGES_HIGH) {
				reintegrate = true;
				break;
			}

			/* Empty populated pages grow the range downwards; page 0 closes it. */
			struct pcpu_block_md *block = chunk->md_blocks + i;
			if (block->contig_hint == PCPU_BITMAP_BLOCK_BITS && test_bit((unsigned long)i, chunk->populated)) {
				if (end == -1)
					end = i;
				if (i > 0)
					continue;
				i--;
			}
			if (end == -1)
				continue;

			spin_unlock_irq(&pcpu_lock);
			pcpu_depopulate_chunk(chunk, i + 1, end + 1);
			cond_resched();
			spin_lock_irq(&pcpu_lock);

			pcpu_chunk_depopulated(chunk, i + 1, end + 1);
			freed_page_start = min(freed_page_start, i + 1);
			freed_page_end = max(freed_page_end, end + 1);
			end = -1;
		}

		if (freed_page_start < freed_page_end) {
			spin_unlock_irq(&pcpu_lock);
			pcpu_post_unmap_tlb_flush(chunk, freed_page_start, freed_page_end);
			cond_resched();
			spin_lock_irq(&pcpu_lock);
		}

		if (reintegrate || chunk->free_bytes == pcpu_unit_size)
			pcpu_reintegrate_chunk(chunk);
		else
			list_move_tail(&chunk->list, &pcpu_chunk_lists[pcpu_sidelined_slot]);
	}
}

/*
 * Populates up to the high mark of empty pages (a full reserve after an
 * atomic failure), from the fullest chunks that have unpopulated pages,
 * adding a chunk when none has. Locking as pcpu_balance_free.
 */
static void pcpu_balance_populated(void)
{
	const gfp_t gfp = GFP_KERNEL | __GFP_NORETRY | __GFP_NOWARN;
	struct pcpu_chunk *chunk = nullptr;
	int slot, nr_to_pop;

retry_pop:
	if (pcpu_atomic_alloc_failed) {
		nr_to_pop = PCPU_EMPTY_POP_PAGES_HIGH;
		pcpu_atomic_alloc_failed = false;
	} else {
		nr_to_pop = clamp(PCPU_EMPTY_POP_PAGES_HIGH - pcpu_nr_empty_pop_pages, 0, PCPU_EMPTY_POP_PAGES_HIGH);
	}

	for (slot = pcpu_size_to_slot(PAGE_SIZE); slot <= pcpu_free_slot && nr_to_pop; slot++) {
		int nr_unpop = 0, rs = 0, re;

		list_for_each_entry(chunk, &pcpu_chunk_lists[slot], list) {
			nr_unpop = chunk->nr_pages - chunk->nr_populated;
			if (nr_unpop)
				break;
		}
		if (!nr_unpop)
			continue;

		/* The chunk cannot go away while pcpu_alloc_mutex is held. */
		while (nr_to_pop && pcpu_next_unpop(chunk, &rs, &re, chunk->nr_pages)) {
			int nr = min(re - rs, nr_to_pop);
			int ret;

			spin_unlock_irq(&pcpu_lock);
			ret = pcpu_populate_chunk(chunk, rs, rs + nr, gfp);
			cond_resched();
			spin_lock_irq(&pcpu_lock);
			if (!ret) {
				nr_to_pop -= nr;
				pcpu_chunk_populated(chunk, rs, rs + nr);
			} else {
				nr_to_pop = 0;
			}
			rs = re;
		}
	}

	if (nr_to_pop) {
		spin_unlock_irq(&pcpu_lock);
		chunk = pcpu_create_chunk(gfp);
		cond_resched();
		spin_lock_irq(&pcpu_lock);
		if (chunk) {
			pcpu_chunk_relocate(chunk, -1);
			goto retry_pop;
		}
	}
}

static void pcpu_balance_workfn(struct work_struct *work)
{
	mutex_lock(&pcpu_alloc_mutex);
	spin_lock_irq(&pcpu_lock);

	pcpu_balance_free(false);
	pcpu_reclaim_populated();
	pcpu_balance_populated();
	pcpu_balance_free(true);

	spin_unlock_irq(&pcpu_lock);
	mutex_unlock(&pcpu_alloc_mutex);
}

/* A chunk with a quarter of its pages empty is worth depopulating while the system has enough elsewhere. */
static bool pcpu_should_reclaim_chunk(const struct pcpu_chunk *chunk)
{
	if (chunk == pcpu_first_chunk || chunk == pcpu_reserved_chunk)
		return false;
	return (chunk->isolated && chunk->nr_empty_pop_pages) ||
	       (pcpu_nr_empty_pop_pages > PCPU_EMPTY_POP_PAGES_HIGH + chunk->nr_empty_pop_pages &&
		chunk->nr_empty_pop_pages >= chunk->nr_pages / 4);
}

/* Any context. */
void free_percpu(void *ptr)
{
	struct pcpu_chunk *chunk;
	unsigned long flags, addr;
	bool need_balance = false;
	int off, bit;

	if (!ptr)
		return;
	addr = pcpu_ptr_to_addr(ptr);

	spin_lock_irqsave(&pcpu_lock, flags);
	chunk = pcpu_chunk_addr_search(addr);
	off = chunk ? (int)(addr - (unsigned long)chunk->base_addr) : -1;
	bit = off / PCPU_MIN_ALLOC_SIZE;
	/* Freeing something that is not the start of an allocation would free a neighbour. */
	if (WARN_ON(!chunk || off % PCPU_MIN_ALLOC_SIZE || !test_bit((unsigned long)bit, chunk->alloc_map) ||
		    !test_bit((unsigned long)bit, chunk->bound_map))) {
		spin_unlock_irqrestore(&pcpu_lock, flags);
		return;
	}

	pcpu_free_area(chunk, off);

	if (!chunk->isolated && chunk->free_bytes == pcpu_unit_size) {
		struct pcpu_chunk *pos;

		/* Another entirely free chunk makes this one surplus. */
		list_for_each_entry(pos, &pcpu_chunk_lists[pcpu_free_slot], list) {
			if (pos != chunk) {
				need_balance = true;
				break;
			}
		}
	} else if (pcpu_should_reclaim_chunk(chunk)) {
		pcpu_isolate_chunk(chunk);
		need_balance = true;
	}

	trace_percpu_free_percpu(chunk->base_addr, off, ptr);
	spin_unlock_irqrestore(&pcpu_lock, flags);

	if (need_balance)
		pcpu_schedule_balance_work();
}

bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr)
{
	const size_t static_size = pcpu_static_size();
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		unsigned long start = (unsigned long)per_cpu_ptr((char *)__per_cpu_start, cpu);

		if (addr >= start && addr < start + static_size) {
			if (can_addr)
				*can_addr = addr - start + (unsigned long)per_cpu_ptr((char *)__per_cpu_start, 0);
			return true;
		}
	}
	return false;
}

bool is_kernel_percpu_address(unsigned long addr)
{
	return __is_kernel_percpu_address(addr, nullptr);
}

phys_addr_t per_cpu_ptr_to_phys(void *addr)
{
	unsigned long va = (unsigned long)addr;
	unsigned long first_low = (unsigned long)pcpu_base_addr + pcpu_unit_page_offset(pcpu_low_unit_cpu, 0);
	unsigned long first_high =
		(unsigned long)pcpu_base_addr + pcpu_unit_page_offset(pcpu_high_unit_cpu, pcpu_unit_pages);
	bool in_first_chunk = false;
	struct page *page;
	unsigned int cpu;

	if (va >= first_low && va < first_high) {
		for_each_possible_cpu(cpu) {
			unsigned long start = (unsigned long)per_cpu_ptr((char *)__per_cpu_start, cpu);

			if (va >= start && va < start + (unsigned long)pcpu_unit_size) {
				in_first_chunk = true;
				break;
			}
		}
	}

	/* An embedded first chunk lies in the direct map; everything else is mapped page by page. */
	if (in_first_chunk && !is_vmalloc_addr(addr))
		return __pa(addr);
	page = vmalloc_to_page(addr);
	if (WARN_ON(!page))
		return 0;
	return ((phys_addr_t)page_to_pfn(page) << PAGE_SHIFT) + offset_in_page(va);
}

unsigned long pcpu_nr_pages(void)
{
	return pcpu_nr_populated * (unsigned long)pcpu_nr_units;
}

/* From here on the balance work may run. */
static int __init percpu_enable_async(void)
{
	pcpu_async_enabled = true;
	return 0;
}
subsys_initcall(percpu_enable_async);
