/*
 * Mappings of an address space: linking VMAs into the tree, splitting one
 * in two, removing a range of mappings (munmap and its kernel entries)
 * and tearing the whole address space down at its last user. Changes
 * hold the mmap lock for writing; tree nodes are reserved before anything
 * changes, and every split happens before anything is removed, so a
 * failure leaves the address space mapping what it mapped before.
 */
#include <asm/pgtable.h>
#include <asm/syscall_wrapper.h>
#include <asm/tlb.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/maple_tree.h>
#include <vatok/mm.h>
#include <vatok/rmap.h>
#include <vatok/rwsem.h>
#include <vatok/sched.h>
#include <vatok/bitops.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>

int sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
/* The gap kept below a stack that grows down: 256 pages. */
unsigned long stack_guard_gap = 256UL << PAGE_SHIFT;

void vma_set_page_prot(struct vm_area_struct *vma)
{
	/* Write notification concerns shared file mappings, which cannot be made yet. */
	WRITE_ONCE(vma->vm_page_prot.pgprot, pgprot_val(vm_get_page_prot(vma->vm_flags)));
}

/* Files are not mapped yet: only anonymous VMAs reach these, and they have no file tree to join. */
static void vma_link_file(struct vm_area_struct *vma)
{
	WARN_ON_ONCE(vma->vm_file);
}

void unlink_file_vma(struct vm_area_struct *vma)
{
}

int vma_link(struct mm_struct *mm, struct vm_area_struct *vma)
{
	MA_STATE(mas, &mm->mm_mt, vma->vm_start, vma->vm_end - 1);

	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	vma_mas_store(vma, &mas);
	vma_link_file(vma);
	mm->map_count++;
	mas_destroy(&mas);
	return 0;
}

void remove_vma(struct vm_area_struct *vma)
{
	if (vma->vm_ops && vma->vm_ops->close)
		vma->vm_ops->close(vma);
	vm_area_free(vma);
}

/* The total, exec, stack and data counters of the address space. */
static void vm_stat_account(struct mm_struct *mm, unsigned long flags, long npages)
{
	WRITE_ONCE(mm->total_vm, READ_ONCE(mm->total_vm) + npages);
	if ((flags & (VM_EXEC | VM_WRITE | VM_GROWSDOWN)) == VM_EXEC)
		mm->exec_vm += npages;
	else if (flags & VM_GROWSDOWN)
		mm->stack_vm += npages;
	else if ((flags & (VM_WRITE | VM_SHARED | VM_GROWSDOWN)) == VM_WRITE)
		mm->data_vm += npages;
}

/* Moves vma's links in its anon_vmas' trees around a change of its bounds. */
static void anon_vma_interval_tree_pre_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_remove(avc, &avc->anon_vma->rb_root);
}

static void anon_vma_interval_tree_post_update_vma(struct vm_area_struct *vma)
{
	struct anon_vma_chain *avc;

	list_for_each_entry(avc, &vma->anon_vma_chain, same_vma)
		anon_vma_interval_tree_insert(avc, &avc->anon_vma->rb_root);
}

/*
 * Splits vma at addr; the new VMA takes the lower part when new_below,
 * the upper part otherwise. The limit on mappings is the caller's to check.
 */
int __split_vma(struct mm_struct *mm, struct vm_area_struct *vma, unsigned long addr, int new_below)
{
	struct vm_area_struct *new_;
	int err;

	if (vma->vm_ops && vma->vm_ops->may_split) {
		err = vma->vm_ops->may_split(vma, addr);
		if (err)
			return err;
	}
	/*
	 * One store does it: the new VMA is stored over its part of the range,
	 * and the rest of the range keeps pointing at vma.
	 */
	MA_STATE(mas, &mm->mm_mt, new_below ? vma->vm_start : addr, new_below ? addr - 1 : vma->vm_end - 1);
	if (mas_preallocate(&mas, vma, GFP_KERNEL))
		return -ENOMEM;
	new_ = vm_area_dup(vma);
	if (!new_) {
		mas_destroy(&mas);
		return -ENOMEM;
	}
	if (new_below) {
		new_->vm_end = addr;
	} else {
		new_->vm_start = addr;
		new_->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
	}
	err = anon_vma_clone(new_, vma);
	if (err) {
		vm_area_free(new_);
		mas_destroy(&mas);
		return err;
	}
	if (new_->vm_ops && new_->vm_ops->open)
		new_->vm_ops->open(new_);

	/* Point of no return: the tree stores use the reserved nodes. */
	if (vma->anon_vma) {
		anon_vma_lock_write(vma->anon_vma);
		anon_vma_interval_tree_pre_update_vma(vma);
	}
	if (new_below) {
		vma->vm_pgoff += (addr - vma->vm_start) >> PAGE_SHIFT;
		vma->vm_start = addr;
	} else {
		vma->vm_end = addr;
	}
	if (vma->anon_vma) {
		anon_vma_interval_tree_post_update_vma(vma);
		anon_vma_unlock_write(vma->anon_vma);
	}
	vma_mas_store(new_, &mas);
	mm->map_count++;
	mas_destroy(&mas);
	return 0;
}

/*
 * Zaps the pages and frees the page tables of the detached VMAs from vma
 * on; prev and next bound the tables that may go.
 */
static void unmap_region(struct mm_struct *mm, struct maple_tree *mt, struct vm_area_struct *vma,
			 struct vm_area_struct *prev, struct vm_area_struct *next, unsigned long start,
			 unsigned long end)
{
	struct mmu_gather tlb;

	tlb_gather_mmu(&tlb, mm);
	update_hiwater_rss(mm);
	unmap_vmas(&tlb, mt, vma, start, end);
	free_pgtables(&tlb, mt, vma, prev ? prev->vm_end : 0, next ? next->vm_start : 0);
	tlb_finish_mmu(&tlb);
}

/*
 * Removes [start, end) from the address space, vma being the first VMA
 * that overlaps it. Returns 1 when the mmap lock was downgraded to a read
 * lock, 0 otherwise, or an error with nothing removed.
 */
static int do_mas_align_munmap(struct ma_state *mas, struct vm_area_struct *vma, struct mm_struct *mm,
			       unsigned long start, unsigned long end, struct list_head *uf, bool downgrade)
{
	struct vm_area_struct *prev, *next, *last, *v;
	struct maple_tree mt_detach;
	unsigned long locked_vm = 0;
	int count = 0;
	int error;

	/* Every split comes first, so that a failure removes nothing. */
	if (start > vma->vm_start) {
		/* Punching a hole makes one mapping more: refused at the limit. */
		if (end < vma->vm_end && mm->map_count >= sysctl_max_map_count)
			return -ENOMEM;
		error = __split_vma(mm, vma, start, 0);
		if (error)
			return error;
	}
	last = find_vma(mm, end - 1);
	if (last && last->vm_start < end && last->vm_end > end) {
		error = __split_vma(mm, last, end, 1);
		if (error)
			return error;
	}

	/* The detached tree: the VMAs on their way out, still intact until their tables are gone. */
	mt_init_flags(&mt_detach, MT_FLAGS_LOCK_EXTERN);
	MA_STATE(mas_detach, &mt_detach, 0, 0);
	MA_STATE(walk, &mm->mm_mt, start, start);
	while ((v = (struct vm_area_struct *)mas_find(&walk, end - 1)) != nullptr) {
		mas_set_range(&mas_detach, v->vm_start, v->vm_end - 1);
		error = mas_store_gfp(&mas_detach, v, GFP_KERNEL);
		if (error)
			goto fail;
		if (v->vm_flags & VM_LOCKED)
			locked_vm += vma_pages(v);
		count++;
	}
	vma = find_vma_prev(mm, start, &prev);
	next = find_vma(mm, end);

	mas_set_range(mas, start, end - 1);
	error = mas_preallocate(mas, nullptr, GFP_KERNEL);
	if (error)
		goto fail;

	/* Point of no return: the range leaves the address space's tree. */
	mas_store_prealloc(mas, nullptr);
	mas_destroy(mas);
	mm->locked_vm -= locked_vm;
	mm->map_count -= count;

	/* Others may fault and look up while the pages go, unless a stack could grow into the hole. */
	if (downgrade) {
		if (next && (next->vm_flags & VM_GROWSDOWN))
			downgrade = false;
		else
			downgrade_write(&mm->mmap_lock);
	}

	unmap_region(mm, &mt_detach, vma, prev, next, start, end);

	update_hiwater_vm(mm);
	mas_set(&mas_detach, 0);
	while ((v = (struct vm_area_struct *)mas_find(&mas_detach, ULONG_MAX)) != nullptr) {
		vm_stat_account(mm, v->vm_flags, -(long)vma_pages(v));
		remove_vma(v);
	}
	__mt_destroy(&mt_detach);
	return downgrade ? 1 : 0;

fail:
	__mt_destroy(&mt_detach);
	return error;
}

int do_mas_munmap(struct ma_state *mas, struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf,
		  bool downgrade)
{
	unsigned long end;
	struct vm_area_struct *vma;

	if ((offset_in_page(start)) || start > TASK_SIZE_MAX || len > TASK_SIZE_MAX - start)
		return -EINVAL;
	end = start + PAGE_ALIGN(len);
	if (end == start)
		return -EINVAL;
	vma = find_vma_intersection(mm, start, end);
	if (!vma)
		return 0;
	return do_mas_align_munmap(mas, vma, mm, start, end, uf, downgrade);
}

int do_munmap(struct mm_struct *mm, unsigned long start, size_t len, struct list_head *uf)
{
	MA_STATE(mas, &mm->mm_mt, start, start);

	return do_mas_munmap(&mas, mm, start, len, uf, false);
}

static int __vm_munmap(unsigned long start, size_t len, bool downgrade)
{
	struct mm_struct *mm = current->mm;
	int ret;
	MA_STATE(mas, &mm->mm_mt, start, start);

	if (down_write_killable(&mm->mmap_lock))
		return -EINTR;
	ret = do_mas_munmap(&mas, mm, start, len, nullptr, downgrade);
	if (ret == 1) {
		up_read(&mm->mmap_lock);
		return 0;
	}
	up_write(&mm->mmap_lock);
	return ret;
}

int vm_munmap(unsigned long start, size_t len)
{
	return __vm_munmap(start, len, false);
}

SYSCALL_DEFINE2(munmap, unsigned long, addr, size_t, len)
{
	return __vm_munmap(addr, len, true);
}

/*
 * Tears down the mappings of an address space whose last user is gone:
 * pages under the read lock, page tables and VMAs under the write lock.
 */
void exit_mmap(struct mm_struct *mm)
{
	struct mmu_gather tlb;
	struct vm_area_struct *vma;
	unsigned long nr_vmas = 0;
	MA_STATE(mas, &mm->mm_mt, 0, 0);

	down_read(&mm->mmap_lock);
	vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX);
	if (!vma) {
		up_read(&mm->mmap_lock);
		return;
	}
	tlb_gather_mmu_fullmm(&tlb, mm);
	unmap_vmas(&tlb, &mm->mm_mt, vma, 0, ULONG_MAX);
	up_read(&mm->mmap_lock);

	set_bit(MMF_OOM_SKIP, &mm->flags);
	down_write(&mm->mmap_lock);
	mm->mm_mt.ma_flags &= ~MT_FLAGS_USE_RCU;
	free_pgtables(&tlb, &mm->mm_mt, vma, 0, 0);
	tlb_finish_mmu(&tlb);

	mas_set(&mas, vma->vm_end);
	do {
		remove_vma(vma);
		nr_vmas++;
		cond_resched();
	} while ((vma = (struct vm_area_struct *)mas_find(&mas, ULONG_MAX)) != nullptr);
	BUG_ON(nr_vmas != (unsigned long)mm->map_count);

	__mt_destroy(&mm->mm_mt);
	up_write(&mm->mmap_lock);
}
