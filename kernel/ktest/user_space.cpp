/*
 * Private user address spaces for the in-kernel tests. The kernel half of
 * the top-level table is the kernel's own (copied by pgd_alloc); the user
 * half is built here, one 4 KiB page at a time, from tables this file
 * allocates and frees again.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/tlbflush.h>
#include <vatok/gfp.h>
#include <vatok/ktest_user.h>
#include <vatok/mm.h>
#include <vatok/preempt.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

bool ktest_user_space_init(struct ktest_user_space *us)
{
	memset(us, 0, sizeof(*us));
	us->mm.context.ctx_id = mm_context_new_ctx_id();
	us->ok = pgd_alloc(&us->mm) != nullptr;
	return us->ok;
}

void ktest_user_space_destroy(struct ktest_user_space *us)
{
	for (int i = 0; i < us->nr_pages; i++)
		free_page(us->pages[i]);
	for (int i = 0; i < us->nr_tables; i++)
		free_page(us->tables[i]);
	if (us->ok)
		pgd_free(&us->mm, us->mm.pgd);
	us->ok = false;
	us->nr_pages = 0;
	us->nr_tables = 0;
}

/* The next-level table under an entry, allocated when absent; null without memory. */
static u64 *next_table(struct ktest_user_space *us, u64 *entry)
{
	if (*entry & _PAGE_PRESENT)
		return (u64 *)__va(*entry & PTE_PFN_MASK);
	if (us->nr_tables == KTEST_USER_MAX_TABLES)
		return nullptr;
	unsigned long t = get_zeroed_page(GFP_KERNEL);
	if (!t)
		return nullptr;
	us->tables[us->nr_tables++] = t;
	*entry = __pa((void *)t) | _PAGE_TABLE_NOENC;
	return (u64 *)t;
}

void *ktest_user_map_page(struct ktest_user_space *us, unsigned long uaddr, bool writable, bool executable)
{
	if (!us->ok || uaddr >= TASK_SIZE_MAX || (uaddr & (PAGE_SIZE - 1)) || us->nr_pages == KTEST_USER_MAX_PAGES)
		return nullptr;

	u64 *pud = next_table(us, (u64 *)&us->mm.pgd[pgd_index(uaddr)]);
	u64 *pmd = pud ? next_table(us, &pud[pud_index(uaddr)]) : nullptr;
	u64 *pte = pmd ? next_table(us, &pmd[pmd_index(uaddr)]) : nullptr;
	if (!pte)
		return nullptr;

	unsigned long page = get_zeroed_page(GFP_KERNEL);
	if (!page)
		return nullptr;
	us->pages[us->nr_pages++] = page;
	u64 e = __pa((void *)page) | _PAGE_PRESENT | _PAGE_USER | _PAGE_ACCESSED | _PAGE_DIRTY;
	if (writable)
		e |= _PAGE_RW;
	if (!executable && boot_cpu_has(X86_FEATURE_NX))
		e |= _PAGE_NX;
	pte[pte_index(uaddr)] = e;
	return (void *)page;
}

/* The task owns the space while it is loaded, so NMI-safe copies accept it. */
void ktest_user_space_load(struct ktest_user_space *us)
{
	current->mm = &us->mm;
	current->active_mm = &us->mm;
	switch_mm(nullptr, &us->mm, nullptr);
}

void ktest_user_space_unload(void)
{
	switch_mm(nullptr, &init_mm, nullptr);
	current->mm = nullptr;
	current->active_mm = &init_mm;
}
