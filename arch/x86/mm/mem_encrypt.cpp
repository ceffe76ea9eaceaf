/*
 * Memory encryption (AMD SME/SEV) and trust-domain (TDX) hooks of the
 * start-up path. Encrypted memory is not supported yet: the encryption mask
 * stays 0, which every caller treats as "no encryption", and the hooks
 * leave memory as it is.
 */
#include <asm/mem_encrypt.h>
#include <asm/ptrace.h>
#include <asm/special_insns.h>
#include <vatok/compiler.h>

/* Set by the entry code before the .bss is cleared: kept in .data. */
extern "C" {
u64 sme_me_mask __section(".data");
u64 sev_status __section(".data");

void sme_enable(struct boot_params *bp)
{
}

/* The encrypted-guest communication exception cannot arise without SEV. */
bool handle_vc_boot_ghcb(struct pt_regs *regs)
{
	return false;
}

void do_vc_no_ghcb(struct pt_regs *regs, unsigned long exit_code)
{
	halt_forever();
}
}

void sme_encrypt_kernel(struct boot_params *bp)
{
}

void sme_early_init(void)
{
}

void sme_map_bootdata(char *real_mode_data)
{
}

void sme_unmap_bootdata(char *real_mode_data)
{
}

void early_snp_set_memory_shared(unsigned long vaddr, unsigned long paddr, unsigned int npages)
{
}

bool tdx_early_handle_ve(struct pt_regs *regs)
{
	return false;
}

void tdx_early_init(void)
{
}
