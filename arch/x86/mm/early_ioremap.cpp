/*
 * Early mappings of device and firmware memory, before the normal ioremap
 * exists: eight windows of up to 64 pages in the fixed-address area. Their
 * page table is one static page hooked into the live kernel tables, so the
 * mappings stay valid when start-up switches from the early page table to
 * the kernel's own (both share the top kernel entry).
 */
#include <asm/early_ioremap.h>
#include <asm/fixmap.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/printk.h>
#include <vatok/mm.h>
#include <vatok/string.h>

#define EARLY_IOREMAP_SLOTS 8
#define EARLY_IOREMAP_SLOT_PAGES 64
#define EARLY_IOREMAP_WINDOW _AC(0xffffffffff200000, UL)

static pte_t bm_pte[PTRS_PER_PTE] __page_aligned_bss;

static unsigned long slot_virt[EARLY_IOREMAP_SLOTS];
static void *prev_map[EARLY_IOREMAP_SLOTS];
static unsigned long prev_size[EARLY_IOREMAP_SLOTS];

/* The second-level entry for addr in the page table CR3 holds now. */
static pmd_t *early_ioremap_pmd(unsigned long addr)
{
	pgd_t *base = (pgd_t *)__va(__read_cr3() & PTE_PFN_MASK & ~sme_me_mask);
	pgd_t *pgd = pgd_offset_pgd(base, addr);
	pud_t *pud = pud_offset(p4d_offset(pgd, addr), addr);

	return pmd_offset(pud, addr);
}

static void early_ioremap_setup(void)
{
	for (int i = 0; i < EARLY_IOREMAP_SLOTS; i++) {
		if (WARN_ON(prev_map[i]))
			break;
	}
	for (int i = 0; i < EARLY_IOREMAP_SLOTS; i++)
		slot_virt[i] = __fix_to_virt(FIX_BTMAP_BEGIN - EARLY_IOREMAP_SLOT_PAGES * i);
}

void early_ioremap_init(void)
{
	pmd_t *pmd;

	early_ioremap_setup();
	pmd = early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_BEGIN));
	memset(bm_pte, 0, sizeof(bm_pte));
	set_pmd(pmd, __pmd(__pa_symbol(bm_pte) | _PAGE_TABLE));

	if (pmd != early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_END))) {
		WARN_ON(1);
		pr_warn("pmd %p != %p\n", pmd, early_ioremap_pmd(__fix_to_virt(FIX_BTMAP_END)));
		pr_warn("fix_to_virt(FIX_BTMAP_BEGIN): %08lx\n", __fix_to_virt(FIX_BTMAP_BEGIN));
		pr_warn("fix_to_virt(FIX_BTMAP_END):   %08lx\n", __fix_to_virt(FIX_BTMAP_END));
		pr_warn("FIX_BTMAP_END:       %d\n", FIX_BTMAP_END);
		pr_warn("FIX_BTMAP_BEGIN:     %d\n", FIX_BTMAP_BEGIN);
	}
}

void __early_set_fixmap(unsigned int idx, phys_addr_t phys, pgprot_t flags)
{
	unsigned long addr = __fix_to_virt(idx);
	pte_t *pte;

	BUG_ON(idx > FIXMAP_LAST_INDEX);
	pte = &bm_pte[pte_index(addr)];
	flags = __pgprot(pgprot_val(flags) & __supported_pte_mask);
	if (pgprot_val(flags))
		set_pte(pte, pfn_pte(phys >> PAGE_SHIFT, flags));
	else
		pte_clear(pte);
	flush_tlb_one_kernel(addr);
}

static void *__early_ioremap(resource_size_t phys_addr, unsigned long size, pgprot_t prot)
{
	unsigned long offset;
	resource_size_t last_addr;
	unsigned int nrpages;
	int slot = -1;

	for (int i = 0; i < EARLY_IOREMAP_SLOTS; i++) {
		if (!prev_map[i]) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%pa, %08lx) not found slot\n", __func__, &phys_addr, size))
		return nullptr;

	last_addr = phys_addr + size - 1;
	if (WARN_ON(!size || last_addr < phys_addr))
		return nullptr;

	prev_size[slot] = size;
	offset = phys_addr & ~PAGE_MASK;
	phys_addr &= PAGE_MASK;
	size = PAGE_ALIGN(last_addr + 1) - phys_addr;
	nrpages = (unsigned int)(size >> PAGE_SHIFT);
	if (WARN_ON(nrpages > EARLY_IOREMAP_SLOT_PAGES))
		return nullptr;

	for (unsigned int k = 0; k < nrpages; k++)
		__early_set_fixmap(FIX_BTMAP_BEGIN - EARLY_IOREMAP_SLOT_PAGES * slot - k, phys_addr + k * PAGE_SIZE,
				   prot);

	prev_map[slot] = (void *)(slot_virt[slot] + offset);
	return prev_map[slot];
}

void *early_ioremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, __pgprot(__PAGE_KERNEL));
}

void early_iounmap(void *addr, unsigned long size)
{
	unsigned int nrpages;
	int slot = -1;

	for (int i = 0; i < EARLY_IOREMAP_SLOTS; i++) {
		if (prev_map[i] == addr) {
			slot = i;
			break;
		}
	}
	if (WARN(slot < 0, "%s(%p, %08lx) not found slot\n", __func__, addr, size))
		return;
	if (WARN(prev_size[slot] != size, "%s(%p, %08lx) [%d] size not consistent %08lx\n", __func__, addr, size,
		 slot, prev_size[slot]))
		return;
	if (WARN_ON((unsigned long)addr < EARLY_IOREMAP_WINDOW))
		return;

	nrpages = (unsigned int)(PAGE_ALIGN(((unsigned long)addr & ~PAGE_MASK) + size) >> PAGE_SHIFT);
	for (unsigned int k = 0; k < nrpages; k++)
		__early_set_fixmap(FIX_BTMAP_BEGIN - EARLY_IOREMAP_SLOT_PAGES * slot - k, 0, __pgprot(0));
	prev_map[slot] = nullptr;
}

/* Firmware and loader data in RAM: ordinary cached kernel data, encrypted when memory is. */
void *early_memremap(resource_size_t phys_addr, unsigned long size)
{
	return __early_ioremap(phys_addr, size, __pgprot(__PAGE_KERNEL | sme_me_mask));
}

void early_memunmap(void *addr, unsigned long size)
{
	early_iounmap(addr, size);
}
