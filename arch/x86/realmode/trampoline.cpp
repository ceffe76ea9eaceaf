/*
 * The real-mode trampoline in use: the blob reserved in low memory at
 * start-up is copied there, relocated to its physical address and given
 * what a waking processor needs to enter the kernel's 64-bit mode (the
 * entry point, EFER and CR4 values and a page table that maps low memory
 * one-to-one beside every kernel mapping). Runs once, on the boot
 * processor, before any other processor starts.
 */
#include <asm/irqflags.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/page_types.h>
#include <asm/pgtable.h>
#include <asm/processor-flags.h>
#include <asm/realmode.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/string.h>

extern unsigned long mmu_cr4_features;
extern u32 *trampoline_cr4_features;

#define EFER_LMA_BIT 10
#define X86_CR4_PCIDE_BIT 17

/*
 * Applies the blob's relocation table to its copy at dst, whose physical
 * address is phys: the 16-bit fields get the real-mode segment, the 32-bit
 * fields the base added. Offsets outside the copy are ignored.
 */
void real_mode_relocate(unsigned char *dst, size_t size, const u32 *relocs, u32 phys)
{
	u32 count = *relocs++;

	for (u32 i = 0; i < count; i++, relocs++) {
		u16 seg = (u16)(phys >> 4);

		if (*relocs + sizeof(u16) <= size)
			memcpy(dst + *relocs, &seg, sizeof(seg));
	}
	count = *relocs++;
	for (u32 i = 0; i < count; i++, relocs++) {
		u32 v;

		if (*relocs + sizeof(u32) > size)
			continue;
		memcpy(&v, dst + *relocs, sizeof(v));
		v += phys;
		memcpy(dst + *relocs, &v, sizeof(v));
	}
}

/*
 * Of the first 2 MiB the trampoline maps one-to-one, only its code page
 * stays executable. A starting processor has its EFER (no-execute
 * enabled) before paging is on, so the bit is valid at every step.
 */
static void __init trampoline_protect_low_map(pgd_t *pgd)
{
	unsigned long text = real_mode_header->text_start & PAGE_MASK;
	unsigned long text_end = ALIGN((unsigned long)real_mode_header->ro_end, PAGE_SIZE);
	pud_t *pud;
	pmd_t *pmd;
	pte_t *pte;

	if (!(__supported_pte_mask & _PAGE_NX))
		return;
	pud = (pud_t *)__va(pgd_val(pgd[0]) & PTE_PFN_MASK);
	pmd = (pmd_t *)__va(pud_val(pud[0]) & PTE_PFN_MASK);
	pte = (pte_t *)__va(pmd_val(pmd[0]) & PTE_PFN_MASK);
	for (unsigned long i = 0; i < PTRS_PER_PTE; i++) {
		unsigned long phys = i << PAGE_SHIFT;

		if (phys < text || phys >= text_end)
			set_pte(&pte[i], __pte(pte_val(pte[i]) | _PAGE_NX));
	}
}

void __init init_real_mode(void)
{
	size_t size = ALIGN((size_t)(real_mode_blob_end - real_mode_blob), PAGE_SIZE);
	struct trampoline_header *th;
	unsigned char *base;
	pgd_t *trampoline_pgd;
	u32 phys;
	u64 efer;

	if (!real_mode_header)
		panic("Real mode trampoline was not allocated");

	base = (unsigned char *)real_mode_header;
	phys = (u32)__pa(base);
	memcpy(base, real_mode_blob, size);
	real_mode_relocate(base, size, real_mode_relocs, phys);

	th = (struct trampoline_header *)__va(real_mode_header->trampoline_header);
	rdmsrl(MSR_EFER, efer);
	th->efer = efer & ~(1ULL << EFER_LMA_BIT);
	th->start = (u64)secondary_startup_64;
	th->cr4 = (u32)mmu_cr4_features;
	trampoline_cr4_features = &th->cr4;
	th->flags = 0;

	/*
	 * Entry 0 is the blob's own one-to-one map of low memory, set by the
	 * relocation: the kernel's direct map of it (trampoline_pgd_entry)
	 * is not executable.
	 */
	trampoline_pgd = (pgd_t *)__va(real_mode_header->trampoline_pgd);
	trampoline_protect_low_map(trampoline_pgd);
	for (unsigned long i = pgd_index(page_offset_base); i < PTRS_PER_PGD; i++)
		trampoline_pgd[i] = init_top_pgt[i];
}

static int __init do_init_real_mode(void)
{
	if (x86_platform.realmode_init)
		x86_platform.realmode_init();
	return 0;
}
early_initcall(do_init_real_mode);

/* Before leaving long mode through the trampoline: only its mappings stay in use. */
void load_trampoline_pgtable(void)
{
	if (__read_cr4() & (1UL << X86_CR4_PCIDE_BIT)) {
		unsigned long flags = native_save_fl();

		native_irq_disable();
		cr4_update_irqsoff(0, 1UL << X86_CR4_PCIDE_BIT);
		native_irq_restore(flags);
	}
	write_cr3(real_mode_header->trampoline_pgd);
	__flush_tlb_all();
}
