/*
 * The memory-type range registers: the firmware's setting read at boot,
 * the type they give a physical range, and their set-up on every CPU.
 */
#ifndef _ASM_X86_MTRR_H
#define _ASM_X86_MTRR_H

#include <vatok/types.h>

#define MTRR_TYPE_UNCACHABLE 0
#define MTRR_TYPE_WRCOMB 1
#define MTRR_TYPE_WRTHROUGH 4
#define MTRR_TYPE_WRPROT 5
#define MTRR_TYPE_WRBACK 6
#define MTRR_NUM_TYPES 7
/* No range register is in force. */
#define MTRR_TYPE_INVALID 0xff

#define MTRR_MAX_VAR_RANGES 256
#define MTRR_NUM_FIXED_RANGES 88

/* Bits of mtrr_state_type.enabled (MTRRdefType bits 10 and 11). */
#define MTRR_STATE_MTRR_FIXED_ENABLED 0x01
#define MTRR_STATE_MTRR_ENABLED 0x02

struct mtrr_var_range {
	u32 base_lo;
	u32 base_hi;
	u32 mask_lo;
	u32 mask_hi;
};

struct mtrr_state_type {
	struct mtrr_var_range var_ranges[MTRR_MAX_VAR_RANGES];
	u8 fixed_ranges[MTRR_NUM_FIXED_RANGES];
	u8 enabled;
	u8 have_fixed;
	u8 def_type;
};

/*
 * The memory type of [start, end); *uniform is set when that one type
 * holds for the whole range. MTRR_TYPE_INVALID (and *uniform untouched)
 * when the registers were not read or are switched off.
 */
u8 mtrr_type_lookup(u64 start, u64 end, u8 *uniform);

/* Boot CPU, from architecture set-up: reads the firmware setting and programs the PAT. */
void mtrr_bp_init(void);
/* Each secondary CPU as it starts: the boot CPU's setting and the PAT. */
void mtrr_ap_init(void);
const char *mtrr_attrib_to_str(int x);

#endif
