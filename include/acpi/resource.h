/*
 * Decoding ACPI resource records into struct resource ranges, and lists of
 * a namespace object's resources. Flag values are the resource flags word's.
 */
#ifndef _ACPI_RESOURCE_H
#define _ACPI_RESOURCE_H

#include <acpi/interp.h>
#include <vatok/ioport.h>
#include <vatok/list.h>

#define ACPI_RES_IRQ 0x00000400ul
#define ACPI_RES_DMA 0x00000800ul
#define ACPI_RES_REG 0x00000300ul
#define ACPI_RES_MEM_WRITEABLE 0x1ul
#define ACPI_RES_IO_16BIT_ADDR 0x1ul
#define ACPI_RES_IO_SPARSE 0x4ul
#define ACPI_RES_IRQ_HIGHEDGE 0x1ul
#define ACPI_RES_IRQ_LOWEDGE 0x2ul
#define ACPI_RES_IRQ_HIGHLEVEL 0x4ul
#define ACPI_RES_IRQ_LOWLEVEL 0x8ul
#define ACPI_RES_IRQ_SHAREABLE 0x10ul
#define ACPI_RES_IRQ_WAKECAPABLE 0x40ul

struct resource_win {
	struct resource res;
	resource_size_t offset;
};

bool acpi_dev_resource_memory(struct acpi_resource *ares, struct resource *res);
bool acpi_dev_resource_io(struct acpi_resource *ares, struct resource *res);
bool acpi_dev_resource_address_space(struct acpi_resource *ares, struct resource_win *win);
bool acpi_dev_resource_ext_address_space(struct acpi_resource *ares, struct resource_win *win);
bool acpi_dev_resource_interrupt(struct acpi_resource *ares, int index, struct resource *res);
unsigned long acpi_dev_irq_flags(u8 triggering, u8 polarity, u8 shareable, u8 wake_capable);
unsigned int acpi_dev_get_irq_type(int triggering, int polarity);
int acpi_dev_filter_resource_type(struct acpi_resource *ares, unsigned long types);
/* Whether the MADT override replaces a legacy interrupt's _CRS trigger and polarity. */
bool acpi_dev_irq_override_wanted(u32 gsi, u8 triggering, u8 polarity, u8 shareable);

/* Until device objects exist the collectors take the namespace handle. */
int __acpi_dev_get_resources(acpi_handle handle, struct list_head *list,
			     int (*preproc)(struct acpi_resource *, void *), void *preproc_data, const char *method);
int acpi_dev_get_resources_handle(acpi_handle handle, struct list_head *list,
				  int (*preproc)(struct acpi_resource *, void *), void *preproc_data);
int acpi_dev_get_memory_resources_handle(acpi_handle handle, struct list_head *list);
int acpi_dev_get_dma_resources_handle(acpi_handle handle, struct list_head *list);
void acpi_dev_free_resource_list(struct list_head *list);

#endif /* _ACPI_RESOURCE_H */
