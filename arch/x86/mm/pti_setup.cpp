/*
 * The user table's kernel parts under page-table isolation: the CPU entry
 * area, each processor's TSS page, the entry text and, where global kernel
 * text is acceptable, the kernel image up to its read-only data. Built in
 * the initial table at start-up; processes get them with the copy of the
 * kernel half. A user table that misses a part would fault on the next
 * return to user mode with nothing able to report it, so a failure here
 * stops the boot.
 */
#include <asm/cpufeature.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/pti.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/gfp.h>
#include <vatok/mm.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>

#define PTI "Kernel/User page tables isolation: "
#define CPU_ENTRY_AREA_BASE 0xfffffe0000000000UL
#define VSYSCALL_ADDR 0xffffffffff600000UL

extern "C" char __entry_text_start[], __entry_text_end[];

static unsigned long zeroed_table(void)
{
	unsigned long page = __get_free_page(GFP_KERNEL | __GFP_ZERO);

	if (!page)
		panic(PTI "no memory for a user page table");
	return page;
}

/* The user table's middle-level entry for a kernel address, created on the way. */
static pmd_t *pti_user_pagetable_walk_pmd(unsigned long address)
{
	pgd_t *pgd = kernel_to_user_pgdp(pgd_offset_k(address));
	pud_t *pud;

	if (address < page_offset_base) {
		WARN_ONCE(1, "attempt to walk user address\n");
		return nullptr;
	}
	if (pgd_none(*pgd))
		pgd->pgd = _KERNPG_TABLE | __pa((void *)zeroed_table());
	pud = pud_offset(pgd, address);
	if (pud_large(*pud)) {
		WARN_ON(1);
		return nullptr;
	}
	if (pud_none(*pud))
		set_pud(pud, __pud(_KERNPG_TABLE | __pa((void *)zeroed_table())));
	return pmd_offset(pud, address);
}

static pte_t *pti_user_pagetable_walk_pte(unsigned long address)
{
	pmd_t *pmd = pti_user_pagetable_walk_pmd(address);
	pte_t *pte;

	if (!pmd)
		return nullptr;
	if (pmd_large(*pmd)) {
		WARN_ON(1);
		return nullptr;
	}
	if (pmd_none(*pmd))
		set_pmd(pmd, __pmd(_KERNPG_TABLE | __pa((void *)zeroed_table())));
	pte = pte_offset_kernel(pmd, address);
	if (pte_val(*pte) & _PAGE_USER) {
		WARN_ONCE(1, "attempt to walk to user pte\n");
		return nullptr;
	}
	return pte;
}

/* Middle-level cloning: both tables share the lowest-level tables of [start, end). */
static void pti_clone_pgtable(unsigned long start, unsigned long end)
{
	for (unsigned long addr = start; addr < end;) {
		pgd_t *pgd = pgd_offset_k(addr);
		pud_t *pud;
		pmd_t *pmd, *target;

		if (WARN_ON(pgd_none(*pgd)))
			return;
		pud = pud_offset(pgd, addr);
		if (pud_none(*pud)) {
			WARN_ON_ONCE(addr & ~PUD_MASK);
			addr = (addr + PUD_SIZE) & PUD_MASK;
			continue;
		}
		pmd = pmd_offset(pud, addr);
		if (pmd_none(*pmd)) {
			WARN_ON_ONCE(addr & ~PMD_MASK);
			addr = (addr + PMD_SIZE) & PMD_MASK;
			continue;
		}
		target = pti_user_pagetable_walk_pmd(addr);
		if (!target)
			panic(PTI "cannot clone the kernel mapping at %lx", addr);
		if (WARN_ON(!(pmd_val(*pmd) & _PAGE_PRESENT)))
			return;
		if (boot_cpu_has(X86_FEATURE_PGE))
			set_pmd(pmd, __pmd(pmd_val(*pmd) | _PAGE_GLOBAL));
		*target = *pmd;
		addr = (addr + PMD_SIZE) & PMD_MASK;
	}
}

static void pti_clone_entry_text(void)
{
	pti_clone_pgtable((unsigned long)__entry_text_start, (unsigned long)__entry_text_end);
}

void __init pti_init(void)
{
	unsigned int cpu;
	pgd_t *kernel_pgd;

	if (!boot_cpu_has(X86_FEATURE_PTI))
		return;

	pr_info(PTI "enabled\n");

	/* One top-level entry covers the whole CPU entry area. */
	kernel_pgd = pgd_offset_k(CPU_ENTRY_AREA_BASE);
	*kernel_to_user_pgdp(kernel_pgd) = *kernel_pgd;

	/* The system-call entry spills a register into this processor's TSS. */
	for_each_possible_cpu(cpu) {
		unsigned long va = (unsigned long)&per_cpu(cpu_tss_rw, cpu) & PAGE_MASK;
		pte_t *target = pti_user_pagetable_walk_pte(va);

		if (!target)
			panic(PTI "cannot map the TSS of CPU %u", cpu);
		set_pte(target, pfn_pte(per_cpu_ptr_to_phys((void *)va) >> PAGE_SHIFT, PAGE_KERNEL));
	}

	/* Kernel mappings that stay in the user table must not be global; the image is not. */
	(void)set_memory_nonglobal((unsigned long)_text,
				   (int)((ALIGN((unsigned long)_end, PMD_SIZE) - (unsigned long)_text) >> PAGE_SHIFT));

	pti_clone_entry_text();
}

/* Global kernel text is acceptable only without PCIDs, in automatic mode and off the K8 line. */
static bool pti_kernel_image_global_ok(void)
{
	if (boot_cpu_has(X86_FEATURE_PCID))
		return false;
	if (pti_mode != PTI_AUTO)
		return false;
	if (boot_cpu_has(X86_FEATURE_K8))
		return false;
	return true;
}

void pti_finalize(void)
{
	if (!boot_cpu_has(X86_FEATURE_PTI))
		return;

	/* The entry text may have been patched since pti_init. */
	pti_clone_entry_text();

	if (pti_kernel_image_global_ok()) {
		pr_debug(PTI "mapping partial kernel image into user address space\n");
		pti_clone_pgtable((unsigned long)_text, ALIGN((unsigned long)__end_rodata, PMD_SIZE));
		(void)set_memory_global((unsigned long)_text,
					(int)((ALIGN((unsigned long)_etext, PAGE_SIZE) - (unsigned long)_text) >> PAGE_SHIFT));
	}
}

pgd_t pti_pgd_for_write(pgd_t *pgdp, pgd_t pgd)
{
	if (!boot_cpu_has(X86_FEATURE_PTI))
		return pgd;
	return __pti_set_user_pgtbl(pgdp, pgd);
}
