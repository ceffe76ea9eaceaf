/*
 * Cycle counts of the anonymous fault paths, each beside an empty loop in
 * the same boot: a first write to untouched anonymous memory (a zeroed
 * page and its entry) and a write to a page shared after dup_mmap (a copy).
 * `make bench` prints them beside the page allocator's figures.
 */
#include <asm/tsc.h>
#include <vatok/ktest.h>
#include <vatok/ktest_bench.h>
#include <vatok/mm.h>
#include <vatok/uaccess.h>

namespace {

constexpr unsigned long BASE = 0x40000000UL;
constexpr unsigned long FLAGS = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct mm_struct *space_with(unsigned long pages)
{
	struct mm_struct *mm = mm_alloc();
	struct vm_area_struct *vma = mm ? vm_area_alloc(mm) : nullptr;

	if (!vma) {
		if (mm)
			mmput(mm);
		return nullptr;
	}
	vma_set_anonymous(vma);
	vma->vm_start = BASE;
	vma->vm_end = BASE + pages * PAGE_SIZE;
	vma->vm_flags = FLAGS;
	vma->vm_pgoff = BASE >> PAGE_SHIFT;
	vma->vm_page_prot = vm_get_page_prot(FLAGS);
	down_write(&mm->mmap_lock);
	int err = vma_link(mm, vma);
	up_write(&mm->mmap_lock);
	if (err) {
		vm_area_free(vma);
		mmput(mm);
		return nullptr;
	}
	return mm;
}

/* Writes one byte into each of n pages of mm; the ticks, or 0 when a write failed. */
u64 touch(struct mm_struct *mm, unsigned long n)
{
	bool ok = true;

	kthread_use_mm(mm);
	u64 t0 = rdtsc();
	for (unsigned long i = 0; i < n && ok; i++)
		ok = !put_user((char)1, (char __user *)(BASE + i * PAGE_SIZE));
	u64 ticks = rdtsc() - t0;
	kthread_unuse_mm(mm);
	return ok ? ticks : 0;
}

u64 first_touch(unsigned long n)
{
	struct mm_struct *mm = space_with(n);

	if (!mm)
		return 0;
	u64 ticks = touch(mm, n);
	mmput(mm);
	return ticks;
}

u64 copy_on_write(unsigned long n)
{
	struct mm_struct *parent = space_with(n);
	struct mm_struct *child = parent ? mm_alloc() : nullptr;
	u64 ticks = 0;

	if (child && touch(parent, n) && !dup_mmap(child, parent))
		ticks = touch(parent, n);
	if (child)
		mmput(child);
	if (parent)
		mmput(parent);
	return ticks;
}

void anonymous_faults(struct ktest *test)
{
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("fault-bench", "first-touch anonymous fault", 256, 1, first_touch));
	KTEST_EXPECT_TRUE(test, ktest_bench_figure("fault-bench", "copy-on-write fault", 256, 1, copy_on_write));
}

struct ktest_case fault_bench_cases[] = {
	KTEST_CASE(anonymous_faults),
	{},
};

} // namespace

KTEST_SUITE(fault_bench, fault_bench_cases);
