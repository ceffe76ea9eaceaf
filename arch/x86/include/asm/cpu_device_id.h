/*
 * Processor match tables: a row matches the boot processor when every
 * field is a wildcard or equal. A table ends with a row whose five 16-bit
 * fields are zero.
 */
#ifndef _ASM_X86_CPU_DEVICE_ID_H
#define _ASM_X86_CPU_DEVICE_ID_H

#include <vatok/types.h>

#define X86_VENDOR_ANY 0xffff
#define X86_FAMILY_ANY 0
#define X86_MODEL_ANY 0
#define X86_STEPPING_ANY 0
#define X86_FEATURE_ANY 0

struct x86_cpu_id {
	u16 vendor;
	u16 family;
	u16 model;
	u16 steppings;
	u16 feature;
	unsigned long driver_data;
};

struct x86_cpu_desc {
	u8 x86_family;
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	u32 x86_microcode_rev;
};

#define X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(v, fam, mod, steps, data) \
	{ .vendor = (v), .family = (fam), .model = (mod), .steppings = (steps), .feature = 0, .driver_data = (data) }
#define X86_MATCH_VENDOR_FAM_MODEL(v, fam, mod, data) X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(v, fam, mod, 0, data)
#define X86_MATCH_VENDOR_FAM(v, fam, data) X86_MATCH_VENDOR_FAM_MODEL_STEPPINGS(v, fam, 0, 0, data)
#define X86_MATCH_FEATURE(feat, data) \
	{ .vendor = X86_VENDOR_ANY, .family = 0, .model = 0, .steppings = 0, .feature = (feat), .driver_data = (data) }

const struct x86_cpu_id *x86_match_cpu(const struct x86_cpu_id *match);
bool x86_cpu_has_min_microcode_rev(const struct x86_cpu_desc *table);

#endif
