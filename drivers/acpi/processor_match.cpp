/*
 * Matching interrupt-controller entries (from a processor's _MAT or the
 * MADT) against an ACPI processor ID, and the _PDC capability word. The
 * entries are firmware input: one is matched only when its length covers
 * every field its type's match reads and it lies wholly in its buffer.
 */
#include <acpi/processor.h>
#include <acpi/tables.h>
#include <vatok/string.h>

/* The bytes each entry type must have for the fields matched here. */
static u32 madt_entry_min_length(u8 type)
{
	switch (type) {
	case ACPI_MADT_TYPE_LOCAL_APIC:
		return 8;
	case ACPI_MADT_TYPE_IO_APIC:
		return 12;
	case ACPI_MADT_TYPE_LOCAL_SAPIC:
		return 12; /* the _UID that follows is present from 16 bytes on */
	case ACPI_MADT_TYPE_LOCAL_X2APIC:
		return 16;
	case 11: /* GIC CPU interface: arm_mpidr ends at byte 76 */
		return 76;
	default:
		return 0xFFFF;
	}
}

static u32 rd32(const u8 *p)
{
	u32 v;

	memcpy(&v, p, 4);
	return v;
}

/*
 * Match one interrupt-controller entry of room bytes (what is left of its
 * buffer or table) against acpi_id; device says the processor is declared
 * as a Device (matched by _UID). Writes the physical ID on a match.
 */
bool acpi_match_madt_entry(const u8 *entry, unsigned long room, bool device, u32 acpi_id, phys_cpuid_t *phys)
{
	if (room < 2)
		return false;
	u8 type = entry[0], len = entry[1];

	if (len > room || len < madt_entry_min_length(type))
		return false;
	switch (type) {
	case ACPI_MADT_TYPE_LOCAL_APIC:
		if ((rd32(entry + 4) & ACPI_MADT_ENABLED) && entry[2] == acpi_id) {
			*phys = entry[3];
			return true;
		}
		return false;
	case ACPI_MADT_TYPE_LOCAL_X2APIC:
		if (device && (rd32(entry + 8) & ACPI_MADT_ENABLED) && rd32(entry + 12) == acpi_id) {
			*phys = rd32(entry + 4);
			return true;
		}
		return false;
	case ACPI_MADT_TYPE_LOCAL_SAPIC:
		if (!(rd32(entry + 8) & ACPI_MADT_ENABLED))
			return false;
		if (device ? (len >= 16 && rd32(entry + 12) == acpi_id) : entry[2] == acpi_id) {
			*phys = (u32)entry[3] << 8 | entry[4];
			return true;
		}
		return false;
	case 11:
		if (device && (rd32(entry + 12) & ACPI_MADT_ENABLED) && rd32(entry + 8) == acpi_id) {
			u64 mpidr;

			memcpy(&mpidr, entry + 68, 8);
			*phys = (u32)mpidr;
			return true;
		}
		return false;
	}
	return false;
}

/* Walk the MADT's entries from byte 44; a zero length ends the walk. */
phys_cpuid_t acpi_madt_lookup(const struct acpi_table_header *table, bool device, u32 acpi_id)
{
	phys_cpuid_t phys = PHYS_CPUID_INVALID;

	if (!table || table->length < sizeof(struct acpi_table_madt))
		return phys;
	const u8 *base = (const u8 *)table;

	for (u32 at = sizeof(struct acpi_table_madt); at + 2 <= table->length;) {
		const u8 *e = base + at;

		if (acpi_match_madt_entry(e, table->length - at, device, acpi_id, &phys))
			return phys;
		if (e[1] < 2)
			break;
		at += e[1];
	}
	return PHYS_CPUID_INVALID;
}

u32 acpi_pdc_capabilities(bool est, bool tm_acc, bool mwait, bool nomwait)
{
	u32 caps = 0x39A;

	if (est)
		caps |= 0x821;
	if (tm_acc)
		caps |= 0x4;
	if (!mwait)
		caps &= ~0x200u;
	if (nomwait)
		caps &= ~0x300u;
	return caps;
}

