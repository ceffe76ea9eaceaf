/*
 * The firmware memory map. Three tables of typed physical ranges:
 *  - e820_table, the current map that start-up code edits and everything
 *    else reads;
 *  - e820_table_kexec, the map for a kernel started later, which also
 *    marks what this kernel leaves for it;
 *  - e820_table_firmware, the map as the firmware and loader gave it.
 * This file owns the table format and its operations (add, retype, remove,
 * the sanitiser, printing, queries) and the start-up steps that build the
 * map from the zero page, the loader's set-up data and the "mem" and
 * "memmap" options, load the boot memory allocator from it and put its
 * ranges in the resource tree.
 *
 * Everything except the three queries runs once, on the boot processor,
 * before any other processor or thread exists; there is no locking.
 */
#include <asm/e820.h>
#include <asm/early_ioremap.h>
#include <asm/page_types.h>
#include <asm/setup.h>
#include <asm/x86_init.h>
#include <vatok/bug.h>
#include <vatok/cmdline.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/ioport.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/limits.h>
#include <vatok/memblock.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/sort.h>
#include <vatok/string.h>

static struct e820_table e820_table_init __initdata;
static struct e820_table e820_table_kexec_init __initdata;
static struct e820_table e820_table_firmware_init __initdata;

struct e820_table *e820_table = &e820_table_init;
struct e820_table *e820_table_kexec = &e820_table_kexec_init;
struct e820_table *e820_table_firmware = &e820_table_firmware_init;

/* Start of the address window for PCI devices; set by e820__setup_pci_gap(). */
unsigned long pci_mem_start = 0xaeedbabe;

/* Limit for memory hot-plug; lowered by "mem=". */
u64 max_mem_size = U64_MAX;

/* 1 once "mem=" or "memmap=" changed the map. */
static int userdef __initdata;

/* The end of conventional memory and the start of memory above 1 MiB. */
#define LOWMEMSIZE 0x9f000ULL
#define HIGH_MEMORY 0x100000ULL

/*
 * Queries. These three stay usable after start-up: the tables are only
 * read by then, so no lock is needed.
 */
static bool _e820__mapped_any(const struct e820_table *table, u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < table->nr_entries; i++) {
		const struct e820_entry *entry = &table->entries[i];

		if (type && entry->type != type)
			continue;
		if (entry->addr >= end || entry->addr + entry->size <= start)
			continue;
		return true;
	}
	return false;
}

bool e820__mapped_raw_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table_firmware, start, end, type);
}

bool e820__mapped_any(u64 start, u64 end, enum e820_type type)
{
	return _e820__mapped_any(e820_table, start, end, type);
}

/*
 * The entry that completes the coverage of [start, end) by entries of the
 * given type (0: any), or null. The table must be sorted.
 */
static const struct e820_entry *__e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		if (type && entry->type != type)
			continue;
		if (entry->addr >= end || entry->addr + entry->size <= start)
			continue;
		/* Coverage moves on only from an entry that reaches back to it. */
		if (entry->addr <= start)
			start = entry->addr + entry->size;
		if (start >= end)
			return entry;
	}
	return nullptr;
}

bool e820__mapped_all(u64 start, u64 end, enum e820_type type)
{
	return __e820__mapped_all(start, end, type);
}

int e820__get_entry_type(u64 start, u64 end)
{
	const struct e820_entry *entry = __e820__mapped_all(start, end, (enum e820_type)0);

	return entry ? (int)entry->type : -EINVAL;
}

/* Editing. */

void __init __e820__range_add(struct e820_table *table, u64 start, u64 size, enum e820_type type)
{
	u32 x = table->nr_entries;

	if (x >= ARRAY_SIZE(table->entries)) {
		pr_err("too many entries; ignoring [mem %#010llx-%#010llx]\n", start, start + size - 1);
		return;
	}
	table->entries[x].addr = start;
	table->entries[x].size = size;
	table->entries[x].type = type;
	table->nr_entries++;
}

void __init e820__range_add(u64 start, u64 size, enum e820_type type)
{
	__e820__range_add(e820_table, start, size, type);
}

void __init e820_print_type(enum e820_type type)
{
	switch (type) {
	case E820_TYPE_RAM:
	case E820_TYPE_RESERVED_KERN:
		pr_cont("usable");
		break;
	case E820_TYPE_RESERVED:
		pr_cont("reserved");
		break;
	case E820_TYPE_SOFT_RESERVED:
		pr_cont("soft reserved");
		break;
	case E820_TYPE_ACPI:
		pr_cont("ACPI data");
		break;
	case E820_TYPE_NVS:
		pr_cont("ACPI NVS");
		break;
	case E820_TYPE_UNUSABLE:
		pr_cont("unusable");
		break;
	case E820_TYPE_PMEM:
	case E820_TYPE_PRAM:
		pr_cont("persistent (type %u)", type);
		break;
	default:
		pr_cont("type %u", type);
		break;
	}
}

void __init e820__print_table(const char *who)
{
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		pr_info("%s: [mem %#018Lx-%#018Lx] ", who, entry->addr, entry->addr + entry->size - 1);
		e820_print_type(entry->type);
		pr_cont("\n");
	}
}

/*
 * The sanitiser turns an unordered, overlapping list into sorted, disjoint
 * ranges: every entry contributes a start and an end point; walking the
 * sorted points while keeping the set of entries that cover the current
 * address, the numerically largest type of that set wins. Its storage is
 * static because it runs before any allocator exists.
 */
struct change_member {
	struct e820_entry *entry;
	u64 addr;
};

static struct change_member change_point_list[2 * E820_MAX_ENTRIES] __initdata;
static struct change_member *change_point[2 * E820_MAX_ENTRIES] __initdata;
static struct e820_entry *overlap_list[E820_MAX_ENTRIES] __initdata;
static struct e820_entry new_entries[E820_MAX_ENTRIES] __initdata;

/* Lower address first; at one address a start point before an end point. */
static int __init cpcompare(const void *a, const void *b)
{
	const struct change_member *ap = *(const struct change_member *const *)a;
	const struct change_member *bp = *(const struct change_member *const *)b;

	if (ap->addr != bp->addr)
		return ap->addr > bp->addr ? 1 : -1;
	return (ap->addr != ap->entry->addr) - (bp->addr != bp->entry->addr);
}

/* Ranges of these types are never merged with a neighbour of the same type. */
static bool e820_nomerge(enum e820_type type)
{
	return type == E820_TYPE_PRAM || type == E820_TYPE_SOFT_RESERVED;
}

int __init e820__update_table(struct e820_table *table)
{
	struct e820_entry *entries = table->entries;
	u32 max_nr_entries = ARRAY_SIZE(table->entries);
	enum e820_type current_type, last_type;
	unsigned long long last_addr;
	u32 new_nr_entries, overlap_entries;
	u32 i, chg_idx, chg_nr;

	if (table->nr_entries < 2)
		return -1;
	BUG_ON(table->nr_entries > max_nr_entries);

	/* Check first: an entry that wraps leaves the table as it was. */
	for (i = 0; i < table->nr_entries; i++)
		if (entries[i].addr + entries[i].size < entries[i].addr)
			return -1;

	for (i = 0; i < 2 * table->nr_entries; i++)
		change_point[i] = &change_point_list[i];

	chg_idx = 0;
	for (i = 0; i < table->nr_entries; i++) {
		if (entries[i].size != 0) {
			change_point[chg_idx]->addr = entries[i].addr;
			change_point[chg_idx++]->entry = &entries[i];
			change_point[chg_idx]->addr = entries[i].addr + entries[i].size;
			change_point[chg_idx++]->entry = &entries[i];
		}
	}
	chg_nr = chg_idx;

	sort(change_point, chg_nr, sizeof(*change_point), cpcompare, nullptr);

	overlap_entries = 0;
	new_nr_entries = 0;
	last_type = (enum e820_type)0;
	last_addr = 0;

	for (chg_idx = 0; chg_idx < chg_nr; chg_idx++) {
		struct change_member *cp = change_point[chg_idx];

		if (cp->addr == cp->entry->addr) {
			overlap_list[overlap_entries++] = cp->entry;
		} else {
			for (i = 0; i < overlap_entries; i++)
				if (overlap_list[i] == cp->entry)
					overlap_list[i] = overlap_list[overlap_entries - 1];
			overlap_entries--;
		}

		current_type = (enum e820_type)0;
		for (i = 0; i < overlap_entries; i++)
			if (overlap_list[i]->type > current_type)
				current_type = overlap_list[i]->type;

		if (current_type != last_type || e820_nomerge(current_type)) {
			if (last_type) {
				new_entries[new_nr_entries].size = cp->addr - last_addr;
				if (new_entries[new_nr_entries].size != 0)
					if (++new_nr_entries >= max_nr_entries)
						break;
			}
			if (current_type) {
				new_entries[new_nr_entries].addr = cp->addr;
				new_entries[new_nr_entries].type = current_type;
				last_addr = cp->addr;
			}
			last_type = current_type;
		}
	}

	memcpy(entries, new_entries, new_nr_entries * sizeof(*entries));
	table->nr_entries = new_nr_entries;
	return 0;
}

/* Clip size so that start + size stays within 64 bits. */
static u64 __init clip_size(u64 start, u64 size)
{
	return size > U64_MAX - start ? U64_MAX - start : size;
}

u64 __init __e820__range_update(struct e820_table *table, u64 start, u64 size, enum e820_type old_type,
				enum e820_type new_type)
{
	u64 end;
	u64 real_updated_size = 0;

	/* Callers must not ask for it: retyping to the same type would split entries for nothing. */
	BUG_ON(old_type == new_type);

	size = clip_size(start, size);
	end = start + size;
	printk(KERN_DEBUG "e820: update [mem %#010Lx-%#010Lx] ", start, end - 1);
	e820_print_type(old_type);
	pr_cont(" ==> ");
	e820_print_type(new_type);
	pr_cont("\n");

	/* Entries appended by this loop are visited too: nr_entries is re-read. */
	for (u32 i = 0; i < table->nr_entries; i++) {
		struct e820_entry *entry = &table->entries[i];
		u64 final_start, final_end;
		u64 entry_end;

		if (entry->type != old_type)
			continue;

		entry_end = entry->addr + entry->size;

		/* Completely covered by the new range. */
		if (entry->addr >= start && entry_end <= end) {
			entry->type = new_type;
			real_updated_size += entry->size;
			continue;
		}

		/* The new range is strictly inside the entry: three pieces. */
		if (entry->addr < start && entry_end > end) {
			__e820__range_add(table, start, size, new_type);
			__e820__range_add(table, end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_updated_size += size;
			continue;
		}

		/* Partially covered. */
		final_start = max(start, entry->addr);
		final_end = min(end, entry_end);
		if (final_start >= final_end)
			continue;

		__e820__range_add(table, final_start, final_end - final_start, new_type);
		real_updated_size += final_end - final_start;

		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_updated_size;
}

u64 __init e820__range_update(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(e820_table, start, size, old_type, new_type);
}

u64 __init e820__range_update_kexec(u64 start, u64 size, enum e820_type old_type, enum e820_type new_type)
{
	return __e820__range_update(e820_table_kexec, start, size, old_type, new_type);
}

u64 __init e820__range_remove(u64 start, u64 size, enum e820_type old_type, bool check_type)
{
	u64 end;
	u64 real_removed_size = 0;

	size = clip_size(start, size);
	end = start + size;
	printk(KERN_DEBUG "e820: remove [mem %#010Lx-%#010Lx] ", start, end - 1);
	if (check_type)
		e820_print_type(old_type);
	pr_cont("\n");

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		struct e820_entry *entry = &e820_table->entries[i];
		u64 final_start, final_end;
		u64 entry_end;

		if (check_type && entry->type != old_type)
			continue;

		entry_end = entry->addr + entry->size;

		/* Completely covered: cleared; the next sanitising drops it. */
		if (entry->addr >= start && entry_end <= end) {
			real_removed_size += entry->size;
			memset(entry, 0, sizeof(*entry));
			continue;
		}

		/* The range is strictly inside: keep the head, append the tail. */
		if (entry->addr < start && entry_end > end) {
			e820__range_add(end, entry_end - end, entry->type);
			entry->size = start - entry->addr;
			real_removed_size += size;
			continue;
		}

		final_start = max(start, entry->addr);
		final_end = min(end, entry_end);
		if (final_start >= final_end)
			continue;

		real_removed_size += final_end - final_start;
		entry->size -= final_end - final_start;
		if (entry->addr < final_start)
			continue;
		entry->addr = final_end;
	}
	return real_removed_size;
}

void __init e820__update_table_print(void)
{
	if (e820__update_table(e820_table))
		return;
	pr_info("modified physical RAM map:\n");
	e820__print_table("modified");
}

void __init e820__update_table_kexec(void)
{
	e820__update_table(e820_table_kexec);
}

/* The page frame just above the highest RAM below limit_pfn. */
static unsigned long __init e820_end_pfn(unsigned long limit_pfn, enum e820_type type)
{
	unsigned long last_pfn = 0;

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		unsigned long start_pfn, end_pfn;

		if (entry->type != type)
			continue;

		start_pfn = entry->addr >> PAGE_SHIFT;
		end_pfn = (entry->addr + entry->size) >> PAGE_SHIFT;

		if (start_pfn >= limit_pfn)
			continue;
		if (end_pfn > limit_pfn) {
			last_pfn = limit_pfn;
			break;
		}
		if (end_pfn > last_pfn)
			last_pfn = end_pfn;
	}

	if (last_pfn > MAX_ARCH_PFN)
		last_pfn = MAX_ARCH_PFN;

	pr_info("last_pfn = %#lx max_arch_pfn = %#lx\n", last_pfn, (unsigned long)MAX_ARCH_PFN);
	return last_pfn;
}

unsigned long __init e820__end_of_ram_pfn(void)
{
	return e820_end_pfn(MAX_ARCH_PFN, E820_TYPE_RAM);
}

unsigned long __init e820__end_of_low_ram_pfn(void)
{
	return e820_end_pfn(1UL << (32 - PAGE_SHIFT), E820_TYPE_RAM);
}

int __init __append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	for (u32 i = 0; i < nr_entries; i++) {
		u64 start = entries[i].addr;
		u64 size = entries[i].size;
		u64 end = start + size - 1;
		u32 type = entries[i].type;

		/* Ignore the entry on 64-bit overflow. */
		if (start > end && likely(size))
			return -1;
		e820__range_add(start, size, (enum e820_type)type);
	}
	return 0;
}

/*
 * Take the firmware's map. A map of fewer than two entries is refused:
 * with one entry the caller falls back to the legacy size fields, which
 * also describe the low memory hole.
 */
int __init append_e820_table(const struct boot_e820_entry *entries, u32 nr_entries)
{
	if (nr_entries < 2)
		return -1;
	return __append_e820_table(entries, nr_entries);
}

u64 __init e820__memblock_alloc_reserved(u64 size, u64 align)
{
	u64 addr = memblock_phys_alloc(size, align);

	if (addr) {
		e820__range_update_kexec(addr, size, E820_TYPE_RAM, E820_TYPE_RESERVED);
		pr_info("update e820_table_kexec for e820__memblock_alloc_reserved()\n");
		e820__update_table_kexec();
	}
	return addr;
}

/*
 * Building the map at start-up.
 */

char *__init e820__memory_setup_default(void)
{
	char *who = (char *)"BIOS-e820";
	/* The zero page has room for this many records, whatever the count byte says. */
	u32 nr = min_t(u32, boot_params.e820_entries, E820_MAX_ENTRIES_ZEROPAGE);

	/*
	 * No usable map: make one up from the legacy size reports, 640 KiB
	 * of low memory and the memory above 1 MiB.
	 */
	if (append_e820_table(boot_params.e820_table, nr) < 0) {
		u64 mem_size;

		if (boot_params.alt_mem_k < boot_params.screen_info.ext_mem_k) {
			mem_size = boot_params.screen_info.ext_mem_k;
			who = (char *)"BIOS-88";
		} else {
			mem_size = boot_params.alt_mem_k;
			who = (char *)"BIOS-e801";
		}

		e820_table->nr_entries = 0;
		e820__range_add(0, LOWMEMSIZE, E820_TYPE_RAM);
		e820__range_add(HIGH_MEMORY, mem_size << 10, E820_TYPE_RAM);
	}

	e820__update_table(e820_table);
	return who;
}

static void __init e820_copy_to_kexec_and_firmware(void)
{
	memcpy(e820_table_kexec, e820_table, sizeof(*e820_table_kexec));
	memcpy(e820_table_firmware, e820_table, sizeof(*e820_table_firmware));
}

/* The platform's memory set-up operation fills e820_table and names its source. */
void __init e820__memory_setup(void)
{
	const char *who = x86_init.resources.memory_setup();

	e820_copy_to_kexec_and_firmware();
	pr_info("BIOS-provided physical RAM map:\n");
	e820__print_table(who);
}

/* One set-up data record of extra map entries; data_len covers header and payload. */
void __init e820__memory_setup_extended(u64 phys_addr, u32 data_len)
{
	struct setup_data *sdata;
	const struct boot_e820_entry *extmap;
	u32 entries;

	sdata = (struct setup_data *)early_memremap(phys_addr, data_len);
	if (!sdata)
		return;
	entries = sdata->len / sizeof(*extmap);
	extmap = (const struct boot_e820_entry *)sdata->data;

	(void)__append_e820_table(extmap, entries);
	e820__update_table(e820_table);
	e820_copy_to_kexec_and_firmware();

	early_memunmap(sdata, data_len);
	pr_info("extended physical RAM map:\n");
	e820__print_table("extended");
}

/* Set-up data kinds that a following kernel gets afresh from its own loader. */
#define SETUP_DATA_NOT_FOR_KEXEC_1 4
#define SETUP_DATA_NOT_FOR_KEXEC_2 8
#define SETUP_DATA_NOT_FOR_KEXEC_3 9

static bool setup_data_kept_for_kexec(u32 type)
{
	return type != SETUP_DATA_NOT_FOR_KEXEC_1 && type != SETUP_DATA_NOT_FOR_KEXEC_2 &&
	       type != SETUP_DATA_NOT_FOR_KEXEC_3;
}

/*
 * Keep the loader's set-up data chain, and what its indirect records point
 * to, out of the allocators' hands.
 */
void __init e820__reserve_setup_data(void)
{
	struct setup_indirect *indirect;
	struct setup_data *data;
	u64 pa_data, pa_next;
	u32 len;

	pa_data = boot_params.hdr.setup_data;
	if (!pa_data)
		return;

	while (pa_data) {
		data = (struct setup_data *)early_memremap(pa_data, sizeof(*data));
		if (!data) {
			pr_warn("e820: failed to memremap setup_data entry\n");
			return;
		}

		len = sizeof(*data);
		pa_next = data->next;

		e820__range_update(pa_data, sizeof(*data) + (u64)data->len, E820_TYPE_RAM, E820_TYPE_RESERVED_KERN);
		if (setup_data_kept_for_kexec(data->type))
			e820__range_update_kexec(pa_data, sizeof(*data) + (u64)data->len, E820_TYPE_RAM,
						 E820_TYPE_RESERVED_KERN);

		if (data->type == SETUP_INDIRECT) {
			len += data->len;
			early_memunmap(data, sizeof(*data));
			data = (struct setup_data *)early_memremap(pa_data, len);
			if (!data) {
				pr_warn("e820: failed to memremap indirect setup_data\n");
				return;
			}

			indirect = (struct setup_indirect *)data->data;
			if (indirect->type != SETUP_INDIRECT) {
				e820__range_update(indirect->addr, indirect->len, E820_TYPE_RAM,
						   E820_TYPE_RESERVED_KERN);
				e820__range_update_kexec(indirect->addr, indirect->len, E820_TYPE_RAM,
							 E820_TYPE_RESERVED_KERN);
			}
		}

		pa_data = pa_next;
		early_memunmap(data, len);
	}

	e820__update_table(e820_table);
	e820__update_table(e820_table_kexec);

	pr_info("extended physical RAM map:\n");
	e820__print_table("reserve setup_data");
}

/* "mem=": drop all RAM at and above the given size. */
int __init parse_memopt(char *p)
{
	u64 mem_size;

	if (!p)
		return -EINVAL;

	if (!strcmp(p, "nopentium")) {
		pr_warn("mem=nopentium ignored! (only supported on x86_32)\n");
		return -EINVAL;
	}

	userdef = 1;
	mem_size = memparse(p, &p);
	/* Zero, or not a number at all. */
	if (mem_size == 0)
		return -EINVAL;

	e820__range_remove(mem_size, U64_MAX - mem_size, E820_TYPE_RAM, true);
	max_mem_size = mem_size;
	return 0;
}
early_param("mem", parse_memopt);

/* One comma-separated piece of "memmap=". */
static int __init parse_memmap_one(char *p)
{
	char *piece = p;
	char *oldp;
	u64 start_at, mem_size;

	if (!p)
		return -EINVAL;

	if (!strncmp(p, "exactmap", 8)) {
		e820_table->nr_entries = 0;
		userdef = 1;
		return 0;
	}

	oldp = p;
	mem_size = memparse(p, &p);
	if (p == oldp)
		return -EINVAL;

	userdef = 1;
	if (*p == '@') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RAM);
	} else if (*p == '#') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_ACPI);
	} else if (*p == '$') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_RESERVED);
	} else if (*p == '!') {
		start_at = memparse(p + 1, &p);
		e820__range_add(start_at, mem_size, E820_TYPE_PRAM);
	} else if (*p == '%') {
		enum e820_type from = (enum e820_type)0, to = (enum e820_type)0;

		start_at = memparse(p + 1, &p);
		if (*p == '-')
			from = (enum e820_type)(u32)simple_strtoull(p + 1, &p, 0);
		if (*p == '+')
			to = (enum e820_type)(u32)simple_strtoull(p + 1, &p, 0);
		if (*p != '\0')
			return -EINVAL;
		if (from && to && from == to) {
			/* Retyping to the type a range already has changes nothing: refuse it. */
			pr_warn("memmap=%s: old and new type are both %u, ignored\n", piece, from);
			return -EINVAL;
		}
		if (from && to)
			e820__range_update(start_at, mem_size, from, to);
		else if (to)
			e820__range_add(start_at, mem_size, to);
		else if (from)
			e820__range_remove(start_at, mem_size, from, true);
		else
			e820__range_remove(start_at, mem_size, (enum e820_type)0, false);
	} else {
		e820__range_remove(mem_size, U64_MAX - mem_size, E820_TYPE_RAM, true);
	}

	return *p == '\0' ? 0 : -EINVAL;
}

/* "memmap=": each comma-separated piece on its own; a bad piece never stops the others. */
int __init parse_memmap_opt(char *str)
{
	while (str) {
		char *k = strchr(str, ',');

		if (k)
			*k++ = 0;

		(void)parse_memmap_one(str);
		str = k;
	}
	return 0;
}
early_param("memmap", parse_memmap_opt);

void __init e820__finish_early_params(void)
{
	if (!userdef)
		return;

	if (e820__update_table(e820_table) < 0) {
		early_printk("Invalid user supplied memory map\n");
		panic("Invalid user supplied memory map");
	}

	pr_info("user-defined physical RAM map:\n");
	e820__print_table("user");
}

/* Hand RAM to the boot memory allocator; soft-reserved ranges go in as reserved. */
void __init e820__memblock_setup(void)
{
	memblock_allow_resize();

	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];

		if (entry->type == E820_TYPE_SOFT_RESERVED) {
			(void)memblock_reserve(entry->addr, entry->size);
			continue;
		}
		if (entry->type != E820_TYPE_RAM && entry->type != E820_TYPE_RESERVED_KERN)
			continue;
		(void)memblock_add(entry->addr, entry->size);
	}

	/* Only whole pages are any use to the allocators. */
	memblock_trim_memory(PAGE_SIZE);
	memblock_dump_all();
}

/*
 * Resources.
 */

const char *e820_type_to_string(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_RESERVED_KERN:
	case E820_TYPE_RAM:
		return "System RAM";
	case E820_TYPE_ACPI:
		return "ACPI Tables";
	case E820_TYPE_NVS:
		return "ACPI Non-volatile Storage";
	case E820_TYPE_UNUSABLE:
		return "Unusable memory";
	case E820_TYPE_PRAM:
		return "Persistent Memory (legacy)";
	case E820_TYPE_PMEM:
		return "Persistent Memory";
	case E820_TYPE_RESERVED:
		return "Reserved";
	case E820_TYPE_SOFT_RESERVED:
		return "Soft Reserved";
	default:
		return "Unknown E820 type";
	}
}

static unsigned long __init e820_type_to_iomem_type(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_RESERVED_KERN:
	case E820_TYPE_RAM:
		return IORESOURCE_SYSTEM_RAM;
	default:
		return IORESOURCE_MEM;
	}
}

static unsigned long __init e820_type_to_iores_desc(const struct e820_entry *entry)
{
	switch (entry->type) {
	case E820_TYPE_ACPI:
		return IORES_DESC_ACPI_TABLES;
	case E820_TYPE_NVS:
		return IORES_DESC_ACPI_NV_STORAGE;
	case E820_TYPE_PMEM:
		return IORES_DESC_PERSISTENT_MEMORY;
	case E820_TYPE_PRAM:
		return IORES_DESC_PERSISTENT_MEMORY_LEGACY;
	case E820_TYPE_RESERVED:
		return IORES_DESC_RESERVED;
	case E820_TYPE_SOFT_RESERVED:
		return IORES_DESC_SOFT_RESERVED;
	default:
		return IORES_DESC_NONE;
	}
}

/*
 * Whether a map range is claimed as busy at once. Reserved and persistent
 * ranges above 1 MiB wait for the late step, so that PCI devices may claim
 * addresses inside them first.
 */
static bool __init do_mark_busy(enum e820_type type, const struct resource *res)
{
	if (res->start < (1ULL << 20))
		return true;

	switch (type) {
	case E820_TYPE_RESERVED:
	case E820_TYPE_SOFT_RESERVED:
	case E820_TYPE_PRAM:
	case E820_TYPE_PMEM:
		return false;
	default:
		return true;
	}
}

static struct resource *e820_res __initdata;
/* How many records e820_res holds: the table may not grow past it later. */
static u32 e820_nr_res __initdata;

void __init e820__reserve_resources(void)
{
	struct resource *res;
	size_t size = sizeof(*res) * e820_table->nr_entries;

	res = (struct resource *)memblock_alloc(size, SMP_CACHE_BYTES);
	if (!res)
		panic("%s: Failed to allocate %zu bytes\n", "e820__reserve_resources", size);
	e820_res = res;
	e820_nr_res = e820_table->nr_entries;

	for (u32 i = 0; i < e820_table->nr_entries; i++, res++) {
		const struct e820_entry *entry = e820_table->entries + i;

		res->start = entry->addr;
		res->end = entry->addr + entry->size - 1;
		res->name = e820_type_to_string(entry);
		res->flags = e820_type_to_iomem_type(entry);
		res->desc = e820_type_to_iores_desc(entry);

		if (do_mark_busy(entry->type, res)) {
			res->flags |= IORESOURCE_BUSY;
			(void)insert_resource(&iomem_resource, res);
		}
	}
}

/* How far the slack after the end of a RAM range reaches. */
static unsigned long __init ram_alignment(resource_size_t pos)
{
	unsigned long mb = pos >> 20;

	if (!mb)
		return 64 * 1024;
	if (mb < 16)
		return 1024 * 1024;
	return 64 * 1024 * 1024;
}

void __init e820__reserve_resources_late(void)
{
	struct resource *res = e820_res;
	u32 nr = min(e820_table->nr_entries, e820_nr_res);

	for (u32 i = 0; i < nr; i++, res++)
		if (!res->parent && res->end)
			insert_resource_expand_to_fit(&iomem_resource, res);

	/* Keep devices out of the slack after the end of each RAM range. */
	for (u32 i = 0; i < e820_table->nr_entries; i++) {
		const struct e820_entry *entry = &e820_table->entries[i];
		u64 start, end;

		if (entry->type != E820_TYPE_RAM)
			continue;

		start = entry->addr + entry->size;
		end = round_up(start, ram_alignment(start)) - 1;
		if (start >= end)
			continue;

		printk(KERN_DEBUG "e820: reserve RAM buffer [mem %#010llx-%#010llx]\n", start, end);
		reserve_region_with_split(&iomem_resource, start, end, "RAM buffer");
	}
}

/* No hibernation image exists here from which regions could be kept out. */
void __init e820__register_nosave_regions(unsigned long limit_pfn)
{
}

/*
 * The largest gap below 4 GiB that begins at the end of an entry and is at
 * least *gapsize long; ties go to the lower gap.
 */
static int __init e820_search_gap(unsigned long *gapstart, unsigned long *gapsize)
{
	unsigned long long last = 0x100000000ULL;
	int i = e820_table->nr_entries;
	int found = 0;

	while (--i >= 0) {
		unsigned long long start = e820_table->entries[i].addr;
		unsigned long long end = start + e820_table->entries[i].size;

		if (last > end) {
			unsigned long gap = last - end;

			if (gap >= *gapsize) {
				*gapsize = gap;
				*gapstart = end;
				found = 1;
			}
		}
		if (start < last)
			last = start;
	}
	return found;
}

void __init e820__setup_pci_gap(void)
{
	unsigned long gapstart = 0, gapsize;
	int found;

	gapsize = 0x400000;
	found = e820_search_gap(&gapstart, &gapsize);

	if (!found) {
		gapstart = (max_pfn << PAGE_SHIFT) + 0x100000;
		pr_err("Cannot find an available gap in the 32-bit address range\n");
		pr_err("PCI devices with unassigned 32-bit BARs may not work!\n");
	}

	pci_mem_start = gapstart;
	pr_info("[mem %#010lx-%#010lx] available for PCI devices\n", gapstart, gapstart + gapsize - 1);
}
