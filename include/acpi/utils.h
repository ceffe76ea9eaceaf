/*
 * Evaluation utilities, the _OSC evaluator and the handle printer.
 */
#ifndef _ACPI_UTILS_H
#define _ACPI_UTILS_H

#include <acpi/interp.h>
#include <vatok/uuid.h>

#define ACPI_MAX_HANDLES 10
struct acpi_handle_list {
	u32 count;
	acpi_handle handles[ACPI_MAX_HANDLES];
};

struct acpi_osc_context {
	char *uuid_str;
	int rev;
	struct acpi_buffer cap;
	struct acpi_buffer ret;
};

void acpi_handle_printk(const char *level, acpi_handle handle, const char *fmt, ...) __printf(3, 4);
void acpi_evaluation_failure_warn(acpi_handle handle, const char *name, acpi_status status);
acpi_status acpi_evaluate_integer(acpi_handle handle, const char *pathname, struct acpi_object_list *arguments,
				  unsigned long long *data);
acpi_status acpi_execute_simple_method(acpi_handle handle, const char *method, u64 arg);
bool acpi_has_method(acpi_handle handle, const char *name);
acpi_status acpi_evaluate_reference(acpi_handle handle, const char *pathname, struct acpi_object_list *arguments,
				    struct acpi_handle_list *list);
acpi_status acpi_evaluate_ost(acpi_handle handle, u32 source_event, u32 status_code, struct acpi_buffer *status_buf);
int acpi_get_local_address(acpi_handle handle, u32 *addr);
acpi_status acpi_extract_package(union acpi_object *package, struct acpi_buffer *format, struct acpi_buffer *buffer);
union acpi_object *acpi_evaluate_dsm(acpi_handle handle, const guid_t *guid, u64 rev, u64 func,
				     union acpi_object *argv4);
bool acpi_check_dsm(acpi_handle handle, const guid_t *guid, u64 rev, u64 funcs);
acpi_status acpi_run_osc(acpi_handle handle, struct acpi_osc_context *context);
void acpi_bus_osc_negotiate_platform_control(void);

extern bool osc_sb_apei_support_acked;
extern bool osc_sb_cppc2_support_acked;
extern bool osc_pc_lpi_support_confirmed;
extern bool osc_cpc_flexible_adr_space_confirmed;
extern bool osc_sb_native_usb4_support_confirmed;
extern u32 osc_sb_native_usb4_control;

#endif /* _ACPI_UTILS_H */
