/*
 * Kernel/user page-table isolation: the decision at boot, and the user
 * half of every top-level table pair kept in step with the kernel half.
 * A pair is 8 KiB: the kernel table, then the user table 4 KiB above it.
 */
#ifndef _ASM_X86_PTI_H
#define _ASM_X86_PTI_H

#include <asm/pgtable_types.h>

enum pti_mode {
	PTI_AUTO = 0,
	PTI_FORCE_OFF = 1,
	PTI_FORCE_ON = 2,
};

extern enum pti_mode pti_mode;

/* Decides before the direct map is built; forces the "pti" capability when on. */
void pti_check_boottime_disable(void);
/*
 * For a top-level entry about to be written at pgdp: writes the user
 * table's copy and returns the value for the kernel table (user entries
 * lose execute permission in the kernel's view).
 */
pgd_t __pti_set_user_pgtbl(pgd_t *pgdp, pgd_t pgd);
void pti_init(void);
void pti_finalize(void);

static inline pgd_t *kernel_to_user_pgdp(pgd_t *pgdp)
{
	return (pgd_t *)((unsigned long)pgdp | 4096UL);
}

#endif
