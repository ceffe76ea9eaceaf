/*
 * A user page for the in-kernel tests of system-call bodies: one
 * zeroed page mapped user-accessible at a fixed address of the (empty)
 * user half of the kernel page table, so that the copy primitives have
 * real user memory to work on; the page after it stays unmapped, for
 * faults. Test image only.
 */
#ifndef _KERNEL_CRED_KTEST_USER_H
#define _KERNEL_CRED_KTEST_USER_H

#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vatok/gfp.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

#define KTEST_USER_ADDR 0x0000100000000000UL

struct ktest_user_page {
	unsigned long tables[3]; /* pud, pmd and pte pages */
	unsigned long data;
};

/* Maps the page; false when the memory or the page table is not as expected. */
static inline bool ktest_user_page_map(struct ktest_user_page *u)
{
	pgd_t *pgd = init_top_pgt + pgd_index(KTEST_USER_ADDR);
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	memset(u, 0, sizeof(*u));
	if (!pgd_none(*pgd))
		return false;
	for (int i = 0; i < 3; i++)
		u->tables[i] = get_zeroed_page(GFP_KERNEL);
	u->data = get_zeroed_page(GFP_KERNEL);
	if (!u->tables[0] || !u->tables[1] || !u->tables[2] || !u->data) {
		for (int i = 0; i < 3; i++)
			if (u->tables[i])
				free_page(u->tables[i]);
		if (u->data)
			free_page(u->data);
		return false;
	}
	pud = (pud_t *)u->tables[0] + pud_index(KTEST_USER_ADDR);
	pmd = (pmd_t *)u->tables[1] + pmd_index(KTEST_USER_ADDR);
	pte = (pte_t *)u->tables[2] + pte_index(KTEST_USER_ADDR);
	set_pte(pte, __pte(__pa((void *)u->data) | _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED |
			   _PAGE_DIRTY | _PAGE_NX));
	set_pmd(pmd, __pmd(__pa((void *)u->tables[2]) | _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED));
	set_pud(pud, __pud(__pa((void *)u->tables[1]) | _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED));
	set_pgd(pgd, __pgd(__pa((void *)u->tables[0]) | _PAGE_PRESENT | _PAGE_RW | _PAGE_USER | _PAGE_ACCESSED));
	return true;
}

static inline void ktest_user_page_unmap(struct ktest_user_page *u)
{
	set_pgd(init_top_pgt + pgd_index(KTEST_USER_ADDR), __pgd(0));
	flush_tlb_all();
	for (int i = 0; i < 3; i++)
		free_page(u->tables[i]);
	free_page(u->data);
}

/* The user address of byte off of the page, and the kernel view of it. */
template <class T = void> static inline T __user *ktest_uptr(unsigned long off)
{
	return (T __user *)(KTEST_USER_ADDR + off);
}

static inline void *ktest_kptr(struct ktest_user_page *u, unsigned long off)
{
	return (void *)(u->data + off);
}

/* An address inside the user range that nothing maps. */
#define KTEST_USER_UNMAPPED (KTEST_USER_ADDR + 2 * PAGE_SIZE)

#endif /* _KERNEL_CRED_KTEST_USER_H */
