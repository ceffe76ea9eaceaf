/* What the MTRR files share: the saved firmware setting and the register interface. */
#ifndef _ARCH_X86_KERNEL_CPU_MTRR_MTRR_H
#define _ARCH_X86_KERNEL_CPU_MTRR_MTRR_H

#include <asm/mtrr.h>
#include <vatok/types.h>

#define MTRR_CHANGE_MASK_FIXED 0x01
#define MTRR_CHANGE_MASK_VARIABLE 0x02
#define MTRR_CHANGE_MASK_DEFTYPE 0x04

struct mtrr_ops {
	u32 vendor;
	u32 use_rizaz_if;
	void (*set_all)(void);
	int (*have_wrcomb)(void);
};

extern const struct mtrr_ops generic_mtrr_ops;
extern const struct mtrr_ops *mtrr_if;
extern struct mtrr_state_type mtrr_state;
extern int mtrr_state_set;
extern unsigned int num_var_ranges;
extern unsigned long size_or_mask, size_and_mask;
extern u64 mtrr_tom2;
extern unsigned long smp_changes_mask;

/* A setting to look types up in: the live one, or a made-up one in tests. */
struct mtrr_layout {
	const struct mtrr_state_type *state;
	unsigned int num_var_ranges;
	unsigned long size_or_mask;	/* pages */
	u64 tom2;
};

/* The type of [start, end) under a layout whose registers are enabled. */
u8 mtrr_type_lookup_in(const struct mtrr_layout *l, u64 start, u64 end, u8 *uniform);

bool get_mtrr_state(void);
bool amd_special_default_mtrr(void);
/* The cache-disable sequence around any change of MTRRs or PAT; interrupts off. */
void mtrr_prepare_set(void);
void mtrr_post_set(void);

#endif
