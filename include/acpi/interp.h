/*
 * The ACPI interpreter's interface: statuses, the objects that evaluation
 * hands back, namespace handles, table access, the namespace walks and the
 * resource records. The interpreter is this kernel's own (drivers/acpi/
 * acpica/); the OS services it needs are the acpi_os_ functions declared at
 * the end, supplied by drivers/acpi/osl.cpp in the kernel and by fakes in
 * the host tests.
 */
#ifndef _ACPI_INTERP_H
#define _ACPI_INTERP_H

#include <acpi/tables.h>
#include <vatok/types.h>

typedef u32 acpi_status;
typedef void *acpi_handle;
typedef u64 acpi_physical_address;
typedef u64 acpi_size;
typedef u32 acpi_object_type;

/* Environment statuses. */
#define AE_OK 0x0000u
#define AE_ERROR 0x0001u
#define AE_NO_ACPI_TABLES 0x0002u
#define AE_NO_NAMESPACE 0x0003u
#define AE_NO_MEMORY 0x0004u
#define AE_NOT_FOUND 0x0005u
#define AE_NOT_EXIST 0x0006u
#define AE_ALREADY_EXISTS 0x0007u
#define AE_TYPE 0x0008u
#define AE_NULL_OBJECT 0x0009u
#define AE_NULL_ENTRY 0x000Au
#define AE_BUFFER_OVERFLOW 0x000Bu
#define AE_STACK_OVERFLOW 0x000Cu
#define AE_NOT_IMPLEMENTED 0x000Eu
#define AE_SUPPORT 0x000Fu
#define AE_LIMIT 0x0010u
#define AE_TIME 0x0011u
#define AE_NOT_ACQUIRED 0x0014u
#define AE_ALREADY_ACQUIRED 0x0015u
#define AE_ABORT_METHOD 0x0018u
/* Programmer statuses. */
#define AE_BAD_PARAMETER 0x1001u
#define AE_BAD_CHARACTER 0x1002u
#define AE_BAD_PATHNAME 0x1003u
#define AE_BAD_DATA 0x1004u
#define AE_BAD_HEX_CONSTANT 0x1005u
#define AE_BAD_CHECKSUM 0x1007u
#define AE_BAD_ADDRESS 0x1009u
/* Bytecode statuses: a method or a table that is wrong. */
#define AE_AML_BAD_OPCODE 0x3001u
#define AE_AML_NO_OPERAND 0x3002u
#define AE_AML_OPERAND_TYPE 0x3003u
#define AE_AML_OPERAND_VALUE 0x3004u
#define AE_AML_UNINITIALIZED 0x3005u
#define AE_AML_DIVIDE_BY_ZERO 0x3006u
#define AE_AML_PACKAGE_LIMIT 0x3007u
#define AE_AML_BUFFER_LIMIT 0x3008u
#define AE_AML_REGION_LIMIT 0x3009u
#define AE_AML_NO_HANDLER 0x300Au
#define AE_AML_TRUNCATED 0x300Bu
#define AE_AML_NESTING 0x300Cu
#define AE_AML_LOOP_TIMEOUT 0x300Du
#define AE_AML_NOT_OWNER 0x300Eu
#define AE_AML_FATAL 0x300Fu
#define AE_AML_NAME_NOT_FOUND 0x3010u
#define AE_AML_BAD_NAME 0x3011u
/* Control statuses: not failures, they steer walks. */
#define AE_CTRL_TERMINATE 0x4003u
#define AE_CTRL_DEPTH 0x4006u

#define ACPI_SUCCESS(s) ((s) == AE_OK)
#define ACPI_FAILURE(s) ((s) != AE_OK)

const char *acpi_format_exception(acpi_status status);

/* Object types, numbered as AML's ObjectType operator reports them. */
#define ACPI_TYPE_ANY 0x00
#define ACPI_TYPE_INTEGER 0x01
#define ACPI_TYPE_STRING 0x02
#define ACPI_TYPE_BUFFER 0x03
#define ACPI_TYPE_PACKAGE 0x04
#define ACPI_TYPE_FIELD_UNIT 0x05
#define ACPI_TYPE_DEVICE 0x06
#define ACPI_TYPE_EVENT 0x07
#define ACPI_TYPE_METHOD 0x08
#define ACPI_TYPE_MUTEX 0x09
#define ACPI_TYPE_REGION 0x0A
#define ACPI_TYPE_POWER 0x0B
#define ACPI_TYPE_PROCESSOR 0x0C
#define ACPI_TYPE_THERMAL 0x0D
#define ACPI_TYPE_BUFFER_FIELD 0x0E
#define ACPI_TYPE_DDB_HANDLE 0x0F
#define ACPI_TYPE_DEBUG_OBJECT 0x10
#define ACPI_TYPE_LOCAL_REFERENCE 0x14

union acpi_object {
	acpi_object_type type;
	struct {
		acpi_object_type type;
		u64 value;
	} integer;
	struct {
		acpi_object_type type;
		u32 length;
		char *pointer;
	} string;
	struct {
		acpi_object_type type;
		u32 length;
		u8 *pointer;
	} buffer;
	struct {
		acpi_object_type type;
		u32 count;
		union acpi_object *elements;
	} package;
	struct {
		acpi_object_type type;
		acpi_object_type actual_type;
		acpi_handle handle;
	} reference;
	struct {
		acpi_object_type type;
		u32 proc_id;
		acpi_physical_address pblk_address;
		u32 pblk_length;
	} processor;
	struct {
		acpi_object_type type;
		u32 system_level;
		u32 resource_order;
	} power_resource;
};

#define ACPI_ALLOCATE_BUFFER ((acpi_size)-1)

struct acpi_buffer {
	acpi_size length;
	void *pointer;
};

struct acpi_object_list {
	u32 count;
	union acpi_object *pointer;
};

struct acpi_generic_address {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_width;
	u64 address;
} __packed;
static_assert(sizeof(struct acpi_generic_address) == 12);

#define ACPI_ADR_SPACE_SYSTEM_MEMORY 0
#define ACPI_ADR_SPACE_SYSTEM_IO 1
#define ACPI_ADR_SPACE_PCI_CONFIG 2
#define ACPI_ADR_SPACE_EC 3
#define ACPI_NUM_ADDRESS_SPACES 12

/* The fixed ACPI description table as the interpreter keeps it (zero-extended). */
struct acpi_table_fadt {
	struct acpi_table_header header;
	u32 facs;
	u32 dsdt;
	u8 model;
	u8 preferred_profile;
	u16 sci_interrupt;
	u32 smi_command;
	u8 acpi_enable;
	u8 acpi_disable;
	u8 s4_bios_request;
	u8 pstate_control;
	u32 pm1a_event_block;
	u32 pm1b_event_block;
	u32 pm1a_control_block;
	u32 pm1b_control_block;
	u32 pm2_control_block;
	u32 pm_timer_block;
	u32 gpe0_block;
	u32 gpe1_block;
	u8 pm1_event_length;
	u8 pm1_control_length;
	u8 pm2_control_length;
	u8 pm_timer_length;
	u8 gpe0_block_length;
	u8 gpe1_block_length;
	u8 gpe1_base;
	u8 cst_control;
	u16 c2_latency;
	u16 c3_latency;
	u16 flush_size;
	u16 flush_stride;
	u8 duty_offset;
	u8 duty_width;
	u8 day_alarm;
	u8 month_alarm;
	u8 century;
	u16 boot_flags;
	u8 reserved;
	u32 flags;
	struct acpi_generic_address reset_register;
	u8 reset_value;
	u16 arm_boot_flags;
	u8 minor_revision;
	u64 Xfacs;
	u64 Xdsdt;
	struct acpi_generic_address xpm1a_event_block;
	struct acpi_generic_address xpm1b_event_block;
	struct acpi_generic_address xpm1a_control_block;
	struct acpi_generic_address xpm1b_control_block;
	struct acpi_generic_address xpm2_control_block;
	struct acpi_generic_address xpm_timer_block;
	struct acpi_generic_address xgpe0_block;
	struct acpi_generic_address xgpe1_block;
	struct acpi_generic_address sleep_control;
	struct acpi_generic_address sleep_status;
	u64 hypervisor_id;
} __packed;
static_assert(sizeof(struct acpi_table_fadt) == 276);
#define ACPI_FADT_RESET_REGISTER (1u << 10)
#define ACPI_FADT_HW_REDUCED_FLAG (1u << 20)

extern struct acpi_table_fadt acpi_gbl_FADT;
extern bool acpi_gbl_reduced_hardware;
extern u8 acpi_gbl_integer_bit_width;
extern bool acpi_gbl_enable_interpreter_slack;
extern bool acpi_gbl_copy_dsdt_locally;
extern bool acpi_gbl_auto_serialize_methods;
extern bool acpi_gbl_disable_auto_repair;
extern bool acpi_gbl_disable_ssdt_table_install;
extern bool acpi_gbl_create_osi_method;
extern bool acpi_gbl_enable_table_validation;
extern bool acpi_gbl_use32_bit_fadt_addresses;
extern u32 acpi_gbl_osi_data;
extern void *acpi_gbl_xgpe0_block_logical_address;
extern void *acpi_gbl_xgpe1_block_logical_address;

#define ACPI_CA_VERSION 0x20220331
/* Opcodes and region accesses one evaluation may spend before it is aborted. */
extern u32 acpi_gbl_aml_op_budget;

/* Start-up and teardown. */
#define ACPI_FULL_INITIALIZATION 0x0000
#define ACPI_NO_HARDWARE_INIT 0x0001
#define ACPI_NO_ACPI_ENABLE 0x0002
#define ACPI_NO_EVENT_INIT 0x0004
#define ACPI_NO_HANDLER_INIT 0x0008
#define ACPI_NO_DEVICE_INIT 0x0010
#define ACPI_NO_OBJECT_INIT 0x0020

acpi_status acpi_reallocate_root_table(void);
acpi_status acpi_initialize_subsystem(void);
acpi_status acpi_load_tables(void);
acpi_status acpi_enable_subsystem(u32 flags);
acpi_status acpi_initialize_objects(u32 flags);
acpi_status acpi_terminate(void);
/* Install and load one definition block held in memory (copied); *index may be null. */
acpi_status acpi_load_table(const struct acpi_table_header *table, u32 *index);
/* Load a definition block from its physical address. */
acpi_status acpi_install_physical_table(acpi_physical_address address);
/* Tables the interpreter knows: instance is 1-based, 0 means the first. */
acpi_status acpi_get_table(const char *signature, u32 instance, struct acpi_table_header **out_table);
void acpi_put_table(struct acpi_table_header *table);

#define ACPI_TABLE_EVENT_LOAD 0
#define ACPI_TABLE_EVENT_UNLOAD 1
typedef acpi_status (*acpi_table_handler)(u32 event, void *table, void *context);
acpi_status acpi_install_table_handler(acpi_table_handler handler, void *context);

/* Namespace. */
#define ACPI_ROOT_OBJECT ((acpi_handle)nullptr)
#define ACPI_FULL_PATHNAME 0
#define ACPI_SINGLE_NAME 1
#define ACPI_UINT32_MAX 0xFFFFFFFFu

acpi_status acpi_get_handle(acpi_handle parent, const char *pathname, acpi_handle *ret_handle);
acpi_status acpi_get_name(acpi_handle handle, u32 name_type, struct acpi_buffer *ret_path);
acpi_status acpi_get_type(acpi_handle handle, acpi_object_type *ret_type);
acpi_status acpi_get_parent(acpi_handle handle, acpi_handle *ret_handle);
acpi_status acpi_get_next_object(acpi_object_type type, acpi_handle parent, acpi_handle child,
				 acpi_handle *ret_handle);
acpi_handle acpi_root_handle(void);

typedef acpi_status (*acpi_walk_callback)(acpi_handle handle, u32 nesting_level, void *context, void **return_value);
acpi_status acpi_walk_namespace(acpi_object_type type, acpi_handle start_object, u32 max_depth,
				acpi_walk_callback descending_callback, acpi_walk_callback ascending_callback,
				void *context, void **return_value);
/* Present devices whose _HID or _CID is hid (all devices when null). */
acpi_status acpi_get_devices(const char *hid, acpi_walk_callback user_function, void *context,
			     void **return_value);

acpi_status acpi_evaluate_object(acpi_handle handle, const char *pathname, struct acpi_object_list *params,
				 struct acpi_buffer *return_buffer);

typedef void (*acpi_object_handler)(acpi_handle handle, void *data);
acpi_status acpi_attach_data(acpi_handle handle, acpi_object_handler handler, void *data);
acpi_status acpi_detach_data(acpi_handle handle, acpi_object_handler handler);
acpi_status acpi_get_data(acpi_handle handle, acpi_object_handler handler, void **data);

#define ACPI_SYSTEM_NOTIFY 0x1
#define ACPI_DEVICE_NOTIFY 0x2
#define ACPI_ALL_NOTIFY 0x3
typedef void (*acpi_notify_handler)(acpi_handle handle, u32 value, void *context);
acpi_status acpi_install_notify_handler(acpi_handle handle, u32 type, acpi_notify_handler handler, void *context);
acpi_status acpi_remove_notify_handler(acpi_handle handle, u32 type, acpi_notify_handler handler);

/* Address-space handlers for operation regions. */
#define ACPI_READ 0
#define ACPI_WRITE 1
typedef acpi_status (*acpi_adr_space_handler)(u32 function, acpi_physical_address address, u32 bit_width,
					      u64 *value, void *handler_context, void *region_context);
acpi_status acpi_install_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler,
					       void *context);
acpi_status acpi_remove_address_space_handler(acpi_handle device, u8 space_id, acpi_adr_space_handler handler);
/* Whether an operation region overlaps [address, address + length); AE_OK when none does. */
acpi_status acpi_check_address_range(u8 space_id, acpi_physical_address address, acpi_size length, bool warn);

/* _OSI interface strings. */
#define ACPI_DISABLE_INTERFACES 0x1 /* vendor strings */
#define ACPI_FEATURE_STRINGS 0x2
#define ACPI_VENDOR_STRINGS 0x4
#define ACPI_DISABLE_ALL_VENDOR_STRINGS (ACPI_DISABLE_INTERFACES | ACPI_VENDOR_STRINGS)
#define ACPI_DISABLE_ALL_STRINGS (ACPI_DISABLE_INTERFACES | ACPI_VENDOR_STRINGS | ACPI_FEATURE_STRINGS)
typedef u32 (*acpi_interface_handler)(const char *interface_name, u32 supported);
acpi_status acpi_install_interface(const char *interface_name);
acpi_status acpi_remove_interface(const char *interface_name);
acpi_status acpi_update_interfaces(u8 action);
acpi_status acpi_install_interface_handler(acpi_interface_handler handler);

/* Resources: records decoded from a resource template. */
#define ACPI_RESOURCE_TYPE_IRQ 0
#define ACPI_RESOURCE_TYPE_DMA 1
#define ACPI_RESOURCE_TYPE_START_DEPENDENT 2
#define ACPI_RESOURCE_TYPE_END_DEPENDENT 3
#define ACPI_RESOURCE_TYPE_IO 4
#define ACPI_RESOURCE_TYPE_FIXED_IO 5
#define ACPI_RESOURCE_TYPE_VENDOR 6
#define ACPI_RESOURCE_TYPE_END_TAG 7
#define ACPI_RESOURCE_TYPE_MEMORY24 8
#define ACPI_RESOURCE_TYPE_MEMORY32 9
#define ACPI_RESOURCE_TYPE_FIXED_MEMORY32 10
#define ACPI_RESOURCE_TYPE_ADDRESS16 11
#define ACPI_RESOURCE_TYPE_ADDRESS32 12
#define ACPI_RESOURCE_TYPE_ADDRESS64 13
#define ACPI_RESOURCE_TYPE_EXTENDED_ADDRESS64 14
#define ACPI_RESOURCE_TYPE_EXTENDED_IRQ 15
#define ACPI_RESOURCE_TYPE_GENERIC_REGISTER 16
#define ACPI_RESOURCE_TYPE_FIXED_DMA 17
#define ACPI_RESOURCE_TYPE_OTHER 18

#define ACPI_LEVEL_SENSITIVE_TRIGGER 0
#define ACPI_EDGE_SENSITIVE_TRIGGER 1
#define ACPI_ACTIVE_HIGH_POLARITY 0
#define ACPI_ACTIVE_LOW_POLARITY 1
#define ACPI_ACTIVE_BOTH_POLARITY 2
#define ACPI_MEMORY_RANGE 0
#define ACPI_IO_RANGE 1
#define ACPI_BUS_NUMBER_RANGE 2
#define ACPI_PRODUCER 0
#define ACPI_CONSUMER 1
#define ACPI_DECODE_10 0
#define ACPI_DECODE_16 1
#define ACPI_READ_ONLY_MEMORY 0
#define ACPI_READ_WRITE_MEMORY 1
#define ACPI_PREFETCHABLE_MEMORY 3
#define ACPI_SPARSE_TRANSLATION 1
#define ACPI_RESOURCE_MAX_IRQS 32

struct acpi_resource_irq {
	u8 descriptor_length;
	u8 triggering;
	u8 polarity;
	u8 shareable;
	u8 wake_capable;
	u8 interrupt_count;
	u8 interrupts[16];
};
struct acpi_resource_extended_irq {
	u8 producer_consumer;
	u8 triggering;
	u8 polarity;
	u8 shareable;
	u8 wake_capable;
	u8 interrupt_count;
	u32 interrupts[ACPI_RESOURCE_MAX_IRQS];
};
struct acpi_resource_dma {
	u8 type;
	u8 bus_master;
	u8 transfer;
	u8 channel_count;
	u8 channels[8];
};
struct acpi_resource_fixed_dma {
	u16 request_lines;
	u16 channels;
	u8 width;
};
struct acpi_resource_io {
	u8 io_decode;
	u8 alignment;
	u8 address_length;
	u16 minimum;
	u16 maximum;
};
struct acpi_resource_fixed_io {
	u16 address;
	u8 address_length;
};
struct acpi_resource_memory24 {
	u8 write_protect;
	u16 minimum;
	u16 maximum;
	u16 alignment;
	u16 address_length;
};
struct acpi_resource_memory32 {
	u8 write_protect;
	u32 minimum;
	u32 maximum;
	u32 alignment;
	u32 address_length;
};
struct acpi_resource_fixed_memory32 {
	u8 write_protect;
	u32 address;
	u32 address_length;
};
struct acpi_memory_attribute {
	u8 write_protect;
	u8 caching;
	u8 range_type;
	u8 translation;
};
struct acpi_io_attribute {
	u8 range_type;
	u8 translation;
	u8 translation_type;
	u8 reserved1;
};
union acpi_resource_attribute {
	struct acpi_memory_attribute mem;
	struct acpi_io_attribute io;
	u8 type_specific;
};
struct acpi_address64_attribute {
	u64 granularity;
	u64 minimum;
	u64 maximum;
	u64 translation_offset;
	u64 address_length;
};
/* Word, DWord and QWord address spaces share this form once widened. */
struct acpi_resource_address64 {
	u8 resource_type;
	u8 producer_consumer;
	u8 decode;
	u8 min_address_fixed;
	u8 max_address_fixed;
	union acpi_resource_attribute info;
	struct acpi_address64_attribute address;
};
struct acpi_resource_extended_address64 {
	u8 resource_type;
	u8 producer_consumer;
	u8 decode;
	u8 min_address_fixed;
	u8 max_address_fixed;
	union acpi_resource_attribute info;
	u8 revision_id;
	struct acpi_address64_attribute address;
	u64 type_specific;
};
struct acpi_resource_generic_register {
	u8 space_id;
	u8 bit_width;
	u8 bit_offset;
	u8 access_size;
	u64 address;
};
struct acpi_resource_other {
	u8 descriptor_type;
	u16 length;
};

struct acpi_resource {
	u32 type;
	u32 length;
	union {
		struct acpi_resource_irq irq;
		struct acpi_resource_extended_irq extended_irq;
		struct acpi_resource_dma dma;
		struct acpi_resource_fixed_dma fixed_dma;
		struct acpi_resource_io io;
		struct acpi_resource_fixed_io fixed_io;
		struct acpi_resource_memory24 memory24;
		struct acpi_resource_memory32 memory32;
		struct acpi_resource_fixed_memory32 fixed_memory32;
		struct acpi_resource_address64 address; /* Word, DWord and QWord: already widened */
		struct acpi_resource_address64 address64;
		struct acpi_resource_extended_address64 ext_address64;
		struct acpi_resource_generic_register generic_reg;
		struct acpi_resource_other other;
	} data;
};

typedef acpi_status (*acpi_walk_resource_callback)(struct acpi_resource *resource, void *context);
/* Evaluate name (_CRS, _PRS, _DMA …) below handle and call callback per record until the end tag. */
acpi_status acpi_walk_resources(acpi_handle handle, const char *name, acpi_walk_resource_callback callback,
				void *context);
/* Walk a resource template held in memory. */
acpi_status acpi_walk_resource_buffer(const u8 *buffer, u32 length, acpi_walk_resource_callback callback,
				      void *context);
acpi_status acpi_resource_to_address64(struct acpi_resource *resource, struct acpi_resource_address64 *out);

/* Helpers for identification strings. */
void acpi_eisa_id_to_string(char out[8], u32 compressed_id);

/* OS services the interpreter calls. */
enum acpi_execute_type {
	OSL_GLOBAL_LOCK_HANDLER = 0,
	OSL_NOTIFY_HANDLER = 1,
	OSL_GPE_HANDLER = 2,
	OSL_DEBUGGER_MAIN_THREAD = 3,
	OSL_DEBUGGER_EXEC_THREAD = 4,
	OSL_EC_POLL_HANDLER = 5,
	OSL_EC_BURST_HANDLER = 6,
};
typedef void (*acpi_osd_exec_callback)(void *context);

struct acpi_pci_id {
	u16 segment;
	u16 bus;
	u16 device;
	u16 function;
};

struct acpi_predefined_names {
	const char *name;
	u8 type;
	const char *val;
};

acpi_status acpi_os_initialize(void);
acpi_status acpi_os_terminate(void);
void *acpi_os_map_memory(acpi_physical_address phys, acpi_size size);
void acpi_os_unmap_memory(void *virt, acpi_size size);
acpi_status acpi_os_read_memory(acpi_physical_address phys, u64 *value, u32 width);
acpi_status acpi_os_write_memory(acpi_physical_address phys, u64 value, u32 width);
acpi_status acpi_os_read_port(unsigned long port, u32 *value, u32 width);
acpi_status acpi_os_write_port(unsigned long port, u32 value, u32 width);
acpi_status acpi_os_read_pci_configuration(struct acpi_pci_id *pci_id, u32 reg, u64 *value, u32 width);
acpi_status acpi_os_write_pci_configuration(struct acpi_pci_id *pci_id, u32 reg, u64 value, u32 width);
acpi_status acpi_os_execute(enum acpi_execute_type type, acpi_osd_exec_callback function, void *context);
void acpi_os_sleep(u64 ms);
void acpi_os_stall(u32 us);
u64 acpi_os_get_timer(void);
void acpi_os_printf(const char *fmt, ...) __printf(1, 2);
acpi_status acpi_os_signal(u32 function, void *info);
acpi_status acpi_os_predefined_override(const struct acpi_predefined_names *init_val, char **new_val);
acpi_physical_address acpi_os_get_root_pointer(void);
acpi_status acpi_os_table_override(struct acpi_table_header *existing_table, struct acpi_table_header **new_table);
acpi_status acpi_os_physical_table_override(struct acpi_table_header *existing_table,
					    acpi_physical_address *address, u32 *table_length);
#define ACPI_SIGNAL_FATAL 0
#define ACPI_SIGNAL_BREAKPOINT 1

#endif /* _ACPI_INTERP_H */
