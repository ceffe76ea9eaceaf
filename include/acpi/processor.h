/*
 * Processor identity mapping (ACPI processor ID to APIC ID to logical CPU)
 * and the processor capability hand-shakes.
 */
#ifndef _ACPI_PROCESSOR_H
#define _ACPI_PROCESSOR_H

#include <acpi/interp.h>

typedef u32 phys_cpuid_t;
#define PHYS_CPUID_INVALID ((phys_cpuid_t)~0u)

bool acpi_match_madt_entry(const u8 *entry, unsigned long room, bool device, u32 acpi_id, phys_cpuid_t *phys);
phys_cpuid_t acpi_madt_lookup(const struct acpi_table_header *madt, bool device, u32 acpi_id);
phys_cpuid_t acpi_get_phys_id(acpi_handle handle, int type, u32 acpi_id);
phys_cpuid_t acpi_map_madt_entry(u32 acpi_id);
int acpi_map_cpuid(phys_cpuid_t phys_id, u32 acpi_id);
int acpi_get_cpuid(acpi_handle handle, int type, u32 acpi_id);
int acpi_get_ioapic_id(acpi_handle handle, u32 gsi_base, u64 *phys_addr);
u32 acpi_pdc_capabilities(bool est, bool tm_acc, bool mwait, bool nomwait);
void acpi_processor_set_pdc(acpi_handle handle);
void acpi_early_processor_set_pdc(void);
void acpi_early_processor_osc(void);
extern bool acpi_hwp_native_thermal_lvt_set;

#endif /* _ACPI_PROCESSOR_H */
