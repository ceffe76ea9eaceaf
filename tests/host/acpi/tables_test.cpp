/*
 * The boot-time ACPI table layer over a fake physical memory: where the
 * root pointer is found, which root table is walked, which tables are
 * refused (bad checksum, bad length, wrong root signature), and the MADT
 * subtable walk with its limits and its refusal of corrupt subtables.
 */
#include <acpi/tables.h>
#include <vatok/errno.h>

#include <vatok/string.h>
#include <vector>

namespace {

/* 2 MiB of "physical memory"; tables go above 1 MiB. */
std::vector<uint8_t> phys(2 << 20);
u64 loader_rsdp;

uint8_t checksum_fix(const uint8_t *p, size_t len)
{
	uint8_t sum = 0;
	for (size_t i = 0; i < len; i++)
		sum = (uint8_t)(sum + p[i]);
	return (uint8_t)-sum;
}

struct fake_firmware {
	u64 next = 0x100000;

	fake_firmware()
	{
		std::fill(phys.begin(), phys.end(), 0);
		loader_rsdp = 0;
		acpi_tables_reset();
		acpi_gbl_do_not_use_xsdt = false;
	}
	~fake_firmware() { acpi_tables_reset(); }

	/* A table with a header and body, checksummed; returns its address. */
	u64 table(const char *sig, const std::vector<uint8_t> &body, int break_sum = 0)
	{
		u64 at = next;
		auto *h = (struct acpi_table_header *)&phys[at];
		memcpy(h->signature, sig, 4);
		h->length = (u32)(sizeof(*h) + body.size());
		h->revision = 1;
		memcpy(h->oem_id, "VATOK ", 6);
		memcpy(h->oem_table_id, "TESTTBL ", 8);
		if (!body.empty())
			memcpy(&phys[at + sizeof(*h)], body.data(), body.size());
		h->checksum = (uint8_t)(checksum_fix(&phys[at], h->length) + break_sum);
		next += (h->length + 15) & ~15UL;
		return at;
	}

	u64 root(bool xsdt, const std::vector<u64> &tables)
	{
		std::vector<uint8_t> body;
		for (u64 t : tables) {
			if (xsdt)
				body.insert(body.end(), (uint8_t *)&t, (uint8_t *)&t + 8);
			else {
				u32 t32 = (u32)t;
				body.insert(body.end(), (uint8_t *)&t32, (uint8_t *)&t32 + 4);
			}
		}
		return table(xsdt ? "XSDT" : "RSDT", body);
	}

	/* A revision-0 pointer is only its first 20 bytes. */
	void rsdp(u64 at, u64 rsdt, u64 xsdt)
	{
		struct acpi_table_rsdp rec = {};
		auto *r = &rec;
		memcpy(r->signature, "RSD PTR ", 8);
		memcpy(r->oem_id, "VATOK ", 6);
		r->revision = xsdt ? 2 : 0;
		r->rsdt_physical_address = (u32)rsdt;
		r->length = sizeof(*r);
		r->xsdt_physical_address = xsdt;
		r->checksum = checksum_fix((uint8_t *)r, ACPI_RSDP_CHECKSUM_LENGTH);
		if (xsdt)
			r->extended_checksum = checksum_fix((uint8_t *)r, sizeof(*r));
		memcpy(&phys[at], r, xsdt ? sizeof(*r) : ACPI_RSDP_CHECKSUM_LENGTH);
	}
};

/* A MADT body: the fixed part, then the given subtables. */
std::vector<uint8_t> madt_body(const std::vector<std::vector<uint8_t>> &subtables)
{
	std::vector<uint8_t> body(8, 0);
	body[0] = 0x00;
	body[1] = 0x00;
	body[2] = 0xe0;
	body[3] = 0xfe; /* local APIC at 0xfee00000 */
	for (auto &s : subtables)
		body.insert(body.end(), s.begin(), s.end());
	return body;
}

std::vector<uint8_t> lapic(uint8_t uid, uint8_t id) { return { 0, 8, uid, id, 1, 0, 0, 0 }; }
std::vector<uint8_t> ioapic(uint8_t id) { return { 1, 12, id, 0, 0, 0, 0xc0, 0xfe, 0, 0, 0, 0 }; }

int lapic_seen, ioapic_seen;
int count_lapic(union acpi_subtable_headers *h, const unsigned long end)
{
	lapic_seen++;
	return 0;
}
int count_ioapic(union acpi_subtable_headers *h, const unsigned long end)
{
	ioapic_seen++;
	return 0;
}
int fail_handler(union acpi_subtable_headers *h, const unsigned long end)
{
	return -EINVAL;
}
int table_handler_calls;
int table_handler(struct acpi_table_header *t)
{
	table_handler_calls++;
	return 0;
}

} // namespace

/* The architecture's primitives, over the fake memory. */
void *__acpi_map_table(unsigned long p, unsigned long size)
{
	if (!p || !size || p + size > phys.size() || p + size < p)
		return nullptr;
	return &phys[p];
}

void __acpi_unmap_table(void *map, unsigned long size) {}

u64 x86_default_get_root_pointer(void)
{
	return loader_rsdp;
}

TEST(acpi_tables, root_pointer_locations)
{
	struct {
		const char *where;
		u64 rsdp_at;
		u16 ebda_segment;
		bool from_loader;
	} cases[] = {
		{ "BIOS ROM area", 0xf5a10 & ~15UL, 0, false },
		{ "last slot of the ROM area", 0xfffe0, 0, false },
		{ "EBDA", 0x9fc00 + 0x40, 0x9fc0, false },
		{ "handed over by the loader", 0x1f0000, 0, true },
	};
	for (auto &c : cases) {
		fake_firmware fw;
		u64 madt = fw.table("APIC", madt_body({ lapic(0, 0) }));
		u64 rsdt = fw.root(false, { madt });
		fw.rsdp(c.rsdp_at, rsdt, 0);
		memcpy(&phys[0x40e], &c.ebda_segment, 2);
		if (c.from_loader)
			loader_rsdp = c.rsdp_at;
		ASSERT_EQ(acpi_locate_initial_tables(), 0) << c.where;
		EXPECT_EQ(acpi_initial_table_count(), 1u) << c.where;
		EXPECT_NE(acpi_get_table_header("APIC", 1), nullptr) << c.where;
	}
}

TEST(acpi_tables, refuses_bad_root_pointers_and_tables)
{
	{
		fake_firmware fw;
		EXPECT_EQ(acpi_locate_initial_tables(), -ENODEV); /* nothing there */
	}
	{
		fake_firmware fw;
		u64 rsdt = fw.root(false, {});
		fw.rsdp(0xe0000, rsdt, 0);
		phys[0xe0000 + 9] ^= 0x55; /* OEM ID changed: checksum wrong */
		EXPECT_EQ(acpi_locate_initial_tables(), -ENODEV);
	}
	{
		/* A pointer from the loader is checked like any other. */
		fake_firmware fw;
		loader_rsdp = 0x1f0000;
		EXPECT_EQ(acpi_locate_initial_tables(), -ENODEV);
	}
	{
		fake_firmware fw;
		u64 good = fw.table("APIC", madt_body({}));
		u64 bad_sum = fw.table("HPET", std::vector<uint8_t>(20, 1), 1);
		u64 short_len = fw.table("FACP", {});
		((struct acpi_table_header *)&phys[short_len])->length = 10;
		u64 huge_len = fw.table("BOOT", {});
		((struct acpi_table_header *)&phys[huge_len])->length = 0xfffffff0;
		u64 beyond = 0x7fffffff;
		u64 rsdt = fw.root(false, { good, bad_sum, short_len, huge_len, beyond, 0 });
		fw.rsdp(0xe0000, rsdt, 0);
		ASSERT_EQ(acpi_locate_initial_tables(), 0);
		EXPECT_EQ(acpi_initial_table_count(), 1u);
		EXPECT_EQ(acpi_get_table_header("HPET", 1), nullptr);
		EXPECT_EQ(acpi_table_parse("FACP", table_handler), -ENODEV);
	}
	{
		/* The root pointer names a table that is not a root table. */
		fake_firmware fw;
		u64 madt = fw.table("APIC", madt_body({}));
		fw.rsdp(0xe0000, madt, 0);
		EXPECT_EQ(acpi_locate_initial_tables(), -ENODEV);
	}
}

TEST(acpi_tables, xsdt_preferred_unless_rsdt_forced)
{
	for (bool force_rsdt : { false, true }) {
		fake_firmware fw;
		acpi_gbl_do_not_use_xsdt = force_rsdt;
		u64 in_rsdt = fw.table("APIC", madt_body({ lapic(0, 0) }));
		u64 in_xsdt = fw.table("APIC", madt_body({ lapic(0, 0), lapic(1, 1) }));
		u64 rsdt = fw.root(false, { in_rsdt });
		u64 xsdt = fw.root(true, { in_xsdt });
		fw.rsdp(0xe0000, rsdt, xsdt);
		ASSERT_EQ(acpi_locate_initial_tables(), 0);
		lapic_seen = 0;
		EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_lapic, 0), force_rsdt ? 1 : 2);
	}
}

TEST(acpi_tables, madt_subtable_walk)
{
	struct {
		const char *what;
		std::vector<std::vector<uint8_t>> subtables;
		unsigned int max;
		int lapic_result, lapics_seen, ioapics_seen;
	} cases[] = {
		{ "mixed", { lapic(0, 0), ioapic(0), lapic(1, 1), lapic(2, 2) }, 0, 3, 3, 1 },
		{ "limit", { lapic(0, 0), lapic(1, 1), lapic(2, 2) }, 2, 2, 2, 0 },
		{ "none", { ioapic(0) }, 0, 0, 0, 1 },
		{ "zero length", { lapic(0, 0), { 0, 0 }, lapic(1, 1) }, 0, -EINVAL, 1, 0 },
		{ "runs past the end", { lapic(0, 0), { 0, 200, 0, 0 } }, 0, -EINVAL, 1, 0 },
		{ "header cut short", { lapic(0, 0), { 0 } }, 0, 1, 1, 0 },
	};
	for (auto &c : cases) {
		fake_firmware fw;
		u64 madt = fw.table("APIC", madt_body(c.subtables));
		fw.rsdp(0xe0000, fw.root(false, { madt }), 0);
		ASSERT_EQ(acpi_locate_initial_tables(), 0);
		lapic_seen = ioapic_seen = 0;
		EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, count_lapic, c.max), c.lapic_result) << c.what;
		EXPECT_EQ(lapic_seen, c.lapics_seen) << c.what;
		(void)acpi_table_parse_madt(ACPI_MADT_TYPE_IO_APIC, count_ioapic, 0);
		EXPECT_EQ(ioapic_seen, c.ioapics_seen) << c.what;
	}
}

TEST(acpi_tables, parse_errors)
{
	fake_firmware fw;
	u64 madt = fw.table("APIC", madt_body({ lapic(0, 0) }));
	fw.rsdp(0xe0000, fw.root(false, { madt }), 0);
	EXPECT_EQ(acpi_table_parse("APIC", table_handler), -ENODEV); /* not located yet */
	ASSERT_EQ(acpi_locate_initial_tables(), 0);
	table_handler_calls = 0;
	EXPECT_EQ(acpi_table_parse(nullptr, table_handler), -EINVAL);
	EXPECT_EQ(acpi_table_parse("APIC", nullptr), -EINVAL);
	EXPECT_EQ(acpi_table_parse("APIC", table_handler), 0);
	EXPECT_EQ(table_handler_calls, 1);
	EXPECT_EQ(acpi_table_parse_madt(ACPI_MADT_TYPE_LOCAL_APIC, fail_handler, 0), -EINVAL);
	EXPECT_EQ(acpi_get_table_header("APIC", 2), nullptr);
	/* A table changed after it was located is not handed out. */
	phys[madt + 40] ^= 1;
	EXPECT_EQ(acpi_get_table_header("APIC", 1), nullptr);
}
