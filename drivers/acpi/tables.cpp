/*
 * The boot-time ACPI table layer: finds the root pointer (from the boot
 * loader, else by scanning the extended BIOS data area and the BIOS ROM),
 * walks the 64-bit or 32-bit root table, keeps a list of the tables whose
 * checksums are right, and hands tables and MADT subtables to the
 * architecture's parsers. Everything here runs once on the boot CPU during
 * architecture set-up; the tables are firmware input and every length is
 * checked before it is trusted.
 */
#include <acpi/tables.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

#define ACPI_MAX_TABLES 128
/* No table of the boot set is near this large; a bigger length is corrupt. */
#define ACPI_MAX_TABLE_LENGTH (16U << 20)

/* Where the real-mode BIOS keeps the EBDA segment, and the ROM area. */
#define ACPI_EBDA_PTR_LOCATION 0x40e
#define ACPI_EBDA_WINDOW_SIZE 1024
#define ACPI_HI_RSDP_WINDOW_BASE 0xe0000
#define ACPI_HI_RSDP_WINDOW_SIZE 0x20000
#define ACPI_RSDP_SCAN_STEP 16

struct acpi_table_desc {
	u64 address;
	u32 length;
	char signature[ACPI_NAME_SIZE];
};

bool acpi_gbl_do_not_use_xsdt;

static struct acpi_table_desc initial_tables[ACPI_MAX_TABLES];
static unsigned int nr_initial_tables;
static bool tables_located;

static u8 acpi_checksum(const void *buf, u32 len)
{
	const u8 *p = (const u8 *)buf;
	u8 sum = 0;

	for (u32 i = 0; i < len; i++)
		sum = (u8)(sum + p[i]);
	return sum;
}

/* room: how many bytes from rsdp on may be read. */
static bool rsdp_valid(const struct acpi_table_rsdp *rsdp, unsigned long room)
{
	if (room < ACPI_RSDP_CHECKSUM_LENGTH || memcmp(rsdp->signature, ACPI_SIG_RSDP, 8))
		return false;
	if (acpi_checksum(rsdp, ACPI_RSDP_CHECKSUM_LENGTH))
		return false;
	/* From revision 2 on the extended part has its own checksum. */
	if (rsdp->revision >= 2 && (room < sizeof(*rsdp) || acpi_checksum(rsdp, sizeof(*rsdp))))
		return false;
	return true;
}

/* A valid root pointer on a 16-byte boundary of [phys, phys + size); 0 when none. */
static u64 scan_for_rsdp(u64 phys, u32 size)
{
	u8 *area = (u8 *)__acpi_map_table(phys, size);
	u64 found = 0;

	if (!area)
		return 0;
	/* A revision-0 pointer is 20 bytes and may sit in the last slot of the window. */
	for (u32 off = 0; off + ACPI_RSDP_CHECKSUM_LENGTH <= size; off += ACPI_RSDP_SCAN_STEP) {
		struct acpi_table_rsdp *rsdp = (struct acpi_table_rsdp *)(area + off);

		if (rsdp_valid(rsdp, size - off)) {
			found = phys + off;
			break;
		}
	}
	__acpi_unmap_table(area, size);
	return found;
}

static u64 acpi_find_root_pointer(void)
{
	u64 rsdp = x86_default_get_root_pointer();
	u16 *ebda_ptr;
	u64 ebda = 0;

	if (rsdp)
		return rsdp;

	ebda_ptr = (u16 *)__acpi_map_table(ACPI_EBDA_PTR_LOCATION, sizeof(u16));
	if (ebda_ptr) {
		ebda = (u64)*ebda_ptr << 4;
		__acpi_unmap_table(ebda_ptr, sizeof(u16));
	}
	/* The EBDA lies in low memory, below the ROM area, or not at all. */
	if (ebda > 0x400 && ebda + ACPI_EBDA_WINDOW_SIZE <= ACPI_HI_RSDP_WINDOW_BASE) {
		rsdp = scan_for_rsdp(ebda, ACPI_EBDA_WINDOW_SIZE);
		if (rsdp)
			return rsdp;
	}
	return scan_for_rsdp(ACPI_HI_RSDP_WINDOW_BASE, ACPI_HI_RSDP_WINDOW_SIZE);
}

/*
 * Map a whole table after checking its header: a length that cannot hold
 * the header or is absurdly large, or a wrong checksum, is refused. On
 * success *length holds the mapped length.
 */
static struct acpi_table_header *map_checked_table(u64 phys, u32 *length)
{
	struct acpi_table_header *hdr;
	u32 len;

	if (!phys)
		return nullptr;
	hdr = (struct acpi_table_header *)__acpi_map_table(phys, sizeof(*hdr));
	if (!hdr)
		return nullptr;
	len = hdr->length;
	__acpi_unmap_table(hdr, sizeof(*hdr));
	if (len < sizeof(*hdr) || len > ACPI_MAX_TABLE_LENGTH) {
		pr_warn("table at 0x%016llx has a bad length %u, ignored\n", phys, len);
		return nullptr;
	}
	hdr = (struct acpi_table_header *)__acpi_map_table(phys, len);
	if (!hdr)
		return nullptr;
	if (acpi_checksum(hdr, len)) {
		pr_warn("%.4s table at 0x%016llx has a bad checksum, ignored\n", hdr->signature, phys);
		__acpi_unmap_table(hdr, len);
		return nullptr;
	}
	*length = len;
	return hdr;
}

static void print_table_header(u64 phys, const struct acpi_table_header *hdr)
{
	pr_info("%.4s 0x%016llX %06X (v%02u %.6s %.8s %08X)\n", hdr->signature, phys, hdr->length,
		hdr->revision, hdr->oem_id, hdr->oem_table_id, hdr->oem_revision);
}

static void add_initial_table(u64 phys)
{
	struct acpi_table_header *hdr;
	u32 len;

	if (nr_initial_tables >= ACPI_MAX_TABLES) {
		pr_warn("more than %d tables, 0x%016llx ignored\n", ACPI_MAX_TABLES, phys);
		return;
	}
	hdr = map_checked_table(phys, &len);
	if (!hdr)
		return;
	print_table_header(phys, hdr);
	struct acpi_table_desc *desc = &initial_tables[nr_initial_tables++];
	desc->address = phys;
	desc->length = len;
	memcpy(desc->signature, hdr->signature, ACPI_NAME_SIZE);
	__acpi_unmap_table(hdr, len);
}

int acpi_locate_initial_tables(void)
{
	struct acpi_table_rsdp *rsdp;
	struct acpi_table_header *root;
	u64 rsdp_phys, root_phys;
	u32 root_len, entry_size;

	if (tables_located)
		return 0;

	rsdp_phys = acpi_find_root_pointer();
	if (!rsdp_phys) {
		pr_info("no root pointer found\n");
		return -ENODEV;
	}
	rsdp = (struct acpi_table_rsdp *)__acpi_map_table(rsdp_phys, sizeof(*rsdp));
	if (!rsdp)
		return -ENODEV;
	/* A pointer handed over by the loader has not been checked yet. */
	if (!rsdp_valid(rsdp, sizeof(*rsdp))) {
		pr_warn("root pointer at 0x%016llx is not valid\n", rsdp_phys);
		__acpi_unmap_table(rsdp, sizeof(*rsdp));
		return -ENODEV;
	}
	pr_info("RSDP 0x%016llX %06X (v%02u %.6s)\n", rsdp_phys,
		rsdp->revision >= 2 ? rsdp->length : ACPI_RSDP_CHECKSUM_LENGTH, rsdp->revision, rsdp->oem_id);
	if (rsdp->revision >= 2 && rsdp->xsdt_physical_address && !acpi_gbl_do_not_use_xsdt) {
		root_phys = rsdp->xsdt_physical_address;
		entry_size = sizeof(u64);
	} else {
		root_phys = rsdp->rsdt_physical_address;
		entry_size = sizeof(u32);
	}
	__acpi_unmap_table(rsdp, sizeof(*rsdp));

	root = map_checked_table(root_phys, &root_len);
	if (!root)
		return -ENODEV;
	if (memcmp(root->signature, entry_size == sizeof(u64) ? ACPI_SIG_XSDT : ACPI_SIG_RSDT, ACPI_NAME_SIZE)) {
		pr_warn("root table at 0x%016llx has signature %.4s\n", root_phys, root->signature);
		__acpi_unmap_table(root, root_len);
		return -ENODEV;
	}
	print_table_header(root_phys, root);

	u32 count = (root_len - (u32)sizeof(*root)) / entry_size;
	const u8 *entries = (const u8 *)(root + 1);

	nr_initial_tables = 0;
	for (u32 i = 0; i < count; i++) {
		u64 phys;

		if (entry_size == sizeof(u64))
			memcpy(&phys, entries + i * entry_size, sizeof(u64));
		else {
			u32 p32;

			memcpy(&p32, entries + i * entry_size, sizeof(u32));
			phys = p32;
		}
		add_initial_table(phys);
	}
	__acpi_unmap_table(root, root_len);
	tables_located = true;
	return 0;
}

/* The tables stay where the firmware put them, in memory the memory map already reserves. */
void acpi_reserve_initial_tables(void)
{
}

void acpi_table_init_complete(void)
{
}

unsigned int acpi_initial_table_count(void)
{
	return nr_initial_tables;
}

int acpi_initial_table_info(unsigned int index, u64 *address, u32 *length, char signature[ACPI_NAME_SIZE])
{
	if (index >= nr_initial_tables)
		return -ENOENT;
	*address = initial_tables[index].address;
	*length = initial_tables[index].length;
	memcpy(signature, initial_tables[index].signature, ACPI_NAME_SIZE);
	return 0;
}

void acpi_tables_reset(void)
{
	nr_initial_tables = 0;
	tables_located = false;
}

static struct acpi_table_desc *find_table(const char *signature, u32 instance, u32 *seen)
{
	for (unsigned int i = 0; i < nr_initial_tables; i++) {
		if (memcmp(initial_tables[i].signature, signature, ACPI_NAME_SIZE))
			continue;
		if (++*seen == instance)
			return &initial_tables[i];
	}
	return nullptr;
}

/*
 * The table is mapped again and checked once more: firmware memory that
 * changed since it was located is not trusted. Boot-time mapping windows
 * are few: the caller unmaps the table (its length) when done with it.
 */
struct acpi_table_header *acpi_get_table_header(const char *signature, u32 instance)
{
	struct acpi_table_desc *desc;
	struct acpi_table_header *hdr;
	u32 seen = 0, len;

	if (!signature || !instance)
		return nullptr;
	desc = find_table(signature, instance, &seen);
	if (!desc)
		return nullptr;
	hdr = map_checked_table(desc->address, &len);
	if (hdr && len != desc->length) {
		__acpi_unmap_table(hdr, len);
		return nullptr;
	}
	return hdr;
}

int acpi_table_parse(const char *id, acpi_tbl_table_handler handler)
{
	struct acpi_table_header *table;

	if (!id || !handler)
		return -EINVAL;
	if (!tables_located)
		return -ENODEV;
	table = acpi_get_table_header(id, 1);
	if (!table)
		return -ENODEV;
	u32 len = table->length;

	(void)handler(table);
	__acpi_unmap_table(table, len);
	return 0;
}

/*
 * Walk the subtables of a table whose fixed part is table_size bytes. Each
 * subtable must fit in the table and be at least as long as its own header;
 * a zero length would loop forever and ends the walk as corrupt. Handlers
 * are called for matching types until max_entries (0: no limit) were
 * handled; a handler's error ends the walk and is returned.
 */
static int parse_subtables(const char *id, struct acpi_table_header *table, unsigned long table_size,
			   struct acpi_subtable_proc *proc, int proc_num, unsigned int max_entries)
{
	unsigned long start, end;
	unsigned int count = 0;

	for (int i = 0; i < proc_num; i++)
		proc[i].count = 0;
	if (table->length < table_size)
		return -EINVAL;

	start = (unsigned long)table + table_size;
	end = (unsigned long)table + table->length;
	while (start + sizeof(struct acpi_subtable_header) <= end) {
		struct acpi_subtable_header *sub = (struct acpi_subtable_header *)start;

		if (sub->length < sizeof(*sub) || start + sub->length > end) {
			pr_err("[%4.4s:0x%02x] Invalid zero length\n", id, sub->type);
			return -EINVAL;
		}
		for (int i = 0; i < proc_num; i++) {
			if (sub->type != proc[i].id)
				continue;
			if (!max_entries || count < max_entries) {
				if (proc[i].handler((union acpi_subtable_headers *)sub, end))
					return -EINVAL;
				proc[i].count++;
			}
			count++;
			break;
		}
		start += sub->length;
	}
	if (max_entries && count > max_entries)
		pr_warn("[%4.4s:0x%02x] found the maximum %u entries\n", id, proc[0].id, max_entries);
	return (int)min(count, max_entries ? max_entries : count);
}

int acpi_table_parse_entries_array(const char *id, unsigned long table_size, struct acpi_subtable_proc *proc,
				   int proc_num, unsigned int max_entries)
{
	struct acpi_table_header *table;
	int ret;

	if (!id || !proc || proc_num <= 0)
		return -EINVAL;
	if (!tables_located)
		return -ENODEV;
	table = acpi_get_table_header(id, 1);
	if (!table) {
		pr_debug("%4.4s not present\n", id);
		return -ENODEV;
	}
	u32 len = table->length;

	ret = parse_subtables(id, table, table_size, proc, proc_num, max_entries);
	__acpi_unmap_table(table, len);
	return ret;
}

int acpi_table_parse_madt(enum acpi_madt_type id, acpi_tbl_entry_handler handler, unsigned int max_entries)
{
	struct acpi_subtable_proc proc = { .id = id, .handler = handler, .count = 0 };

	if (!handler)
		return -EINVAL;
	return acpi_table_parse_entries_array(ACPI_SIG_MADT, sizeof(struct acpi_table_madt), &proc, 1, max_entries);
}

static const char *madt_polarity(u16 flags)
{
	static const char *const names[] = { "dfl", "high", "res", "low" };

	return names[flags & ACPI_MADT_POLARITY_MASK];
}

static const char *madt_trigger(u16 flags)
{
	static const char *const names[] = { "dfl", "edge", "res", "level" };

	return names[(flags & ACPI_MADT_TRIGGER_MASK) >> 2];
}

/* One boot-log line per subtable the parsers accepted; the caller checked its length. */
void acpi_table_print_madt_entry(struct acpi_subtable_header *header)
{
	switch (header->type) {
	case ACPI_MADT_TYPE_LOCAL_APIC: {
		auto *p = (struct acpi_madt_local_apic *)header;

		pr_debug("LAPIC (acpi_id[0x%02x] lapic_id[0x%02x] %s)\n", p->processor_id, p->id,
			 (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_X2APIC: {
		auto *p = (struct acpi_madt_local_x2apic *)header;

		pr_debug("X2APIC (apic_id[0x%02x] uid[0x%02x] %s)\n", p->local_apic_id, p->uid,
			 (p->lapic_flags & ACPI_MADT_ENABLED) ? "enabled" : "disabled");
		break;
	}
	case ACPI_MADT_TYPE_IO_APIC: {
		auto *p = (struct acpi_madt_io_apic *)header;

		pr_debug("IOAPIC (id[0x%02x] address[0x%08x] gsi_base[%d])\n", p->id, p->address, p->global_irq_base);
		break;
	}
	case ACPI_MADT_TYPE_INTERRUPT_OVERRIDE: {
		auto *p = (struct acpi_madt_interrupt_override *)header;

		pr_info("INT_SRC_OVR (bus %d bus_irq %d global_irq %d %s %s)\n", p->bus, p->source_irq, p->global_irq,
			madt_polarity(p->inti_flags), madt_trigger(p->inti_flags));
		if (p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK))
			pr_info("INT_SRC_OVR unexpected reserved flags: 0x%x\n",
				p->inti_flags & ~(ACPI_MADT_POLARITY_MASK | ACPI_MADT_TRIGGER_MASK));
		break;
	}
	case ACPI_MADT_TYPE_NMI_SOURCE: {
		auto *p = (struct acpi_madt_nmi_source *)header;

		pr_info("NMI_SRC (%s %s global_irq %d)\n", madt_polarity(p->inti_flags), madt_trigger(p->inti_flags),
			p->global_irq);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_NMI: {
		auto *p = (struct acpi_madt_local_apic_nmi *)header;

		pr_debug("LAPIC_NMI (acpi_id[0x%02x] %s %s lint[0x%x])\n", p->processor_id,
			 madt_polarity(p->inti_flags), madt_trigger(p->inti_flags), p->lint);
		break;
	}
	case ACPI_MADT_TYPE_LOCAL_APIC_OVERRIDE: {
		auto *p = (struct acpi_madt_local_apic_override *)header;

		pr_info("LAPIC_ADDR_OVR (address[0x%016llx])\n", p->address);
		break;
	}
	default:
		pr_debug("Found unsupported MADT entry (type = 0x%x)\n", header->type);
		break;
	}
}
