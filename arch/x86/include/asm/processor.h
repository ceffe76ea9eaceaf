/*
 * Per-processor hardware state the kernel keeps: the task-state segment
 * with its stack pointers, interrupt-stack table and I/O permission
 * bitmap, and the hot per-CPU block the entry code reads.
 */
#ifndef _ASM_X86_PROCESSOR_H
#define _ASM_X86_PROCESSOR_H

#include <asm/special_insns.h>
#include <vatok/percpu.h>
#include <vatok/types.h>

/* The hardware part of the task-state segment (104 bytes). */
struct x86_hw_tss {
	u32 reserved1;
	u64 sp0;
	u64 sp1;
	u64 sp2;
	u64 reserved2;
	u64 ist[7];
	u32 reserved3;
	u32 reserved4;
	u16 reserved5;
	u16 io_bitmap_base;
} __attribute__((packed));
static_assert(sizeof(struct x86_hw_tss) == 0x68, "hardware task-state segment");

#define IO_BITMAP_BITS 65536
#define IO_BITMAP_BYTES (IO_BITMAP_BITS / 8)
#define IO_BITMAP_LONGS (IO_BITMAP_BYTES / sizeof(long))

struct x86_io_bitmap {
	u64 prev_sequence;		/* sequence number of the last bitmap installed */
	unsigned int prev_max;		/* its highest byte in use */
	/* One bit per port plus a long of ones the processor may read past the end. */
	unsigned long bitmap[IO_BITMAP_LONGS + 1];
	/* The map with every port denied, for tasks without permissions. */
	unsigned long mapall[IO_BITMAP_LONGS + 1];
};

struct tss_struct {
	struct x86_hw_tss x86_tss;
	struct x86_io_bitmap io_bitmap;
} __aligned(4096);

#define IO_BITMAP_OFFSET_VALID_MAP (offsetof(struct tss_struct, io_bitmap.bitmap) - offsetof(struct tss_struct, x86_tss))
#define IO_BITMAP_OFFSET_VALID_ALL (offsetof(struct tss_struct, io_bitmap.mapall) - offsetof(struct tss_struct, x86_tss))
/* One past the segment's limit: no bitmap, every port denied. */
#define IO_BITMAP_OFFSET_INVALID (IO_BITMAP_OFFSET_VALID_ALL + IO_BITMAP_LONGS * sizeof(long) + sizeof(long))
#define __KERNEL_TSS_LIMIT (IO_BITMAP_OFFSET_INVALID - 1)
static_assert(IO_BITMAP_OFFSET_INVALID == 0x4088, "I/O bitmap offset");

DECLARE_PER_CPU(struct tss_struct, cpu_tss_rw);

/*
 * The top of the running task's kernel stack, where frames from user mode
 * go; the entry code reads it at offset 0 of the per-CPU area.
 */
DECLARE_PER_CPU(unsigned long, cpu_current_top_of_stack);

/* The CR4 shadow of this processor: every CR4 change goes through it, interrupts off. */
unsigned long cr4_read_shadow(void);
void cr4_update_irqsoff(unsigned long set, unsigned long clear);
void cr4_set_bits(unsigned long mask);
void cr4_clear_bits(unsigned long mask);
void cr4_init(void);
void setup_cr_pinning(void);

void cpu_init_exception_handling(void);
void cpu_init(void);
void cet_disable(void);

static inline unsigned long current_top_of_stack(void)
{
	return this_cpu_read(cpu_current_top_of_stack);
}

/* Processor identification ------------------------------------------- */

#include <asm/cpufeature.h>

#define X86_VENDOR_RIZAZ 0
#define X86_VENDOR_AMD 2
#define X86_VENDOR_CENTAUR 5
#define X86_VENDOR_HYGON 9
#define X86_VENDOR_ZHAOXIN 10
#define X86_VENDOR_NUM 12
#define X86_VENDOR_UNKNOWN 0xff

/* One record per processor; boot_cpu_data is the system-wide view. */
struct cpuinfo_x86 {
	u8 x86;			/* family */
	u8 x86_vendor;
	u8 x86_model;
	u8 x86_stepping;
	int x86_tlbsize;
	u32 vmx_capability[5];
	u8 x86_virt_bits;
	u8 x86_phys_bits;
	u8 x86_coreid_bits;
	u8 cu_id;
	u32 extended_cpuid_level;
	int cpuid_level;
	union {
		u32 x86_capability[NCAPINTS + NBUGINTS];
		unsigned long x86_capability_alignment;
	};
	char x86_vendor_id[16];
	char x86_model_id[64];
	unsigned int x86_cache_size;	/* KiB */
	int x86_cache_alignment;
	int x86_cache_max_rmid;
	int x86_cache_occ_scale;
	int x86_cache_mbm_width_offset;
	int x86_power;
	unsigned long loops_per_jiffy;
	u64 ppin;
	u16 x86_max_cores;
	u16 apicid;
	u16 initial_apicid;
	u16 x86_clflush_size;
	u16 booted_cores;
	u16 phys_proc_id;
	u16 logical_proc_id;
	u16 cpu_core_id;
	u16 cpu_die_id;
	u16 logical_die_id;
	u16 cpu_index;
	bool smt_active;
	u32 microcode;
	u8 x86_cache_bits;
	unsigned initialized : 1;
};

extern struct cpuinfo_x86 boot_cpu_data;
DECLARE_PER_CPU(struct cpuinfo_x86, cpu_info);

/* A vendor driver. */
struct cpu_dev {
	const char *c_vendor;
	const char *c_ident[2];
	void (*c_early_init)(struct cpuinfo_x86 *c);
	void (*c_bsp_init)(struct cpuinfo_x86 *c);
	void (*c_init)(struct cpuinfo_x86 *c);
	void (*c_identify)(struct cpuinfo_x86 *c);
	void (*c_detect_tlb)(struct cpuinfo_x86 *c);
	int c_x86_vendor;
};

/* Registers a vendor driver; the link order of the registrations is the lookup order. */
#define cpu_dev_register(cpu_devX) \
	static const struct cpu_dev *const __cpu_dev_##cpu_devX __used __section(".x86_cpu_dev.init") = &cpu_devX

extern u16 tlb_lli_4k, tlb_lli_2m, tlb_lli_4m;
extern u16 tlb_lld_4k, tlb_lld_2m, tlb_lld_4m, tlb_lld_1g;
extern u32 elf_hwcap2;
extern unsigned long loops_per_jiffy;

void early_cpu_init(void);
void identify_boot_cpu(void);
void identify_cpu(struct cpuinfo_x86 *c);
void identify_secondary_cpu(struct cpuinfo_x86 *c);
void arch_cpu_finalize_init(void);
void print_cpu_info(struct cpuinfo_x86 *c);
void cpu_detect(struct cpuinfo_x86 *c);
void get_cpu_vendor(struct cpuinfo_x86 *c);
void get_cpu_cap(struct cpuinfo_x86 *c);
void get_cpu_address_sizes(struct cpuinfo_x86 *c);
void cpu_detect_cache_sizes(struct cpuinfo_x86 *c);
void default_init(struct cpuinfo_x86 *c);

/* What the microcode loader needs to know of the executing processor. */
struct cpu_signature {
	unsigned int sig;
	unsigned int pf;
	unsigned int rev;
};

struct ucode_cpu_info {
	struct cpu_signature cpu_sig;
	int valid;
	void *mc;
};

int rizaz_cpu_collect_info(struct ucode_cpu_info *uci);
u8 get_this_hybrid_cpu_type(void);
bool cpu_has_amd_erratum(struct cpuinfo_x86 *cpu, const int *erratum);
unsigned int amd_get_nodes_per_socket(void);
u32 amd_get_highest_perf(void);
void set_dr_addr_mask(unsigned long mask, int dr);
bool cpu_has_ibpb_brtype_microcode(void);
void amd_clear_divider(void);

/* The processor's defects, decided once on the boot processor. */
void cpu_set_bug_bits(struct cpuinfo_x86 *c);
u64 x86_read_arch_cap_msr(void);
void check_null_seg_clears_base(struct cpuinfo_x86 *c);

/* Topology and cache information. */
extern int smp_num_siblings;
extern unsigned int __max_die_per_package;
int detect_extended_topology_early(struct cpuinfo_x86 *c);
int detect_extended_topology(struct cpuinfo_x86 *c);
int detect_ht_early(struct cpuinfo_x86 *c);
void detect_ht(struct cpuinfo_x86 *c);
void detect_num_cpu_cores(struct cpuinfo_x86 *c);
u16 get_llc_id(unsigned int cpu);
void init_rizaz_cacheinfo(struct cpuinfo_x86 *c);
void init_amd_cacheinfo(struct cpuinfo_x86 *c);
void cacheinfo_amd_init_llc_id(struct cpuinfo_x86 *c, int cpu);

static inline void cpuid(u32 op, u32 *eax, u32 *ebx, u32 *ecx, u32 *edx)
{
	cpuid_count(op, 0, eax, ebx, ecx, edx);
}
static inline u32 cpuid_eax(u32 op)
{
	u32 a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return a;
}
static inline u32 cpuid_ebx(u32 op)
{
	u32 a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return b;
}
static inline u32 cpuid_ecx(u32 op)
{
	u32 a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return c;
}
static inline u32 cpuid_edx(u32 op)
{
	u32 a, b, c, d;
	cpuid(op, &a, &b, &c, &d);
	return d;
}

#endif
