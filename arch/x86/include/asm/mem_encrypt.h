/*
 * Memory-encryption hooks the start-up code calls. Encrypted memory is not
 * supported yet, so the mask stays 0 and every hook is a no-op; the calls sit
 * where the entry code needs them.
 */
#ifndef _ASM_X86_MEM_ENCRYPT_H
#define _ASM_X86_MEM_ENCRYPT_H

#include <vatok/types.h>

struct boot_params;
struct pt_regs;

extern "C" {
extern u64 sme_me_mask;
extern u64 sev_status;
void sme_enable(struct boot_params *bp);
bool handle_vc_boot_ghcb(struct pt_regs *regs);
void do_vc_no_ghcb(struct pt_regs *regs, unsigned long exit_code);
}
void sme_encrypt_kernel(struct boot_params *bp);
void sme_early_init(void);
void sme_map_bootdata(char *real_mode_data);
void sme_unmap_bootdata(char *real_mode_data);
void early_snp_set_memory_shared(unsigned long vaddr, unsigned long paddr, unsigned int npages);

bool tdx_early_handle_ve(struct pt_regs *regs);
void tdx_early_init(void);
void load_ucode_bsp(void);

#endif
