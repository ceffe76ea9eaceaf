/*
 * Changing the attributes of kernel mappings after boot: protection bits
 * and memory types of a range of kernel pages. Large pages stay whole
 * where the whole page can take the new bits and are split where it
 * cannot; the other kernel mapping of the same frames (the direct map, or
 * the kernel image's own mapping) follows; kernel text never becomes
 * no-execute and read-only data never writable once the image is
 * protected. The public operations (set_memory_*, set_pages_*, the
 * direct-map switches) are thin wrappers at the end.
 */
#include <asm/cpufeature.h>
#include <asm/irqflags.h>
#include <asm/memtype.h>
#include <asm/msr.h>
#include <asm/page_types.h>
#include <asm/pgalloc.h>
#include <asm/pgtable.h>
#include <asm/processor.h>
#include <asm/sections.h>
#include <asm/set_memory.h>
#include <asm/setup.h>
#include <asm/tlbflush.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/mm.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/smp.h>
#include <vatok/spinlock.h>
#include <vatok/vmalloc.h>

#include "mm_internal.h"

/* One request: a range (or array) of pages and the bits to set and clear. */
struct cpa_data {
	unsigned long *vaddr;
	pgd_t *pgd;
	pgprot_t mask_set;
	pgprot_t mask_clr;
	unsigned long numpages;
	unsigned long curpage;
	unsigned long pfn;
	unsigned int flags;
	unsigned int force_split : 1, force_static_prot : 1, force_flush_all : 1;
	struct page **pages;
};

enum cpa_warn {
	CPA_CONFLICT,
	CPA_PROTECT,
	CPA_DETECT,
};

static const int cpa_warn_level = CPA_PROTECT;

/* Serialises the steps of all requests; pgd_lock nests inside. */
static DEFINE_SPINLOCK(cpa_lock);

/* Direct-map pages per level, moved between levels by splits. */
static unsigned long direct_pages_count[PG_LEVEL_NUM];

/* Set once the kernel image is write-protected: text and read-only data keep their protection. */
int kernel_set_to_readonly;

void update_page_count(int level, long pages)
{
	spin_guard_irqsave g(&pgd_lock);
	direct_pages_count[level] += (unsigned long)pages;
}

static void split_page_count(int level)
{
	if (direct_pages_count[level] == 0)
		return;
	direct_pages_count[level]--;
	direct_pages_count[level - 1] += PTRS_PER_PTE;
}

static unsigned long highmap_start_pfn(void)
{
	return __pa_symbol(_text) >> PAGE_SHIFT;
}

static unsigned long highmap_end_pfn(void)
{
	return ALIGN(__pa_symbol((void *)_brk_end), PMD_SIZE) >> PAGE_SHIFT;
}

static bool within(unsigned long addr, unsigned long start, unsigned long end)
{
	return addr >= start && addr < end;
}

static bool within_inclusive(unsigned long addr, unsigned long start, unsigned long end)
{
	return addr >= start && addr <= end;
}

static bool overlaps(unsigned long r1_start, unsigned long r1_end, unsigned long r2_start, unsigned long r2_end)
{
	return r1_start <= r2_end && r1_end >= r2_start;
}

/* Bit 62 copied into bit 63: a decoy address with bit 63 flipped flushes the real mapping. */
static unsigned long fix_addr(unsigned long addr)
{
	return (unsigned long)((long)(addr << 1) >> 1);
}

static unsigned long __cpa_addr(struct cpa_data *cpa, unsigned long idx)
{
	if (cpa->flags & CPA_F_PAGE_ARRAY)
		return (unsigned long)page_address(cpa->pages[idx]);
	if (cpa->flags & CPA_F_ADDR_ARRAY)
		return cpa->vaddr[idx];
	return *cpa->vaddr + idx * PAGE_SIZE;
}

/* ---- looking entries up ---- */

pte_t *lookup_address_in_pgd(pgd_t *pgd, unsigned long address, unsigned int *level)
{
	pud_t *pud;
	pmd_t *pmd;

	*level = PG_LEVEL_NONE;
	if (pgd_none(*pgd))
		return nullptr;
	*level = PG_LEVEL_512G;
	if (!pgd_present(*pgd))
		return (pte_t *)pgd;

	pud = pud_offset(pgd, address);
	if (pud_none(*pud))
		return nullptr;
	*level = PG_LEVEL_1G;
	if (pud_large(*pud) || !pud_present(*pud))
		return (pte_t *)pud;

	pmd = pmd_offset(pud, address);
	if (pmd_none(*pmd))
		return nullptr;
	*level = PG_LEVEL_2M;
	if (pmd_large(*pmd) || !pmd_present(*pmd))
		return (pte_t *)pmd;

	*level = PG_LEVEL_4K;
	return pte_offset_kernel(pmd, address);
}

pte_t *lookup_address(unsigned long address, unsigned int *level)
{
	return lookup_address_in_pgd(pgd_offset_k(address), address, level);
}

static pte_t *_lookup_address_cpa(struct cpa_data *cpa, unsigned long address, unsigned int *level)
{
	if (cpa->pgd)
		return lookup_address_in_pgd(cpa->pgd + pgd_index(address), address, level);
	return lookup_address(address, level);
}

pmd_t *lookup_pmd_address(unsigned long address)
{
	pgd_t *pgd = pgd_offset_k(address);
	pud_t *pud;

	if (pgd_none(*pgd) || !pgd_present(*pgd))
		return nullptr;
	pud = pud_offset(pgd, address);
	if (pud_none(*pud) || pud_large(*pud) || !pud_present(*pud))
		return nullptr;
	return pmd_offset(pud, address);
}

phys_addr_t slow_virt_to_phys(void *__virt_addr)
{
	unsigned long virt_addr = (unsigned long)__virt_addr;
	phys_addr_t phys_addr;
	unsigned long offset;
	unsigned int level;
	pte_t *pte = lookup_address(virt_addr, &level);

	BUG_ON(!pte);
	switch (level) {
	case PG_LEVEL_1G:
		phys_addr = (phys_addr_t)pud_pfn(*(pud_t *)pte) << PAGE_SHIFT;
		offset = virt_addr & ~PUD_MASK;
		break;
	case PG_LEVEL_2M:
		phys_addr = (phys_addr_t)pmd_pfn(*(pmd_t *)pte) << PAGE_SHIFT;
		offset = virt_addr & ~PMD_MASK;
		break;
	default:
		phys_addr = (phys_addr_t)pte_pfn(*pte) << PAGE_SHIFT;
		offset = virt_addr & ~PAGE_MASK;
		break;
	}
	return phys_addr | offset;
}

/* The protection of an entry: everything but its frame bits. */
static pgprotval_t pte_prot(pte_t pte)
{
	return pte_val(pte) & ~PTE_PFN_MASK;
}

static pgprotval_t pmd_prot(pmd_t pmd)
{
	return pmd_val(pmd) & ~pmd_pfn_mask(pmd);
}

static pgprotval_t pud_prot(pud_t pud)
{
	return pud_val(pud) & ~pud_pfn_mask(pud);
}

/* A non-present entry keeps no global bit. */
static pgprotval_t clear_protnone_bits(pgprotval_t prot)
{
	if (!(prot & _PAGE_PRESENT))
		prot &= ~_PAGE_GLOBAL;
	return prot;
}

/* ---- what may not change ---- */

static void check_conflict(int warnlvl, pgprotval_t prot, pgprotval_t val, unsigned long start, unsigned long end,
			   unsigned long pfn, const char *txt)
{
	static const char *const lvltxt[] = { "conflict", "protect", "detect" };

	if (warnlvl > cpa_warn_level || !(prot & val))
		return;
	pr_warn("CPA %8s %10s: 0x%016lx - 0x%016lx PFN %lx req %016llx prevent %016llx\n", lvltxt[warnlvl], txt, start,
		end, pfn, (unsigned long long)prot, (unsigned long long)val);
}

static pgprotval_t protect_kernel_text(unsigned long start, unsigned long end)
{
	if (overlaps(start, end, (unsigned long)_text, (unsigned long)_etext - 1))
		return _PAGE_NX;
	return 0;
}

/*
 * Text and read-only data mapped by a large page stay read-only; where
 * they are already mapped with 4 KiB pages a single page may be made
 * writable (code patching does that).
 */
static pgprotval_t protect_kernel_text_ro(unsigned long start, unsigned long end)
{
	unsigned long t_end = ALIGN((unsigned long)__end_rodata, PMD_SIZE) - 1;
	unsigned int level;

	if (!kernel_set_to_readonly || !overlaps(start, end, (unsigned long)_text, t_end))
		return 0;
	if (lookup_address(start, &level) && level != PG_LEVEL_4K)
		return _PAGE_RW;
	return 0;
}

static pgprotval_t protect_rodata(unsigned long spfn, unsigned long epfn)
{
	unsigned long spfn_ro = __pa_symbol(__start_rodata) >> PAGE_SHIFT;
	unsigned long epfn_ro = (__pa_symbol(__end_rodata) >> PAGE_SHIFT) - 1;

	if (!kernel_set_to_readonly)
		return 0;
	return overlaps(spfn, epfn, spfn_ro, epfn_ro) ? _PAGE_RW : 0;
}

static pgprotval_t static_protections(pgprotval_t prot, unsigned long start, unsigned long pfn, unsigned long npg,
				      unsigned long lpsize, int warnlvl)
{
	pgprotval_t forbidden, res;
	unsigned long end;

	if (!(prot & _PAGE_PRESENT))
		return prot;

	end = start + npg * PAGE_SIZE - 1;

	res = protect_kernel_text(start, end);
	check_conflict(warnlvl, prot, res, start, end, pfn, "Text NX");
	forbidden = res;

	/* A whole aligned large page is judged by its own mapping, not split by this rule. */
	if (lpsize != npg * PAGE_SIZE || (start & (lpsize - 1))) {
		res = protect_kernel_text_ro(start, end);
		check_conflict(warnlvl, prot, res, start, end, pfn, "Text RO");
		forbidden |= res;
	}

	res = protect_rodata(pfn, pfn + npg - 1);
	check_conflict(warnlvl, prot, res, start, end, pfn, "Rodata RO");
	forbidden |= res;

	return prot & ~forbidden;
}

/* Warns once about a change that leaves kernel memory writable and executable; changes nothing. */
static pgprotval_t verify_rwx(pgprotval_t old, pgprotval_t new_, unsigned long start, unsigned long pfn,
			      unsigned long npg)
{
	static bool warned;

	if (system_state == SYSTEM_BOOTING)
		return new_;
	if (!(__supported_pte_mask & _PAGE_NX))
		return new_;
	if (!((old ^ new_) & (_PAGE_RW | _PAGE_NX)))
		return new_;
	if ((new_ & (_PAGE_RW | _PAGE_NX)) != _PAGE_RW)
		return new_;
	if (!warned) {
		warned = true;
		WARN(1, "CPA detected W^X violation: %016llx -> %016llx range: 0x%016lx - 0x%016lx PFN %lx\n",
		     (unsigned long long)old, (unsigned long long)new_, start, start + npg * PAGE_SIZE - 1, pfn);
	}
	return new_;
}

/* ---- large pages ---- */

/*
 * Under pgd_lock: whether the large page at kpte must be split for this
 * step (1), was kept or rewritten whole (0), or cannot be judged (<0).
 */
static int __should_split_large_page(pte_t *kpte, unsigned long address, struct cpa_data *cpa)
{
	unsigned long numpages, psize, pmask, lpaddr, old_pfn;
	pgprotval_t old_prot, req_prot, chk_prot, new_prot;
	unsigned int level;
	pte_t *tmp;

	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte)
		return 1;

	switch (level) {
	case PG_LEVEL_2M:
		old_prot = pmd_prot(*(pmd_t *)kpte);
		old_pfn = pmd_pfn(*(pmd_t *)kpte);
		break;
	case PG_LEVEL_1G:
		old_prot = pud_prot(*(pud_t *)kpte);
		old_pfn = pud_pfn(*(pud_t *)kpte);
		break;
	default:
		return -EINVAL;
	}

	psize = page_level_size((enum pg_level)level);
	pmask = ~(psize - 1);

	/* This step covers at most the rest of the large page. */
	lpaddr = (address + psize) & pmask;
	numpages = (lpaddr - address) >> PAGE_SHIFT;
	if (numpages < cpa->numpages)
		cpa->numpages = numpages;

	req_prot = pgprot_val(pgprot_large_2_4k(__pgprot(old_prot)));
	req_prot &= ~pgprot_val(cpa->mask_clr);
	req_prot |= pgprot_val(cpa->mask_set);
	req_prot = pgprot_val(pgprot_4k_2_large(__pgprot(req_prot)));
	if (req_prot & _PAGE_PRESENT)
		req_prot |= _PAGE_PSE;
	else
		req_prot &= ~_PAGE_GLOBAL;

	cpa->pfn = old_pfn + ((address & (psize - 1)) >> PAGE_SHIFT);

	lpaddr = address & pmask;
	numpages = psize >> PAGE_SHIFT;

	/* The existing mapping breaks a static rule: split, and let the split apply the rules. */
	chk_prot = static_protections(old_prot, lpaddr, old_pfn, numpages, psize, CPA_CONFLICT);
	if (chk_prot != old_prot) {
		WARN_ONCE(1, "CPA: large page at %lx conflicts with its static protections\n", lpaddr);
		cpa->force_static_prot = 1;
		return 1;
	}

	if (req_prot == old_prot)
		return 0;

	if (address != lpaddr || cpa->numpages != numpages)
		return 1;

	new_prot = static_protections(req_prot, lpaddr, old_pfn, numpages, psize, CPA_DETECT);
	new_prot = verify_rwx(old_prot, new_prot, lpaddr, old_pfn, numpages);
	if (new_prot != req_prot)
		return 1;

	set_pte(kpte, pfn_pte(old_pfn, __pgprot(new_prot)));
	cpa->flags |= CPA_F_FLUSH_TLB;
	return 0;
}

static int should_split_large_page(pte_t *kpte, unsigned long address, struct cpa_data *cpa)
{
	if (cpa->force_split)
		return 1;
	spin_guard_irqsave g(&pgd_lock);
	return __should_split_large_page(kpte, address, cpa);
}

static void split_set_pte(struct cpa_data *cpa, pte_t *pte, unsigned long pfn, pgprotval_t ref_prot,
			  unsigned long address, unsigned long size)
{
	unsigned int npg = (unsigned int)(PFN_DOWN(size));
	pgprotval_t prot;

	if (!cpa->force_static_prot)
		goto set;

	prot = static_protections(ref_prot, address, pfn, npg, 0, CPA_PROTECT);
	if (prot == ref_prot)
		goto set;
	if (npg == 1) {
		ref_prot = prot;
		goto set;
	}
	pr_warn_once("CPA: Cannot fixup static protections for PUD split\n");
set:
	set_pte(pte, pfn_pte(pfn, __pgprot(ref_prot)));
}

/*
 * Replaces the large page at kpte by a table of 512 smaller entries with
 * the same protection, in the page base. 1 when the entry changed under
 * us and the caller must look again (base unused).
 */
static int __split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address, struct page *base)
{
	unsigned long lpaddr, lpinc, ref_pfn, pfninc = 1;
	pte_t *pbase = (pte_t *)page_address(base);
	pgprotval_t ref_prot;
	unsigned int level;
	unsigned long flags;
	pte_t *tmp;

	spin_lock_irqsave(&pgd_lock, flags);
	tmp = _lookup_address_cpa(cpa, address, &level);
	if (tmp != kpte) {
		spin_unlock_irqrestore(&pgd_lock, flags);
		return 1;
	}

	switch (level) {
	case PG_LEVEL_2M:
		ref_prot = pgprot_val(pgprot_large_2_4k(__pgprot(pmd_prot(*(pmd_t *)kpte))));
		ref_pfn = pmd_pfn(*(pmd_t *)kpte);
		lpaddr = address & PMD_MASK;
		lpinc = PAGE_SIZE;
		break;
	case PG_LEVEL_1G:
		/* The new entries are 2 MiB pages: the protection stays in large format. */
		ref_prot = pud_prot(*(pud_t *)kpte);
		ref_pfn = pud_pfn(*(pud_t *)kpte);
		pfninc = PMD_SIZE >> PAGE_SHIFT;
		lpaddr = address & PUD_MASK;
		lpinc = PMD_SIZE;
		if (!(ref_prot & _PAGE_PRESENT))
			ref_prot &= ~_PAGE_PSE;
		break;
	default:
		spin_unlock_irqrestore(&pgd_lock, flags);
		return 1;
	}
	ref_prot = clear_protnone_bits(ref_prot);

	for (unsigned int i = 0; i < PTRS_PER_PTE; i++, ref_pfn += pfninc, lpaddr += lpinc)
		split_set_pte(cpa, pbase + i, ref_pfn, ref_prot, lpaddr, lpinc);

	if (virt_addr_valid(address)) {
		unsigned long pfn = PFN_DOWN(__pa((void *)address));

		if (pfn_range_is_mapped(pfn, pfn + 1))
			split_page_count((int)level);
	}

	set_pte(kpte, pfn_pte(page_to_pfn(base),
			      __pgprot(_PAGE_PRESENT | _PAGE_RW | _PAGE_ACCESSED | _PAGE_DIRTY | sme_me_mask)));
	spin_unlock_irqrestore(&pgd_lock, flags);

	/*
	 * Every CPU drops the large translation before any new entry can
	 * change: cpa_lock, still held, keeps the other steps out. The flush
	 * waits for every CPU, so it runs without pgd_lock, which others take
	 * with interrupts off.
	 */
	flush_tlb_all();
	return 0;
}

/* Called and returns with cpa_lock held; drops it to allocate. */
static int split_large_page(struct cpa_data *cpa, pte_t *kpte, unsigned long address)
{
	struct page *base;

	spin_unlock(&cpa_lock);
	base = alloc_pages(GFP_KERNEL, 0);
	spin_lock(&cpa_lock);
	if (!base)
		return -ENOMEM;
	if (__split_large_page(cpa, kpte, address, base))
		__free_pages(base, 0);
	return 0;
}

/* ---- one step ---- */

static int __cpa_process_fault(struct cpa_data *cpa, unsigned long vaddr, int primary)
{
	if (cpa->pgd) {
		/* Mapping into a foreign root is boot-time firmware work this kernel does not do. */
		return -EFAULT;
	}
	if (!primary) {
		cpa->numpages = 1;
		return 0;
	}
	/* Holes in the direct map are expected. */
	if (within(vaddr, page_offset_base, page_offset_base + (max_pfn_mapped << PAGE_SHIFT))) {
		cpa->numpages = 1;
		cpa->pfn = __pa((void *)vaddr) >> PAGE_SHIFT;
		return 0;
	}
	if (within_inclusive(cpa->pfn, highmap_start_pfn(), highmap_end_pfn()))
		return -EFAULT;
	/* Page-array requests have no address array to show. */
	WARN(1, KERN_WARNING "CPA: called for zero pte. vaddr = %lx cpa->vaddr = %lx\n", vaddr,
	     cpa->vaddr ? *cpa->vaddr : 0UL);
	return -EFAULT;
}

static int __change_page_attr(struct cpa_data *cpa, int primary)
{
	unsigned long address = __cpa_addr(cpa, cpa->curpage);
	unsigned int level;
	pte_t *kpte, old_pte;
	int do_split, err;

repeat:
	kpte = _lookup_address_cpa(cpa, address, &level);
	if (!kpte)
		return __cpa_process_fault(cpa, address, primary);

	old_pte = *kpte;
	if (pte_none(old_pte))
		return __cpa_process_fault(cpa, address, primary);

	if (level == PG_LEVEL_4K) {
		pgprotval_t old_prot = pte_prot(old_pte);
		pgprotval_t new_prot = old_prot;
		unsigned long pfn = pte_pfn(old_pte);
		pte_t new_pte;

		new_prot &= ~pgprot_val(cpa->mask_clr);
		new_prot |= pgprot_val(cpa->mask_set);
		new_prot = static_protections(new_prot, address, pfn, 1, 0, CPA_PROTECT);
		new_prot = verify_rwx(old_prot, new_prot, address, pfn, 1);
		new_prot = clear_protnone_bits(new_prot);

		new_pte = pfn_pte(pfn, __pgprot(new_prot));
		cpa->pfn = pfn;
		if (pte_val(old_pte) != pte_val(new_pte)) {
			set_pte(kpte, new_pte);
			cpa->flags |= CPA_F_FLUSH_TLB;
		}
		cpa->numpages = 1;
		return 0;
	}

	do_split = should_split_large_page(kpte, address, cpa);
	if (do_split <= 0)
		return do_split;
	err = split_large_page(cpa, kpte, address);
	if (!err)
		goto repeat;
	return err;
}

static int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias);

/* The other kernel mapping of the step's frame follows: the direct map, or the image's own mapping. */
static int cpa_process_alias(struct cpa_data *cpa)
{
	struct cpa_data alias_cpa;
	unsigned long laddr = (unsigned long)__va(cpa->pfn << PAGE_SHIFT);
	unsigned long vaddr;
	int ret;

	if (!pfn_range_is_mapped(cpa->pfn, cpa->pfn + 1))
		return 0;

	vaddr = __cpa_addr(cpa, cpa->curpage);
	if (!within(vaddr, page_offset_base, page_offset_base + (max_pfn_mapped << PAGE_SHIFT))) {
		alias_cpa = *cpa;
		alias_cpa.vaddr = &laddr;
		alias_cpa.flags &= ~(CPA_F_PAGE_ARRAY | CPA_F_ADDR_ARRAY);
		alias_cpa.curpage = 0;
		cpa->force_flush_all = 1;
		ret = __change_page_attr_set_clr(&alias_cpa, 0);
		if (ret)
			return ret;
	}

	/* The image mapping: its alias failing is of no concern to the caller. */
	if (!within(vaddr, (unsigned long)_text, _brk_end) &&
	    within_inclusive(cpa->pfn, highmap_start_pfn(), highmap_end_pfn())) {
		unsigned long temp_cpa_vaddr = (cpa->pfn << PAGE_SHIFT) + __START_KERNEL_map - phys_base;

		alias_cpa = *cpa;
		alias_cpa.vaddr = &temp_cpa_vaddr;
		alias_cpa.flags &= ~(CPA_F_PAGE_ARRAY | CPA_F_ADDR_ARRAY);
		alias_cpa.curpage = 0;
		cpa->force_flush_all = 1;
		(void)__change_page_attr_set_clr(&alias_cpa, 0);
	}
	return 0;
}

static int __change_page_attr_set_clr(struct cpa_data *cpa, int checkalias)
{
	unsigned long numpages = cpa->numpages;
	unsigned long rempages = numpages;
	int ret = 0;

	while (rempages) {
		/* Array requests go page by page; ranges may cover a large page per step. */
		cpa->numpages = rempages;
		if (cpa->flags & (CPA_F_ADDR_ARRAY | CPA_F_PAGE_ARRAY))
			cpa->numpages = 1;

		spin_lock(&cpa_lock);
		ret = __change_page_attr(cpa, checkalias);
		spin_unlock(&cpa_lock);
		if (ret)
			goto out;

		if (checkalias) {
			ret = cpa_process_alias(cpa);
			if (ret)
				goto out;
		}

		BUG_ON(cpa->numpages > rempages || !cpa->numpages);
		rempages -= cpa->numpages;
		cpa->curpage += cpa->numpages;
	}
out:
	cpa->numpages = numpages;
	return ret;
}

/* ---- flushing ---- */

static void __cpa_flush_all(void *arg)
{
	unsigned long cache = (unsigned long)arg;

	__flush_tlb_all();
	if (cache && boot_cpu_data.x86 > 3)
		native_wbinvd();
}

static void cpa_flush_all(unsigned long cache)
{
	BUG_ON(irqs_disabled() && !early_boot_irqs_disabled);
	on_each_cpu(__cpa_flush_all, (void *)cache, 1);
}

static void __cpa_flush_tlb(void *data)
{
	struct cpa_data *cpa = (struct cpa_data *)data;

	for (unsigned long i = 0; i < cpa->numpages; i++)
		flush_tlb_one_kernel(fix_addr(__cpa_addr(cpa, i)));
}

void clflush_cache_range(void *vaddr, unsigned int size)
{
	const unsigned long clflush_size = boot_cpu_data.x86_clflush_size ? boot_cpu_data.x86_clflush_size : 64;
	char *p = (char *)((unsigned long)vaddr & ~(clflush_size - 1));
	char *vend = (char *)vaddr + size;

	asm volatile("mfence" : : : "memory");
	for (; p < vend; p += clflush_size)
		asm volatile("clflush %0" : "+m"(*(volatile char *)p));
	asm volatile("mfence" : : : "memory");
}

static void cpa_flush(struct cpa_data *data, int cache)
{
	struct cpa_data *cpa = data;

	BUG_ON(irqs_disabled() && !early_boot_irqs_disabled);

	if (cache && !boot_cpu_has(X86_FEATURE_CLFLUSH)) {
		cpa_flush_all((unsigned long)cache);
		return;
	}

	if (cpa->force_flush_all || cpa->numpages > tlb_single_page_flush_ceiling)
		flush_tlb_all();
	else
		on_each_cpu(__cpa_flush_tlb, cpa, 1);

	if (!cache)
		return;

	asm volatile("mfence" : : : "memory");
	for (unsigned long i = 0; i < cpa->numpages; i++) {
		unsigned long addr = __cpa_addr(cpa, i);
		unsigned int level;
		pte_t *pte = lookup_address(addr, &level);

		/* Only present pages have anything cached. */
		if (pte && (pte_val(*pte) & _PAGE_PRESENT))
			clflush_cache_range((void *)fix_addr(addr), PAGE_SIZE);
	}
	asm volatile("mfence" : : : "memory");
}

/* ---- the entry ---- */

int change_page_attr_set_clr(unsigned long *addr, int numpages, pgprot_t mask_set, pgprot_t mask_clr,
			     int force_split, int in_flag, struct page **pages)
{
	struct cpa_data cpa = {};
	int ret, cache, checkalias;

	if (numpages <= 0)
		return numpages < 0 ? -EINVAL : 0;

	if (pgprot_val(mask_set) & _PAGE_PRESENT)
		mask_set = __pgprot(pgprot_val(mask_set) & __supported_pte_mask);

	if (!pgprot_val(mask_set) && !pgprot_val(mask_clr) && !force_split)
		return 0;

	if (in_flag & CPA_F_ADDR_ARRAY) {
		for (int i = 0; i < numpages; i++) {
			if (addr[i] & ~PAGE_MASK) {
				addr[i] &= PAGE_MASK;
				WARN_ON_ONCE(1);
			}
		}
	} else if (!(in_flag & CPA_F_PAGE_ARRAY)) {
		if (*addr & ~PAGE_MASK) {
			*addr &= PAGE_MASK;
			WARN_ON_ONCE(1);
		}
	}

	/* No stale lazy alias of these pages may survive the change. */
	vm_unmap_aliases();

	cpa.vaddr = addr;
	cpa.pages = pages;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = mask_set;
	cpa.mask_clr = mask_clr;
	cpa.flags = (unsigned int)in_flag & (CPA_F_ADDR_ARRAY | CPA_F_PAGE_ARRAY);
	cpa.curpage = 0;
	cpa.force_split = force_split ? 1 : 0;

	checkalias = !((pgprot_val(mask_set) | pgprot_val(mask_clr)) == _PAGE_NX ||
		       (in_flag & CPA_F_NO_ALIAS_CHECK));

	ret = __change_page_attr_set_clr(&cpa, checkalias);

	if (!(cpa.flags & CPA_F_FLUSH_TLB))
		return ret;

	cache = pgprot2cachemode(pgprot_val(mask_set)) != _PAGE_CACHE_MODE_WB;
	if (ret) {
		/* A failed request may have changed any part of its range. */
		cpa_flush_all((unsigned long)cache);
		return ret;
	}
	cpa_flush(&cpa, cache);
	return ret;
}

static int change_page_attr_set(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, mask, __pgprot(0), 0, array ? CPA_F_ADDR_ARRAY : 0,
					nullptr);
}

static int change_page_attr_clear(unsigned long *addr, int numpages, pgprot_t mask, int array)
{
	return change_page_attr_set_clr(addr, numpages, __pgprot(0), mask, 0, array ? CPA_F_ADDR_ARRAY : 0,
					nullptr);
}

/* ---- the operations ---- */

/* The physical address of a kernel address: the image mapping or the direct map. */
static u64 cpa_virt_to_phys(unsigned long addr)
{
	if (addr >= __START_KERNEL_map)
		return addr - __START_KERNEL_map + phys_base;
	return addr - page_offset_base;
}

int _set_memory_uc(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS)), 0);
}

/* Reserves the physical range as pcm, then switches the mapping; a failed switch leaves no reservation. */
static int set_memory_reserved(unsigned long addr, int numpages, enum page_cache_mode pcm,
			       int (*change)(unsigned long, int))
{
	u64 start = cpa_virt_to_phys(addr);
	int ret;

	ret = memtype_reserve(start, start + (u64)numpages * PAGE_SIZE, pcm, nullptr);
	if (ret)
		return ret;
	ret = change(addr, numpages);
	if (ret)
		(void)memtype_free(start, start + (u64)numpages * PAGE_SIZE);
	return ret;
}

int set_memory_uc(unsigned long addr, int numpages)
{
	return set_memory_reserved(addr, numpages, _PAGE_CACHE_MODE_UC_MINUS, _set_memory_uc);
}

int _set_memory_wc(unsigned long addr, int numpages)
{
	unsigned long addr_copy = addr;
	int ret;

	/* Through UC- first: no moment with a cached and a write-combining alias of the pages. */
	ret = change_page_attr_set(&addr, numpages, __pgprot(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS)), 0);
	if (!ret)
		ret = change_page_attr_set_clr(&addr_copy, numpages,
					       __pgprot(cachemode2protval(_PAGE_CACHE_MODE_WC)),
					       __pgprot(_PAGE_CACHE_MASK), 0, 0, nullptr);
	return ret;
}

int set_memory_wc(unsigned long addr, int numpages)
{
	return set_memory_reserved(addr, numpages, _PAGE_CACHE_MODE_WC, _set_memory_wc);
}

int _set_memory_wt(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(cachemode2protval(_PAGE_CACHE_MODE_WT)), 0);
}

int _set_memory_wb(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_CACHE_MASK), 0);
}

int set_memory_wb(unsigned long addr, int numpages)
{
	u64 start = cpa_virt_to_phys(addr);
	int ret = _set_memory_wb(addr, numpages);

	if (ret)
		return ret;
	(void)memtype_free(start, start + (u64)numpages * PAGE_SIZE);
	return 0;
}

int set_memory_x(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_nx(unsigned long addr, int numpages)
{
	if (!(__supported_pte_mask & _PAGE_NX))
		return 0;
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_NX), 0);
}

int set_memory_ro(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_rw(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_RW), 0);
}

int set_memory_np(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_PRESENT), 0);
}

int set_memory_np_noalias(unsigned long addr, int numpages)
{
	return change_page_attr_set_clr(&addr, numpages, __pgprot(0), __pgprot(_PAGE_PRESENT), 0,
					CPA_F_NO_ALIAS_CHECK, nullptr);
}

int set_memory_4k(unsigned long addr, int numpages)
{
	return change_page_attr_set_clr(&addr, numpages, __pgprot(0), __pgprot(0), 1, 0, nullptr);
}

int set_memory_global(unsigned long addr, int numpages)
{
	return change_page_attr_set(&addr, numpages, __pgprot(_PAGE_GLOBAL), 0);
}

int set_memory_nonglobal(unsigned long addr, int numpages)
{
	return change_page_attr_clear(&addr, numpages, __pgprot(_PAGE_GLOBAL), 0);
}

int __set_memory_prot(unsigned long addr, int numpages, pgprot_t prot)
{
	return change_page_attr_set_clr(&addr, numpages, prot, __pgprot(~pgprot_val(prot)), 0, 0, nullptr);
}

/* Without memory encryption on this machine there is nothing to switch. */
int set_memory_encrypted(unsigned long addr, int numpages)
{
	return 0;
}

int set_memory_decrypted(unsigned long addr, int numpages)
{
	return 0;
}

int set_pages_uc(struct page *page, int numpages)
{
	return set_memory_uc((unsigned long)page_address(page), numpages);
}

int set_pages_wb(struct page *page, int numpages)
{
	return set_memory_wb((unsigned long)page_address(page), numpages);
}

int set_pages_ro(struct page *page, int numpages)
{
	return set_memory_ro((unsigned long)page_address(page), numpages);
}

int set_pages_rw(struct page *page, int numpages)
{
	return set_memory_rw((unsigned long)page_address(page), numpages);
}

static int _set_pages_array(struct page **pages, int numpages, enum page_cache_mode new_type)
{
	int i, free_idx;
	int ret;

	for (i = 0; i < numpages; i++) {
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;

		if (memtype_reserve(start, start + PAGE_SIZE, new_type, nullptr))
			goto err_out;
	}

	ret = change_page_attr_set_clr(nullptr, numpages, __pgprot(cachemode2protval(_PAGE_CACHE_MODE_UC_MINUS)),
				       __pgprot(0), 0, CPA_F_PAGE_ARRAY, pages);
	if (!ret && new_type == _PAGE_CACHE_MODE_WC)
		ret = change_page_attr_set_clr(nullptr, numpages, __pgprot(cachemode2protval(_PAGE_CACHE_MODE_WC)),
					       __pgprot(_PAGE_CACHE_MASK), 0, CPA_F_PAGE_ARRAY, pages);
	if (ret)
		goto err_out;
	return 0;

err_out:
	free_idx = i;
	for (i = 0; i < free_idx; i++) {
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;

		(void)memtype_free(start, start + PAGE_SIZE);
	}
	return -EINVAL;
}

int set_pages_array_uc(struct page **pages, int numpages)
{
	return _set_pages_array(pages, numpages, _PAGE_CACHE_MODE_UC_MINUS);
}

int set_pages_array_wc(struct page **pages, int numpages)
{
	return _set_pages_array(pages, numpages, _PAGE_CACHE_MODE_WC);
}

int set_pages_array_wb(struct page **pages, int numpages)
{
	int ret = change_page_attr_set_clr(nullptr, numpages, __pgprot(0), __pgprot(_PAGE_CACHE_MASK), 0,
					   CPA_F_PAGE_ARRAY, pages);

	if (ret)
		return ret;
	for (int i = 0; i < numpages; i++) {
		u64 start = (u64)page_to_pfn(pages[i]) << PAGE_SHIFT;

		(void)memtype_free(start, start + PAGE_SIZE);
	}
	return 0;
}

/* One direct-map page, no alias processing and no flush: the caller flushes. */
static int __set_pages_p(struct page *page, int numpages)
{
	unsigned long tempaddr = (unsigned long)page_address(page);
	struct cpa_data cpa = {};

	cpa.vaddr = &tempaddr;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = __pgprot(_PAGE_PRESENT | _PAGE_RW);
	cpa.mask_clr = __pgprot(0);
	return __change_page_attr_set_clr(&cpa, 0);
}

static int __set_pages_np(struct page *page, int numpages)
{
	unsigned long tempaddr = (unsigned long)page_address(page);
	struct cpa_data cpa = {};

	cpa.vaddr = &tempaddr;
	cpa.numpages = (unsigned long)numpages;
	cpa.mask_set = __pgprot(0);
	cpa.mask_clr = __pgprot(_PAGE_PRESENT | _PAGE_RW);
	return __change_page_attr_set_clr(&cpa, 0);
}

int set_direct_map_invalid_noflush(struct page *page)
{
	return __set_pages_np(page, 1);
}

int set_direct_map_default_noflush(struct page *page)
{
	return __set_pages_p(page, 1);
}

bool kernel_page_present(struct page *page)
{
	unsigned int level;
	pte_t *pte = lookup_address((unsigned long)page_address(page), &level);

	return pte && (pte_val(*pte) & _PAGE_PRESENT);
}
