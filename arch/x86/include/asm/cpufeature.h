/*
 * Capability words of a processor record and the operations on single
 * bits: tests, per-record changes and the changes that hold for every
 * processor (forced on or off at every identification).
 */
#ifndef _ASM_X86_CPUFEATURE_H
#define _ASM_X86_CPUFEATURE_H

#include <asm/cpufeatures.h>
#include <vatok/bitops.h>
#include <vatok/types.h>

enum cpuid_leafs {
	CPUID_1_EDX = 0,
	CPUID_8000_0001_EDX,
	CPUID_8086_0001_EDX,
	CPUID_VTK_1,
	CPUID_1_ECX,
	CPUID_C000_0001_EDX,
	CPUID_8000_0001_ECX,
	CPUID_VTK_2,
	CPUID_VTK_3,
	CPUID_7_0_EBX,
	CPUID_D_1_EAX,
	CPUID_VTK_4,
	CPUID_7_1_EAX,
	CPUID_8000_0008_EBX,
	CPUID_6_EAX,
	CPUID_8000_000A_EDX,
	CPUID_7_ECX,
	CPUID_8000_0007_EBX,
	CPUID_7_EDX,
	CPUID_8000_001F_EAX,
	CPUID_8000_0021_EAX,
};
static_assert(CPUID_8000_0021_EAX + 1 == NCAPINTS, "capability words");

/* Number of all capability and defect bits. */
#define X86_NR_CAPS ((NCAPINTS + NBUGINTS) * 32)

struct cpuinfo_x86;

extern const char *const x86_cap_flags[NCAPINTS * 32];
extern const char *const x86_bug_flags[NBUGINTS * 32];

/* Forced-on and forced-off bits for every processor. */
extern u32 cpu_caps_set[NCAPINTS + NBUGINTS];
extern u32 cpu_caps_cleared[NCAPINTS + NBUGINTS];

static inline bool x86_test_cap(const u32 *caps, unsigned int bit)
{
	return (caps[bit / 32] >> (bit % 32)) & 1;
}

static inline void x86_set_cap(u32 *caps, unsigned int bit)
{
	__atomic_fetch_or(&caps[bit / 32], 1u << (bit % 32), __ATOMIC_RELAXED);
}

static inline void x86_clear_cap(u32 *caps, unsigned int bit)
{
	__atomic_fetch_and(&caps[bit / 32], ~(1u << (bit % 32)), __ATOMIC_RELAXED);
}

#define cpu_has(c, bit) x86_test_cap((c)->x86_capability, (bit))
#define boot_cpu_has(bit) cpu_has(&boot_cpu_data, (bit))
#define this_cpu_has(bit) boot_cpu_has(bit)
#define cpu_feature_enabled(bit) boot_cpu_has(bit)
#define static_cpu_has(bit) boot_cpu_has(bit)
#define boot_cpu_has_bug(bit) boot_cpu_has(bit)
#define cpu_has_bug(c, bit) cpu_has(c, bit)

#define set_cpu_cap(c, bit) x86_set_cap((c)->x86_capability, (bit))
#define set_cpu_bug(c, bit) set_cpu_cap(c, bit)
#define clear_cpu_bug(c, bit) x86_clear_cap((c)->x86_capability, (bit))

/* Sets the bit in the boot record and keeps it set at every later identification. */
#define setup_force_cpu_cap(bit)                                \
	do {                                                    \
		set_cpu_cap(&boot_cpu_data, (bit));             \
		x86_set_cap(cpu_caps_set, (bit));               \
	} while (0)
#define setup_force_cpu_bug(bit) setup_force_cpu_cap(bit)

/* Clears the feature and everything that depends on it, in this record only. */
void clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature);
/* The same for every processor: the boot record and the forced-off mask. */
void setup_clear_cpu_cap(unsigned int feature);
void do_clear_cpu_cap(struct cpuinfo_x86 *c, unsigned int feature);

void apply_forced_caps(struct cpuinfo_x86 *c);
void filter_cpuid_features(struct cpuinfo_x86 *c, bool warn);
void init_scattered_cpuid_features(struct cpuinfo_x86 *c);
void cpu_parse_early_param(void);

#endif
