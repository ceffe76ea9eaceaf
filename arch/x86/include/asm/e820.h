/*
 * The firmware memory map: physical ranges with a type each, in three
 * tables (the current map, the map for a following kernel, the map as the
 * firmware gave it), and the operations start-up code uses to build, edit
 * and hand it on.
 */
#ifndef _ASM_X86_E820_H
#define _ASM_X86_E820_H

#include <asm/bootparam.h>
#include <vatok/compiler.h>
#include <vatok/types.h>

/* Room for the zero page's records, EFI's map and a few hundred quirks. */
#define E820_MAX_ENTRIES 3200

/* The numeric value also decides precedence when ranges overlap: larger wins. */
enum e820_type : u32 {
	E820_TYPE_RAM = 1,
	E820_TYPE_RESERVED = 2,
	E820_TYPE_ACPI = 3,
	E820_TYPE_NVS = 4,
	E820_TYPE_UNUSABLE = 5,
	E820_TYPE_PMEM = 7,
	E820_TYPE_PRAM = 12,
	E820_TYPE_SOFT_RESERVED = 0xefffffff,
	/* RAM the kernel set aside itself; counts as RAM except where said otherwise. */
	E820_TYPE_RESERVED_KERN = 128,
};

/* Same layout as the boot protocol's record: 20 bytes, no padding. */
struct e820_entry {
	u64 addr;
	u64 size;
	enum e820_type type;
} __packed;
static_assert(sizeof(struct e820_entry) == 20, "e820 entry layout");

struct e820_table {
	u32 nr_entries;
	struct e820_entry entries[E820_MAX_ENTRIES];
} __packed;
static_assert(sizeof(struct e820_table) == 4 + 20 * E820_MAX_ENTRIES, "e820 table layout");

extern struct e820_table *e820_table;
extern struct e820_table *e820_table_kexec;
extern struct e820_table *e820_table_firmware;

extern unsigned long pci_mem_start;
extern u64 max_mem_size;

/* Frames the page tables can reach: 2^46 bytes. */
#define MAX_ARCH_PFN (1ULL << (46 - 12))

/* Queries; the first two are also usable after start-up. */
bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_any(u64 start, u64 end, enum e820_type type);
bool e820__mapped_all(u64 start, u64 end, enum e820_type type);
int e820__get_entry_type(u64 start, u64 end);

/* Editing: append, retype, remove; the table is sanitised afterwards. */
void __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type);
void e820__range_add(u64 start, u64 size, enum e820_type type);
u64 __e820__range_update(struct e820_table *table, u64 start, u64 size, enum e820_type old_type,
			 enum e820_type new_type);
u64 e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_update_kexec(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type);
u64 e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type);

int e820__update_table(struct e820_table *table);
void e820__update_table_print(void);
void e820__update_table_kexec(void);
void e820__print_table(const char *who);
void e820_print_type(enum e820_type type);
const char *e820_type_to_string(const struct e820_entry *entry);

unsigned long e820__end_of_ram_pfn(void);
unsigned long e820__end_of_low_ram_pfn(void);

int __append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries);
int append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries);

u64 e820__memblock_alloc_reserved(u64 size, u64 align);

/* Start-up: building the map and handing it on, in the order setup_arch calls them. */
char *e820__memory_setup_default(void);
void e820__memory_setup(void);
void e820__memory_setup_extended(u64 phys_addr, u32 data_len);
void e820__reserve_setup_data(void);
int parse_memopt(char *p);
int parse_memmap_opt(char *str);
void e820__finish_early_params(void);
void e820__memblock_setup(void);
void e820__reserve_resources(void);
void e820__reserve_resources_late(void);
void e820__register_nosave_regions(unsigned long limit_pfn);
void e820__setup_pci_gap(void);

#endif /* _ASM_X86_E820_H */
