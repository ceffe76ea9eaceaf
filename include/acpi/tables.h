/*
 * The firmware's ACPI tables as this kernel reads them at boot: the root
 * pointer, the common table header, the root tables and the interrupt-
 * controller table (MADT) with its subtables. Layouts are the firmware's
 * (little-endian, packed); each record has a size check.
 */
#ifndef _ACPI_TABLES_H
#define _ACPI_TABLES_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#define ACPI_NAME_SIZE 4
#define ACPI_OEM_ID_SIZE 6
#define ACPI_OEM_TABLE_ID_SIZE 8

#define ACPI_SIG_RSDP "RSD PTR "
#define ACPI_SIG_RSDT "RSDT"
#define ACPI_SIG_XSDT "XSDT"
#define ACPI_SIG_MADT "APIC"
#define ACPI_SIG_FADT "FACP"
#define ACPI_SIG_HPET "HPET"
#define ACPI_SIG_BOOT "BOOT"

/* The root pointer: 20 bytes in revision 0, 36 from revision 2 on. */
struct acpi_table_rsdp {
	char signature[8];
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	u8 revision;
	u32 rsdt_physical_address;
	u32 length;
	u64 xsdt_physical_address;
	u8 extended_checksum;
	u8 reserved[3];
} __packed;
static_assert(sizeof(struct acpi_table_rsdp) == 36);
#define ACPI_RSDP_CHECKSUM_LENGTH 20

struct acpi_table_header {
	char signature[ACPI_NAME_SIZE];
	u32 length;
	u8 revision;
	u8 checksum;
	char oem_id[ACPI_OEM_ID_SIZE];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE];
	u32 oem_revision;
	char asl_compiler_id[ACPI_NAME_SIZE];
	u32 asl_compiler_revision;
} __packed;
static_assert(sizeof(struct acpi_table_header) == 36);

/* Every subtable of the MADT starts with its type and length. */
struct acpi_subtable_header {
	u8 type;
	u8 length;
} __packed;

struct acpi_table_madt {
	struct acpi_table_header header;
	u32 address; /* local APIC physical base */
	u32 flags;
} __packed;
static_assert(sizeof(struct acpi_table_madt) == 44);
#define ACPI_MADT_PCAT_COMPAT 1 /* dual 8259s present */

enum acpi_madt_type {
	ACPI_MADT_TYPE_LOCAL_APIC = 0,
	ACPI_MADT_TYPE_IO_APIC = 1,
	ACPI_MADT_TYPE_INTERRUPT_OVERRIDE = 2,
	ACPI_MADT_TYPE_NMI_SOURCE = 3,
	ACPI_MADT_TYPE_LOCAL_APIC_NMI = 4,
	ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE = 5,
	ACPI_MADT_TYPE_LOCAL_SAPIC = 7,
	ACPI_MADT_TYPE_LOCAL_X2APIC = 9,
	ACPI_MADT_TYPE_LOCAL_X2APIC_NMI = 10,
	ACPI_MADT_TYPE_MULTIPROC_WAKEUP = 16,
	ACPI_MADT_TYPE_RESERVED = 0x80,
};

#define ACPI_MADT_ENABLED 1
#define ACPI_MADT_ONLINE_CAPABLE 2
#define ACPI_MADT_POLARITY_MASK 3
#define ACPI_MADT_TRIGGER_MASK (3 << 2)
#define ACPI_MADT_POLARITY_CONFORMS 0
#define ACPI_MADT_POLARITY_ACTIVE_HIGH 1
#define ACPI_MADT_POLARITY_ACTIVE_LOW 3
#define ACPI_MADT_TRIGGER_CONFORMS 0
#define ACPI_MADT_TRIGGER_EDGE 1
#define ACPI_MADT_TRIGGER_LEVEL 3

struct acpi_madt_local_apic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u32 lapic_flags;
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic) == 8);

struct acpi_madt_io_apic {
	struct acpi_subtable_header header;
	u8 id;
	u8 reserved;
	u32 address;
	u32 global_irq_base;
} __packed;
static_assert(sizeof(struct acpi_madt_io_apic) == 12);

struct acpi_madt_interrupt_override {
	struct acpi_subtable_header header;
	u8 bus;
	u8 source_irq;
	u32 global_irq;
	u16 inti_flags;
} __packed;
static_assert(sizeof(struct acpi_madt_interrupt_override) == 10);

struct acpi_madt_nmi_source {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 global_irq;
} __packed;
static_assert(sizeof(struct acpi_madt_nmi_source) == 8);

struct acpi_madt_local_apic_nmi {
	struct acpi_subtable_header header;
	u8 processor_id;
	u16 inti_flags;
	u8 lint;
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic_nmi) == 6);

struct acpi_madt_local_apic_override {
	struct acpi_subtable_header header;
	u16 reserved;
	u64 address;
} __packed;
static_assert(sizeof(struct acpi_madt_local_apic_override) == 12);

struct acpi_madt_local_sapic {
	struct acpi_subtable_header header;
	u8 processor_id;
	u8 id;
	u8 eid;
	u8 reserved[3];
	u32 lapic_flags;
	u32 uid;
	char uid_string[1];
} __packed;
static_assert(sizeof(struct acpi_madt_local_sapic) == 17);

struct acpi_madt_local_x2apic {
	struct acpi_subtable_header header;
	u16 reserved;
	u32 local_apic_id;
	u32 lapic_flags;
	u32 uid;
} __packed;
static_assert(sizeof(struct acpi_madt_local_x2apic) == 16);

struct acpi_madt_local_x2apic_nmi {
	struct acpi_subtable_header header;
	u16 inti_flags;
	u32 uid;
	u8 lint;
	u8 reserved[3];
} __packed;
static_assert(sizeof(struct acpi_madt_local_x2apic_nmi) == 12);

struct acpi_madt_multiproc_wakeup {
	struct acpi_subtable_header header;
	u16 mailbox_version;
	u32 reserved;
	u64 base_address;
} __packed;
static_assert(sizeof(struct acpi_madt_multiproc_wakeup) == 16);

/* The parts of the fixed ACPI description table (FADT) start-up reads. */
struct acpi_table_fadt_head {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
} __packed;
static_assert(sizeof(struct acpi_table_fadt_head) == 80);
#define ACPI_FADT_BOOT_FLAGS_OFFSET 109
#define ACPI_FADT_FLAGS_OFFSET 112
#define ACPI_FADT_MINOR_REVISION_OFFSET 131

typedef int (*acpi_tbl_table_handler)(struct acpi_table_header *table);

union acpi_subtable_headers {
	struct acpi_subtable_header common;
};

typedef int (*acpi_tbl_entry_handler)(union acpi_subtable_headers *header, const unsigned long end);

struct acpi_subtable_proc {
	int id;
	acpi_tbl_entry_handler handler;
	int count;
};

/* Set by "acpi=rsdt": walk the 32-bit root table even when a 64-bit one exists. */
extern bool acpi_gbl_do_not_use_xsdt;

/* Find the root pointer and check every table the root table lists; 0 or -ENODEV. */
int acpi_locate_initial_tables(void);
void acpi_reserve_initial_tables(void);
void acpi_table_init_complete(void);
/* The instance-th (1-based) checked table with this signature, mapped, or null. */
struct acpi_table_header *acpi_get_table_header(const char *signature, u32 instance);
int acpi_table_parse(const char *id, acpi_tbl_table_handler handler);
int acpi_table_parse_entries_array(const char *id, unsigned long table_size, struct acpi_subtable_proc *proc,
				   int proc_num, unsigned int max_entries);
int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries);
void acpi_table_print_madt_entry(struct acpi_subtable_header *header);
/* The number of checked tables found (for tests and the boot log). */
unsigned int acpi_initial_table_count(void);
/* The index-th located table: where it is, how long, its signature; -ENOENT past the end. */
int acpi_initial_table_info(unsigned int index, u64 *address, u32 *length, char signature[ACPI_NAME_SIZE]);
/* Forget the located tables, so that a test can locate again. */
void acpi_tables_reset(void);

/* ACPI start-up stages run by the start routine. */
void acpi_early_init(void);
void acpi_subsystem_init(void);

/* Architecture primitives the table code maps memory and finds the root pointer with. */
void *__acpi_map_table(unsigned long phys, unsigned long size);
void __acpi_unmap_table(void *map, unsigned long size);
u64 x86_default_get_root_pointer(void);

#endif /* _ACPI_TABLES_H */
