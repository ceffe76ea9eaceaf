/*
 * Looking up and storing mappings in an address space's VMA tree: every
 * VMA is stored over [vm_start, vm_end - 1] and gaps hold nothing. The
 * caller holds the mmap lock (for reading to look up, for writing to
 * store); stores go into nodes reserved beforehand, so they cannot fail.
 */
#include <vatok/maple_tree.h>
#include <vatok/mm.h>
#include <vatok/mm_types.h>

struct vm_area_struct *find_vma(struct mm_struct *mm, unsigned long addr)
{
	unsigned long index = addr;

	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, ULONG_MAX);
}

struct vm_area_struct *find_vma_intersection(struct mm_struct *mm, unsigned long start_addr, unsigned long end_addr)
{
	unsigned long index = start_addr;

	if (end_addr <= start_addr)
		return nullptr;
	return (struct vm_area_struct *)mt_find(&mm->mm_mt, &index, end_addr - 1);
}

struct vm_area_struct *find_vma_prev(struct mm_struct *mm, unsigned long addr, struct vm_area_struct **pprev)
{
	MA_STATE(mas, &mm->mm_mt, addr, addr);
	struct vm_area_struct *vma = (struct vm_area_struct *)mas_walk(&mas);

	*pprev = (struct vm_area_struct *)mas_prev(&mas, 0);
	if (!vma)
		vma = (struct vm_area_struct *)mas_next(&mas, ULONG_MAX);
	return vma;
}

void vma_mas_store(struct vm_area_struct *vma, struct ma_state *mas)
{
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	mas_store_prealloc(mas, vma);
}

void vma_mas_remove(struct vm_area_struct *vma, struct ma_state *mas)
{
	mas_set_range(mas, vma->vm_start, vma->vm_end - 1);
	mas_store_prealloc(mas, nullptr);
}
