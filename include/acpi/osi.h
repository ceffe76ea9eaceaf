/*
 * _OSI interface requests, the BIOS blacklist, and firmware match lists.
 */
#ifndef _ACPI_OSI_H
#define _ACPI_OSI_H

#include <acpi/tables.h>

enum acpi_predicate {
	ACPI_PREDICATE_ALL = 0,
	ACPI_PREDICATE_LE = 1,
	ACPI_PREDICATE_EQ = 2,
	ACPI_PREDICATE_GE = 3,
};

struct acpi_platform_list {
	char oem_id[ACPI_OEM_ID_SIZE + 1];
	char oem_table_id[ACPI_OEM_TABLE_ID_SIZE + 1];
	u32 oem_revision;
	const char *table;
	enum acpi_predicate pred;
	const char *reason;
	u32 data;
};

void acpi_osi_setup(const char *str);
int osi_setup(char *str);
int early_acpi_osi_init(void);
void acpi_osi_init(void);
bool acpi_osi_is_win8(void);
/* Back to the boot-time defaults (host tests). */
void acpi_osi_reset_for_test(void);
/* The first matching row's index, or -ENODEV; get_header fetches a table's header by signature. */
int acpi_match_platform_list_in(const struct acpi_platform_list *plat,
				struct acpi_table_header *(*get_header)(const char *signature));
int acpi_blacklisted_in(struct acpi_table_header *(*get_header)(const char *signature));

#endif /* _ACPI_OSI_H */
