/*
 * C half of the kernel entry: relocating the prebuilt page tables to the
 * load address, the on-demand direct map used until architecture set-up
 * builds the real one, the copy of the boot parameters and command line,
 * and the hand-over to start_kernel.
 *
 * __startup_64 and startup_64_setup_env run before the switch to the
 * kernel's virtual addresses, identity-mapped at the load address: every
 * global they touch goes through fixup_pointer(), and they must not make
 * indirect calls or use jump tables.
 */
#include <asm/desc_defs.h>
#include <asm/mem_encrypt.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <asm/processor-flags.h>
#include <asm/ptrace.h>
#include <asm/sections.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <asm/tlbflush.h>
#include <asm/traps.h>
#include <vatok/start_kernel.h>
#include <vatok/kernel.h>
#include <vatok/string.h>

/*
 * Everything the entry code writes before x86_64_start_kernel clears the
 * .bss lives in .data, even where its start value is 0: the clearing would
 * otherwise wipe it. A loader that runs the kernel at its link address
 * hides such a loss (phys_base stays 0 either way); one that moves the
 * kernel does not.
 */

/* Difference between the actual and the link-time physical load address. */
unsigned long phys_base __section(".data");
unsigned long page_offset_base = __PAGE_OFFSET_BASE_L4;
unsigned long vmalloc_base = __VMALLOC_BASE_L4;
pteval_t __supported_pte_mask = ~_PAGE_NX;

extern "C" {
unsigned int next_early_pgt __section(".data");
pmdval_t early_pmd_flags = __PAGE_KERNEL_LARGE_EXEC;
}

struct boot_params boot_params;

/*
 * Flat segments: entry 1 32-bit code, entry 2 (0x10) 64-bit code, entry 3
 * (0x18) data. The entry code loads these while still at the load address.
 */
static struct desc_struct startup_gdt[16] = {
	{},
	GDT_ENTRY_INIT(0xc09b, 0, 0xfffff),
	GDT_ENTRY_INIT(0xa09b, 0, 0xfffff),
	GDT_ENTRY_INIT(0xc093, 0, 0xfffff),
};

/*
 * Filled and loaded before the .bss is cleared, and still the loaded IDT
 * until the early exception handlers take over: it must survive the
 * clearing.
 */
extern "C" {
struct gate_struct bringup_idt_table[32] __section(".data") __aligned(16);
}

static struct desc_ptr bringup_idt_descr = {
	.size = sizeof(bringup_idt_table) - 1,
	.address = 0,
};

static __always_inline void *fixup_pointer(void *ptr, unsigned long physaddr)
{
	return (void *)((unsigned long)ptr - (unsigned long)_text + physaddr);
}

static __always_inline unsigned long *fixup_long(void *ptr, unsigned long physaddr)
{
	return (unsigned long *)fixup_pointer(ptr, physaddr);
}

static __always_inline unsigned int *fixup_int(void *ptr, unsigned long physaddr)
{
	return (unsigned int *)fixup_pointer(ptr, physaddr);
}

extern "C" unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp)
{
	unsigned long load_delta, *p;
	unsigned long pgtable_flags;
	pgdval_t *pgd;
	pudval_t *pud;
	pmdval_t *pmd, pmd_entry;
	unsigned int *next_pgt_ptr;
	int i;

	/* Nothing can be reported this early: an unusable load address just stops. */
	if (physaddr >> MAX_PHYSMEM_BITS)
		for (;;)
			;

	load_delta = physaddr - (unsigned long)(_text - __START_KERNEL_map);
	if (load_delta & ~PMD_MASK)
		for (;;)
			;

	load_delta += sme_me_mask;

	pgd = (pgdval_t *)fixup_pointer(early_top_pgt, physaddr);
	p = (unsigned long *)&pgd[PTRS_PER_PGD - 1];
	*p = (unsigned long)level3_kernel_pgt - __START_KERNEL_map + _PAGE_TABLE_NOENC + load_delta;

	pud = (pudval_t *)fixup_pointer(level3_kernel_pgt, physaddr);
	pud[510] += load_delta;
	pud[511] += load_delta;

	pmd = (pmdval_t *)fixup_pointer(level2_fixmap_pgt, physaddr);
	pmd[507] += load_delta;
	pmd[506] += load_delta;

	/*
	 * Identity map of the image, needed while the entry code switches
	 * from the load address to the kernel's virtual addresses.
	 */
	next_pgt_ptr = fixup_int(&next_early_pgt, physaddr);
	pud = (pudval_t *)fixup_pointer(early_dynamic_pgts[(*next_pgt_ptr)++], physaddr);
	pmd = (pmdval_t *)fixup_pointer(early_dynamic_pgts[(*next_pgt_ptr)++], physaddr);

	pgtable_flags = _KERNPG_TABLE_NOENC + sme_me_mask;

	i = (int)((physaddr >> PGDIR_SHIFT) % PTRS_PER_PGD);
	pgd[i + 0] = (pgdval_t)pud + pgtable_flags;
	pgd[(i + 1) % PTRS_PER_PGD] = (pgdval_t)pud + pgtable_flags;

	i = (int)(physaddr >> PUD_SHIFT);
	pud[(i + 0) % PTRS_PER_PUD] = (pudval_t)pmd + pgtable_flags;
	pud[(i + 1) % PTRS_PER_PUD] = (pudval_t)pmd + pgtable_flags;

	pmd_entry = __PAGE_KERNEL_LARGE_EXEC & ~_PAGE_GLOBAL;
	pmd_entry &= *fixup_long(&__supported_pte_mask, physaddr);
	pmd_entry += sme_me_mask;
	pmd_entry += physaddr;

	for (i = 0; i < (int)DIV_ROUND_UP(_end - _text, PMD_SIZE); i++) {
		int idx = i + (int)(physaddr >> PMD_SHIFT);

		pmd[idx % PTRS_PER_PMD] = pmd_entry + (unsigned long)i * PMD_SIZE;
	}

	/*
	 * The kernel text map: drop what lies outside the image and move the
	 * rest by the load delta.
	 */
	pmd = (pmdval_t *)fixup_pointer(level2_kernel_pgt, physaddr);

	for (i = 0; i < (int)pmd_index((unsigned long)_text); i++)
		pmd[i] &= ~_PAGE_PRESENT;

	for (; i <= (int)pmd_index((unsigned long)_end); i++)
		if (pmd[i] & _PAGE_PRESENT)
			pmd[i] += load_delta;

	for (; i < PTRS_PER_PMD; i++)
		pmd[i] &= ~_PAGE_PRESENT;

	*fixup_long(&phys_base, physaddr) += load_delta - sme_me_mask;

	sme_encrypt_kernel(bp);

	/* Shared-with-hypervisor data keeps the encryption bit clear. */
	if (sme_me_mask) {
		unsigned long vaddr = (unsigned long)__start_bss_decrypted;
		unsigned long vaddr_end = (unsigned long)__end_bss_decrypted;

		for (; vaddr < vaddr_end; vaddr += PMD_SIZE) {
			unsigned long paddr = vaddr - __START_KERNEL_map + phys_base;

			early_snp_set_memory_shared(paddr, paddr, PTRS_PER_PMD);
			i = (int)pmd_index(vaddr);
			pmd[i] -= sme_me_mask;
		}
	}

	return sme_me_mask;
}

static void set_bringup_idt_handler(struct gate_struct *idt, int n, void *handler)
{
	init_idt_gate(&idt[n], (unsigned long)handler, __KERNEL_CS, GATE_INTERRUPT, 0, 0);
}

/* Runs at the load address: loads startup_gdt and the bring-up IDT. */
extern "C" void startup_64_setup_env(unsigned long physbase)
{
	struct desc_ptr gdt_descr;
	struct desc_ptr *idt_descr;
	struct gate_struct *idt;

	gdt_descr.address = (unsigned long)fixup_pointer(startup_gdt, physbase);
	gdt_descr.size = sizeof(startup_gdt) - 1;
	native_load_gdt(&gdt_descr);

	asm volatile("movl %%eax, %%ds\n"
		     "movl %%eax, %%ss\n"
		     "movl %%eax, %%es\n"
		     :
		     : "a"(__KERNEL_DS)
		     : "memory");

	idt = (struct gate_struct *)fixup_pointer(bringup_idt_table, physbase);
	set_bringup_idt_handler(idt, X86_TRAP_VC, fixup_pointer((void *)vc_no_ghcb, physbase));
	idt_descr = (struct desc_ptr *)fixup_pointer(&bringup_idt_descr, physbase);
	idt_descr->address = (unsigned long)idt;
	native_load_idt(idt_descr);
}

/* Loads the bring-up IDT at its virtual address, once the image runs there. */
extern "C" void early_setup_idt(void)
{
	set_bringup_idt_handler(bringup_idt_table, X86_TRAP_VC, (void *)vc_boot_ghcb);
	bringup_idt_descr.address = (unsigned long)bringup_idt_table;
	native_load_idt(&bringup_idt_descr);
}

/* Drop every early mapping but the kernel text map. */
static void reset_early_page_tables(void)
{
	memset(early_top_pgt, 0, sizeof(pgd_t) * (PTRS_PER_PGD - 1));
	next_early_pgt = 0;
	write_cr3(__pa_symbol(early_top_pgt) + sme_me_mask);
}

/*
 * Map the 2 MiB page around @address in the direct map. When the pool of
 * early table pages runs out, every on-demand mapping is dropped and
 * rebuilt as it faults in again.
 */
bool __early_make_pgtable(unsigned long address, pmdval_t pmd)
{
	unsigned long physaddr = address - page_offset_base;
	pgdval_t pgd, *pgd_p;
	pudval_t pud, *pud_p;
	pmdval_t *pmd_p;

	if (physaddr >= (1UL << MAX_PHYSMEM_BITS) ||
	    (__read_cr3() & ~sme_me_mask & PHYSICAL_PAGE_MASK_EARLY) != __pa_symbol(early_top_pgt))
		return false;

again:
	pgd_p = &early_top_pgt[pgd_index(address)].pgd;
	pgd = *pgd_p;

	if (pgd) {
		pud_p = (pudval_t *)((pgd & PHYSICAL_PAGE_MASK_EARLY) + __START_KERNEL_map - phys_base);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pud_p = (pudval_t *)early_dynamic_pgts[next_early_pgt++];
		memset(pud_p, 0, sizeof(*pud_p) * PTRS_PER_PUD);
		*pgd_p = (pgdval_t)pud_p - __START_KERNEL_map + phys_base + _KERNPG_TABLE_NOENC + sme_me_mask;
	}
	pud_p += pud_index(address);
	pud = *pud_p;

	if (pud) {
		pmd_p = (pmdval_t *)((pud & PHYSICAL_PAGE_MASK_EARLY) + __START_KERNEL_map - phys_base);
	} else {
		if (next_early_pgt >= EARLY_DYNAMIC_PAGE_TABLES) {
			reset_early_page_tables();
			goto again;
		}
		pmd_p = (pmdval_t *)early_dynamic_pgts[next_early_pgt++];
		memset(pmd_p, 0, sizeof(*pmd_p) * PTRS_PER_PMD);
		*pud_p = (pudval_t)pmd_p - __START_KERNEL_map + phys_base + _KERNPG_TABLE_NOENC + sme_me_mask;
	}
	pmd_p[pmd_index(address)] = pmd;

	return true;
}

bool early_make_pgtable(unsigned long address)
{
	unsigned long physaddr = address - page_offset_base;
	pmdval_t pmd;

	pmd = (physaddr & PMD_MASK) + early_pmd_flags;
	return __early_make_pgtable(address, pmd);
}

extern "C" void do_early_exception(struct pt_regs *regs, int trapnr)
{
	if (trapnr == X86_TRAP_PF && early_make_pgtable(read_cr2()))
		return;

	if (trapnr == X86_TRAP_VC && handle_vc_boot_ghcb(regs))
		return;

	if (trapnr == X86_TRAP_VE && tdx_early_handle_ve(regs))
		return;

	early_fixup_exception(regs, trapnr);
}

static void clear_bss(void)
{
	memset(__bss_start, 0, (unsigned long)__bss_stop - (unsigned long)__bss_start);
	memset(__brk_base, 0, (unsigned long)__brk_limit - (unsigned long)__brk_base);
}

static unsigned long get_cmd_line_ptr(void)
{
	unsigned long cmd_line_ptr = boot_params.hdr.cmd_line_ptr;

	cmd_line_ptr |= (u64)boot_params.ext_cmd_line_ptr << 32;
	return cmd_line_ptr;
}

/* Keep only the fields a loader that did not clear the block set on purpose. */
void sanitize_boot_params(struct boot_params *bp)
{
	static const struct {
		unsigned int start, len;
	} keep[] = {
		{ 0x0, 64 },	 { 0x40, 20 },	{ 0x58, 8 },	 { 0x60, 16 },	{ 0x80, 16 },
		{ 0x90, 16 },	 { 0xa0, 16 },	{ 0xb0, 16 },	 { 0x1c0, 32 }, { 0x1e0, 4 },
		{ 0x1e4, 4 },	 { 0x1e8, 1 },	{ 0x1e9, 1 },	 { 0x1ea, 1 },	{ 0x290, 64 },
		{ 0x1ec, 1 },	 { 0x1f1, 123 }, { 0x2d0, 2560 }, { 0xd00, 492 }, { 0x13c, 4 },
	};
	static struct boot_params scratch;
	char *src = (char *)bp, *dst = (char *)&scratch;

	if (!bp->sentinel)
		return;

	memset(&scratch, 0, sizeof(scratch));
	for (unsigned int i = 0; i < ARRAY_SIZE(keep); i++)
		memcpy(dst + keep[i].start, src + keep[i].start, keep[i].len);
	memcpy(bp, &scratch, sizeof(*bp));
}

void copy_bootdata(char *real_mode_data)
{
	char *command_line;
	unsigned long cmd_line_ptr;

	sme_map_bootdata(real_mode_data);

	memcpy(&boot_params, real_mode_data, sizeof(boot_params));
	sanitize_boot_params(&boot_params);
	cmd_line_ptr = get_cmd_line_ptr();
	if (cmd_line_ptr) {
		command_line = (char *)__va(cmd_line_ptr);
		memcpy(boot_command_line, command_line, COMMAND_LINE_SIZE);
		/* A loader's line of the full size or more would have no terminator. */
		boot_command_line[COMMAND_LINE_SIZE - 1] = '\0';
	}

	sme_unmap_bootdata(real_mode_data);
}

extern "C" [[noreturn]] void x86_64_start_kernel(char *real_mode_data)
{
	cr4_init_shadow();

	reset_early_page_tables();
	clear_bss();

	memset(init_top_pgt, 0, PAGE_SIZE);

	sme_early_init();

	__flush_tlb_all();

	idt_setup_early_handler();

	tdx_early_init();

	copy_bootdata((char *)__va((unsigned long)real_mode_data));

	load_ucode_bsp();

	init_top_pgt[511] = early_top_pgt[511];

	x86_64_start_reservations(real_mode_data);
}

[[noreturn]] void x86_64_start_reservations(char *real_mode_data)
{
	if (!boot_params.hdr.version)
		copy_bootdata((char *)__va((unsigned long)real_mode_data));

	x86_early_init_platform_quirks();

	start_kernel();
}
