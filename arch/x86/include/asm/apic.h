/*
 * The local APIC: the active driver through which every register access
 * goes, the interrupt-delivery mode chosen at start-up, and the registry
 * of processors by APIC ID.
 */
#ifndef _ASM_X86_APIC_H
#define _ASM_X86_APIC_H

#include <asm/apicdef.h>
#include <asm/mpspec.h>
#include <vatok/bitmap.h>
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/types.h>

enum apic_intr_mode_id {
	APIC_PIC = 0,
	APIC_VIRTUAL_WIRE = 1,
	APIC_VIRTUAL_WIRE_NO_CONFIG = 2,
	APIC_SYMMETRIC_IO = 3,
	APIC_SYMMETRIC_IO_NO_ROUTING = 4,
};

enum apic_delivery_modes {
	APIC_DELIVERY_MODE_FIXED = 0,
	APIC_DELIVERY_MODE_LOWESTPRIO = 1,
	APIC_DELIVERY_MODE_SMI = 2,
	APIC_DELIVERY_MODE_NMI = 4,
	APIC_DELIVERY_MODE_INIT = 5,
	APIC_DELIVERY_MODE_EXTINT = 7,
};

enum {
	X2APIC_OFF = 0,
	X2APIC_DISABLED = 1,
	X2APIC_ON = 2,
	X2APIC_ON_LOCKED = 3,
};

struct physid_mask {
	unsigned long mask[BITS_TO_LONGS(MAX_LOCAL_APIC)];
};
typedef struct physid_mask physid_mask_t;

/* One way of programming the local APIC; exactly one is active. */
struct apic {
	void (*eoi_write)(u32 reg, u32 v);
	void (*native_eoi_write)(u32 reg, u32 v);
	void (*write)(u32 reg, u32 v);
	u32 (*read)(u32 reg);
	void (*wait_icr_idle)(void);
	u32 (*safe_wait_icr_idle)(void);
	void (*send_IPI)(int cpu, int vector);
	void (*send_IPI_mask)(const struct cpumask *mask, int vector);
	void (*send_IPI_mask_allbutself)(const struct cpumask *mask, int vector);
	void (*send_IPI_allbutself)(int vector);
	void (*send_IPI_all)(int vector);
	void (*send_IPI_self)(int vector);
	u32 disable_esr;
	enum apic_delivery_modes delivery_mode;
	bool dest_mode_logical;
	u32 (*calc_dest_apicid)(unsigned int cpu);
	u64 (*icr_read)(void);
	void (*icr_write)(u32 low, u32 high);
	int (*probe)(void);
	int (*acpi_madt_oem_check)(char *oem_id, char *oem_table_id);
	int (*apic_id_valid)(u32 apicid);
	int (*apic_id_registered)(void);
	bool (*check_apicid_used)(physid_mask_t *map, int apicid);
	void (*init_apic_ldr)(void);
	void (*ioapic_phys_id_map)(physid_mask_t *phys_map, physid_mask_t *retmap);
	void (*setup_apic_routing)(void);
	int (*cpu_present_to_apicid)(int mps_cpu);
	void (*apicid_to_cpu_present)(int phys_apicid, physid_mask_t *retmap);
	int (*check_phys_apicid_present)(int phys_apicid);
	int (*phys_pkg_id)(int cpuid_apic, int index_msb);
	u32 (*get_apic_id)(unsigned long x);
	u32 (*set_apic_id)(unsigned int id);
	int (*wakeup_secondary_cpu)(int apicid, unsigned long start_eip);
	int (*wakeup_secondary_cpu_64)(int apicid, unsigned long start_eip);
	void (*inquire_remote_apic)(int apicid);
	const char *name;
};

extern struct apic *apic;
void acpi_wake_cpu_handler_update(int (*handler)(int apicid, unsigned long start_ip));
extern struct apic apic_flat, apic_physflat, apic_noop;
extern struct apic apic_x2apic_phys, apic_x2apic_cluster;

extern int disable_apic;
extern int apic_verbosity;
extern int apic_extnmi;
extern enum apic_intr_mode_id apic_intr_mode;
extern int x2apic_mode;
extern int x2apic_phys;
extern bool virt_ext_dest_id;
extern unsigned long mp_lapic_addr;
extern unsigned long apic_phys;
extern u32 boot_cpu_physical_apicid;
extern u8 boot_cpu_apic_version;

#define APIC_QUIET 0
#define APIC_VERBOSE 1
#define APIC_DEBUG 2

/* Messages printed only at "apic=verbose" or "apic=debug". */
#define apic_printk_verbose(fmt, ...)                                 \
	do {                                                          \
		if (apic_verbosity >= APIC_VERBOSE)                   \
			printk(KERN_INFO fmt, ##__VA_ARGS__);         \
	} while (0)

#define APIC_EXTNMI_BSP 0
#define APIC_EXTNMI_ALL 1
#define APIC_EXTNMI_NONE 2

static inline u32 apic_read(u32 reg)
{
	return apic->read(reg);
}

static inline void apic_write(u32 reg, u32 val)
{
	apic->write(reg, val);
}

static inline void apic_eoi(void)
{
	apic->eoi_write(APIC_EOI, APIC_EOI_ACK);
}

u32 native_apic_mem_read(u32 reg);
void native_apic_mem_write(u32 reg, u32 v);
void native_apic_wait_icr_idle(void);
u32 native_safe_apic_wait_icr_idle(void);
void native_apic_icr_write(u32 low, u32 id);
u64 native_apic_icr_read(void);
u32 native_apic_msr_read(u32 reg);
void native_apic_msr_write(u32 reg, u32 v);
void native_apic_msr_eoi_write(u32 reg, u32 v);
void native_x2apic_icr_write(u32 low, u32 id);
u64 native_x2apic_icr_read(void);

int lapic_get_maxlvt(void);
void register_lapic_address(unsigned long address);
void init_apic_mappings(void);
void apic_intr_mode_select(void);
void apic_intr_mode_init(void);
void init_bsp_APIC(void);
void setup_local_APIC(void);
void clear_local_APIC(void);
void apic_soft_disable(void);
void disable_local_APIC(void);
void lapic_shutdown(void);
void check_x2apic(void);
bool x2apic_enabled(void);
void x2apic_setup(void);
void enable_IR_x2apic(void);
void x2apic_set_max_apicid(u32 apicid);
void init_x2apic_ldr(void);
bool acpi_fadt_apic_physical(void);
void sync_Arb_IDs(void);
bool apic_is_enabled(void);

/* Driver choice. */
int default_acpi_madt_oem_check(char *oem_id, char *oem_table_id);
void default_setup_apic_routing(void);
int default_apic_id_valid(u32 apicid);
int default_cpu_present_to_apicid(int mps_cpu);
bool default_check_apicid_used(physid_mask_t *map, int apicid);
void default_ioapic_phys_id_map(physid_mask_t *phys_map, physid_mask_t *retmap);
int default_check_phys_apicid_present(int phys_apicid);
u32 apic_default_calc_apicid(unsigned int cpu);
u32 apic_flat_calc_apicid(unsigned int cpu);

static inline int apic_id_valid(u32 apicid)
{
	return apic->apic_id_valid(apicid);
}

/* Processor registry. */
extern physid_mask_t phys_cpu_present_map;
extern unsigned int num_processors;
extern unsigned int disabled_cpus;
extern unsigned int max_physical_apicid;
extern int nr_logical_cpuids;
extern int cpuid_to_apicid[];
extern unsigned int disabled_cpu_apicid;
DECLARE_PER_CPU(u16, x86_cpu_to_apicid);
DECLARE_PER_CPU(u16, x86_bios_cpu_apicid);
extern u16 *x86_cpu_to_apicid_early_ptr;
extern u16 *x86_bios_cpu_apicid_early_ptr;
DECLARE_PER_CPU(u32, x86_cpu_to_acpiid);
extern u32 *x86_cpu_to_acpiid_early_ptr;
void x86_cpu_acpiid_set(unsigned int cpu, u32 acpiid);
u32 x86_cpu_acpiid(unsigned int cpu);

int generic_processor_info(int apicid, int version);
u32 read_apic_id(void);
static inline u32 hard_smp_processor_id(void)
{
	return read_apic_id();
}
bool apic_id_is_primary_thread(unsigned int apicid);
bool arch_match_cpu_phys_id(int cpu, u64 phys_id);

/* Start-up arrays hold the IDs until the per-CPU areas exist. */
void x86_cpu_apicid_set(unsigned int cpu, u16 apicid, u16 bios_apicid);
u16 x86_cpu_apicid(unsigned int cpu);

/* Handlers of the APIC's own vectors. */
struct pt_regs;
extern "C" void sysvec_error_interrupt(struct pt_regs *regs);
extern "C" void sysvec_spurious_apic_interrupt(struct pt_regs *regs);
extern "C" void spurious_interrupt(struct pt_regs *regs, unsigned long vector);

#endif /* _ASM_X86_APIC_H */
