/*
 * The ACPI table layer over fuzzed firmware memory: the input is physical
 * memory from 1 MiB up in a heap block of exactly its size, its first four
 * bytes the root pointer's offset in it. Finding the tables and walking
 * every MADT subtable must stay inside the block, and every subtable a
 * handler sees must lie inside its table and be at least two bytes long.
 */
#include <acpi/tables.h>

#include "fuzz_common.h"

namespace {

constexpr unsigned long base = 0x100000;
const uint8_t *mem;
size_t mem_size;
u64 rsdp_at;
unsigned long table_end_seen;

int check_subtable(union acpi_subtable_headers *h, const unsigned long end)
{
	unsigned long p = (unsigned long)h;

	FUZZ_CHECK(p >= (unsigned long)mem && end <= (unsigned long)mem + mem_size, "subtable outside memory");
	FUZZ_CHECK(h->common.length >= 2 && p + h->common.length <= end, "subtable outside its table");
	table_end_seen = end;
	return 0;
}

int check_table(struct acpi_table_header *t)
{
	unsigned long p = (unsigned long)t;

	FUZZ_CHECK(p >= (unsigned long)mem && p + t->length <= (unsigned long)mem + mem_size, "table outside memory");
	return 0;
}

} // namespace

void *__acpi_map_table(unsigned long phys, unsigned long size)
{
	if (phys < base || size > mem_size || phys - base > mem_size - size)
		return nullptr;
	return (void *)(mem + (phys - base));
}

void __acpi_unmap_table(void *map, unsigned long size) {}

u64 x86_default_get_root_pointer(void)
{
	return rsdp_at;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 4)
		return 0;
	u32 off;
	memcpy(&off, data, 4);
	std::unique_ptr<uint8_t[]> buf(new uint8_t[size - 4 ? size - 4 : 1]);
	std::copy(data + 4, data + size, buf.get());
	mem = buf.get();
	mem_size = size - 4;
	rsdp_at = base + off;

	acpi_tables_reset();
	acpi_gbl_do_not_use_xsdt = off & 1;
	if (acpi_locate_initial_tables())
		return 0;
	(void)acpi_table_parse(ACPI_SIG_MADT, check_table);
	(void)acpi_table_parse(ACPI_SIG_FADT, check_table);
	for (int type = 0; type < 17; type++)
		(void)acpi_table_parse_madt((enum acpi_madt_type)type, check_subtable, (unsigned int)type);
	return 0;
}
