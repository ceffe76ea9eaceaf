/* What the start-up code shares with architecture set-up. */
#ifndef _ASM_X86_SETUP_H
#define _ASM_X86_SETUP_H

#include <asm/bootparam.h>
#include <asm/page_types.h>
#include <asm/pgtable_types.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

#define COMMAND_LINE_SIZE 2048

struct pt_regs;

extern struct boot_params boot_params;
extern "C" {
extern char boot_command_line[COMMAND_LINE_SIZE];

/* Early page tables built by the entry code. */
extern pgd_t early_top_pgt[PTRS_PER_PGD];
extern pgd_t init_top_pgt[PTRS_PER_PGD];
extern pud_t level3_kernel_pgt[PTRS_PER_PUD];
extern pmd_t level2_kernel_pgt[PTRS_PER_PMD];
extern pmd_t level2_fixmap_pgt[PTRS_PER_PMD];
extern pte_t level1_fixmap_pgt[2 * PTRS_PER_PTE];
extern pmd_t early_dynamic_pgts[64][PTRS_PER_PMD];
extern unsigned int next_early_pgt;
extern pmdval_t early_pmd_flags;
extern int early_recursion_flag;
extern unsigned long initial_code, initial_gs, initial_stack;
extern const char early_idt_handler_array[32][9];
extern struct gate_struct bringup_idt_table[32];

void startup_64(void);
void secondary_startup_64(void);
void secondary_startup_64_no_verify(void);
void start_cpu0(void);
void vc_boot_ghcb(void);
void vc_no_ghcb(void);
int verify_cpu(void);
unsigned long sev_verify_cbit(unsigned long cr3);

unsigned long __startup_64(unsigned long physaddr, struct boot_params *bp);
void startup_64_setup_env(unsigned long physbase);
void early_setup_idt(void);
[[noreturn]] void x86_64_start_kernel(char *real_mode_data);
void do_early_exception(struct pt_regs *regs, int trapnr);
}

[[noreturn]] void x86_64_start_reservations(char *real_mode_data);
bool early_make_pgtable(unsigned long address);
bool __early_make_pgtable(unsigned long address, pmdval_t pmd);
void x86_early_init_platform_quirks(void);
int setup_early_printk(char *buf);
void copy_bootdata(char *real_mode_data);
void sanitize_boot_params(struct boot_params *bp);

/* The direct map and the kernel-image mapping, built during architecture set-up. */
void early_alloc_pgt_buf(void);
void cleanup_highmap(void);
void init_mem_mapping(void);
bool pfn_range_is_mapped(unsigned long start_pfn, unsigned long end_pfn);
unsigned long init_memory_mapping(unsigned long start, unsigned long end, pgprot_t prot);
extern unsigned long max_pfn_mapped, max_low_pfn_mapped;

/* Architecture set-up: stores the command line for start_kernel to parse. */
void setup_arch(char **cmdline_p);
void *extend_brk(size_t size, size_t align);
void x86_configure_nx(void);
void reserve_standard_io_resources(void);
extern unsigned long _brk_start, _brk_end;
extern struct screen_info screen_info;
extern int bootloader_type, bootloader_version;

#endif
