/*
 * Where user mappings go on x86-64: the base of the mmap area below the
 * stack (or a third of the way up for the legacy layout), its random
 * offset, the rules for address hints and physical ranges, and the
 * huge-page sizes the processor supports.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vatok/mm.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>

#define ADDR_COMPAT_LAYOUT 0x0200000
#define SIZE_128M (128UL << 20)

int mmap_rnd_bits = 32;
int sysctl_legacy_va_layout;

/* One third of the user space, page aligned. */
static unsigned long legacy_mmap_base(unsigned long task_size)
{
	return PAGE_ALIGN(task_size / 3);
}

static unsigned long mmap_rnd_bytes(int bits)
{
	u64 rnd = ((u64)get_random_u32() << 32) | get_random_u32();

	return (unsigned long)(rnd & ((1ULL << bits) - 1)) << PAGE_SHIFT;
}

unsigned long arch_mmap_rnd(void)
{
	if (!(current->flags & PF_RANDOMIZE))
		return 0;
	return mmap_rnd_bytes(mmap_rnd_bits);
}

/*
 * The top-down base: below the stack limit, the guard gap and the room the
 * stack's randomisation may take, the gap kept between 128 MiB and 5/6 of
 * the space.
 */
unsigned long mmap_base_for(unsigned long rnd, unsigned long task_size, unsigned long stack_limit, bool randomize)
{
	unsigned long gap = stack_limit;
	unsigned long pad = stack_guard_gap + (randomize ? 0x3fffff000UL : 0);
	unsigned long gap_min = SIZE_128M, gap_max = (task_size / 6) * 5;

	/* An unlimited stack makes the sum overflow: the limit alone then. */
	if (gap + pad > gap)
		gap += pad;
	if (gap < gap_min)
		gap = gap_min;
	else if (gap > gap_max)
		gap = gap_max;
	return PAGE_ALIGN(task_size - gap - rnd);
}

void arch_pick_mmap_layout(struct mm_struct *mm, unsigned long stack_limit)
{
	bool randomize = current->flags & PF_RANDOMIZE;
	unsigned long rnd = arch_mmap_rnd();

	mm->mmap_legacy_base = legacy_mmap_base(TASK_SIZE_MAX) + rnd;
	if ((current->personality & ADDR_COMPAT_LAYOUT) || sysctl_legacy_va_layout)
		mm->mmap_base = mm->mmap_legacy_base;
	else
		mm->mmap_base = mmap_base_for(rnd, TASK_SIZE_MAX, stack_limit, randomize);
}

unsigned long get_mmap_base(int is_legacy)
{
	struct mm_struct *mm = current->mm;

	return is_legacy ? mm->mmap_legacy_base : mm->mmap_base;
}

const char *arch_vma_name(struct vm_area_struct *vma)
{
	return nullptr;
}

/*
 * A hint must fit the space and not straddle the top of the default
 * window. A length beyond the space is refused before the subtraction
 * could wrap and let it through.
 */
bool mmap_address_hint_valid(unsigned long addr, unsigned long len)
{
	if (len > TASK_SIZE_MAX || TASK_SIZE_MAX - len < addr)
		return false;
	return (addr > TASK_SIZE_MAX) == (addr + len > TASK_SIZE_MAX);
}

int valid_phys_addr_range(phys_addr_t addr, size_t count)
{
	return addr + count - 1 <= __pa((char *)high_memory - 1);
}

int valid_mmap_phys_addr_range(unsigned long pfn, size_t size)
{
	phys_addr_t addr = (phys_addr_t)pfn << PAGE_SHIFT;

	return !((addr + size - 1) >> boot_cpu_data.x86_phys_bits);
}

bool arch_hugetlb_valid_size(unsigned long size)
{
	if (size == PMD_SIZE)
		return true;
	return size == PUD_SIZE && boot_cpu_has(X86_FEATURE_PDPE1GB);
}
