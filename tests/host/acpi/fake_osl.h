/*
 * A fake OS services layer for running the ACPI interpreter on the host:
 * memory, port and PCI configuration accesses are recorded and read back
 * zero (or a value the test sets), deferred calls run at once, time does
 * not pass.
 */
#pragma once

#include <acpi/interp.h>
#include <vatok/string.h>

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct fake_access {
	char kind; /* 'm' memory, 'p' port, 'c' PCI configuration */
	bool write;
	unsigned long long address;
	unsigned width;
	unsigned long long value;
};

inline std::vector<fake_access> fake_accesses;
inline unsigned long long fake_read_value;
inline bool fake_quiet = true;

inline void fake_record(char kind, bool write, unsigned long long address, unsigned width, unsigned long long value)
{
	if (fake_accesses.size() < 100000)
		fake_accesses.push_back({ kind, write, address, width, value });
}

acpi_status acpi_os_initialize(void) { return AE_OK; }
acpi_status acpi_os_terminate(void) { return AE_OK; }
void *acpi_os_map_memory(acpi_physical_address, acpi_size) { return nullptr; }
void acpi_os_unmap_memory(void *, acpi_size) {}
acpi_status acpi_os_read_memory(acpi_physical_address phys, u64 *value, u32 width)
{
	fake_record('m', false, phys, width, 0);
	*value = fake_read_value;
	return AE_OK;
}
acpi_status acpi_os_write_memory(acpi_physical_address phys, u64 value, u32 width)
{
	fake_record('m', true, phys, width, value);
	return AE_OK;
}
acpi_status acpi_os_read_port(unsigned long port, u32 *value, u32 width)
{
	fake_record('p', false, port, width, 0);
	if (width > 32)
		return AE_BAD_PARAMETER;
	*value = (u32)fake_read_value;
	return AE_OK;
}
acpi_status acpi_os_write_port(unsigned long port, u32 value, u32 width)
{
	fake_record('p', true, port, width, value);
	return width > 32 ? AE_BAD_PARAMETER : AE_OK;
}
acpi_status acpi_os_read_pci_configuration(struct acpi_pci_id *id, u32 reg, u64 *value, u32 width)
{
	fake_record('c', false, (unsigned long long)id->bus << 16 | id->device << 11 | id->function << 8 | reg, width, 0);
	if (width != 8 && width != 16 && width != 32)
		return AE_ERROR;
	*value = fake_read_value;
	return AE_OK;
}
acpi_status acpi_os_write_pci_configuration(struct acpi_pci_id *id, u32 reg, u64 value, u32 width)
{
	fake_record('c', true, (unsigned long long)id->bus << 16 | id->device << 11 | id->function << 8 | reg, width,
		    value);
	return width != 8 && width != 16 && width != 32 ? AE_ERROR : AE_OK;
}
acpi_status acpi_os_execute(enum acpi_execute_type, acpi_osd_exec_callback function, void *context)
{
	function(context);
	return AE_OK;
}
void acpi_os_sleep(u64) {}
void acpi_os_stall(u32) {}
u64 acpi_os_get_timer(void) { return 0; }
void acpi_os_printf(const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	if (!fake_quiet)
		vprintf(fmt, ap);
	va_end(ap);
}
acpi_status acpi_os_signal(u32, void *) { return AE_OK; }
acpi_status acpi_os_predefined_override(const struct acpi_predefined_names *init, char **new_val)
{
	if (!init || !new_val)
		return AE_BAD_PARAMETER;
	*new_val = nullptr;
	return AE_OK;
}
acpi_physical_address acpi_os_get_root_pointer(void) { return 0; }

/* Read a stored fixture table. */
inline std::vector<unsigned char> fake_read_file(const std::string &path)
{
	std::vector<unsigned char> v;
	FILE *f = fopen(path.c_str(), "rb");

	if (!f)
		return v;
	unsigned char buf[4096];
	size_t n;

	while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
		v.insert(v.end(), buf, buf + n);
	fclose(f);
	return v;
}
