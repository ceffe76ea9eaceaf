/*
 * ACPI start-up in three stages: the interpreter core early in the start
 * routine, the switch into ACPI mode before the first thread, and the
 * namespace load, the capability hand-shakes and the interrupt model as a
 * subsystem start-up call. A failure at any stage leaves ACPI disabled.
 */
#include <acpi/interp.h>
#include <acpi/processor.h>
#include <acpi/utils.h>
#include <asm/acpi.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

extern bool acpi_permanent_mmap;
acpi_status acpi_os_initialize1(void);

static const char *const irq_model_names[] = { "PIC", "IOAPIC", "IOSAPIC", "platform specific model", "GIC", "LPIC" };

void __init acpi_early_init(void)
{
	if (acpi_disabled)
		return;
	pr_info("Core revision %08x\n", ACPI_CA_VERSION);
	if (!acpi_strict)
		acpi_gbl_enable_interpreter_slack = true;
	acpi_permanent_mmap = true;
	if (acpi_reallocate_root_table()) {
		pr_err("Unable to reallocate ACPI tables\n");
		disable_acpi();
		return;
	}
	if (acpi_initialize_subsystem()) {
		pr_err("Unable to initialize the ACPI Interpreter\n");
		disable_acpi();
		return;
	}
	if (!acpi_ioapic) {
		/* PIC mode: a SCI that conforms to the bus is level triggered. */
		if (!(acpi_sci_flags & 0xC))
			acpi_sci_flags |= 0xC;
		acpi_pic_sci_set_trigger(acpi_gbl_FADT.sci_interrupt, (u16)((acpi_sci_flags & 0xC) >> 2));
	} else if (acpi_sci_override_gsi != 0xffffffffU) {
		acpi_gbl_FADT.sci_interrupt = (u16)acpi_sci_override_gsi;
	}
}

void __init acpi_subsystem_init(void)
{
	if (acpi_disabled)
		return;
	if (acpi_enable_subsystem(~ACPI_NO_ACPI_ENABLE)) {
		pr_err("Unable to enable ACPI\n");
		disable_acpi();
	}
}

acpi_status acpi_bus_get_status_handle(acpi_handle handle, unsigned long long *sta)
{
	struct acpi_buffer b = { ACPI_ALLOCATE_BUFFER, nullptr };
	acpi_status s = acpi_evaluate_object(handle, "_STA", nullptr, &b);

	if (s == AE_NOT_FOUND) {
		*sta = 0xF;
		return AE_OK;
	}
	if (!s) {
		union acpi_object *o = (union acpi_object *)b.pointer;

		if (o && o->type == ACPI_TYPE_INTEGER)
			*sta = o->integer.value;
		else
			s = AE_BAD_DATA;
	}
	kfree(b.pointer);
	return s;
}

static void acpi_bus_private_data_handler(acpi_handle handle, void *context)
{
	(void)handle;
	(void)context;
}

int acpi_bus_attach_private_data(acpi_handle handle, void *data)
{
	return acpi_attach_data(handle, acpi_bus_private_data_handler, data) ? -ENODEV : 0;
}

int acpi_bus_get_private_data(acpi_handle handle, void **data)
{
	if (!data)
		return -EINVAL;
	return acpi_get_data(handle, acpi_bus_private_data_handler, data) ? -ENODEV : 0;
}

void acpi_bus_detach_private_data(acpi_handle handle)
{
	(void)acpi_detach_data(handle, acpi_bus_private_data_handler);
}


static u32 acpi_namespace_count;

static acpi_status count_node(acpi_handle h, u32 level, void *ctx, void **ret)
{
	(void)h;
	(void)level;
	(void)ret;
	(*(u32 *)ctx)++;
	return AE_OK;
}

static int __init acpi_init(void)
{
	acpi_status s;

	if (acpi_disabled) {
		pr_info("Interpreter disabled.\n");
		return -ENODEV;
	}
	acpi_os_initialize1();
	s = acpi_load_tables();
	if (s) {
		pr_err("Unable to load the System Description Tables\n");
		goto fail;
	}
	s = acpi_enable_subsystem(ACPI_NO_ACPI_ENABLE);
	if (s) {
		pr_err("Unable to start the ACPI Interpreter\n");
		goto fail;
	}
	s = acpi_initialize_objects(ACPI_FULL_INITIALIZATION);
	if (s) {
		pr_err("Unable to initialize ACPI objects\n");
		goto fail;
	}
	acpi_early_processor_osc();
	acpi_bus_osc_negotiate_platform_control();
	acpi_early_processor_set_pdc();
	pr_info("Interpreter enabled\n");
	if ((unsigned)acpi_irq_model < ARRAY_SIZE(irq_model_names)) {
		pr_info("Using %s for interrupt routing\n", irq_model_names[acpi_irq_model]);
	} else {
		pr_info("Unknown interrupt routing model\n");
		goto fail;
	}
	{
		union acpi_object arg;
		struct acpi_object_list args = { 1, &arg };

		arg.integer.type = ACPI_TYPE_INTEGER;
		arg.integer.value = (u64)acpi_irq_model;
		s = acpi_evaluate_object(nullptr, "\\_PIC", &args, nullptr);
		if (s && s != AE_NOT_FOUND) {
			pr_info("_PIC evaluation failed: %s\n", acpi_format_exception(s));
			goto fail;
		}
	}
	(void)acpi_walk_namespace(ACPI_TYPE_ANY, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, count_node, nullptr,
				  &acpi_namespace_count, nullptr);
	pr_debug("%u namespace objects\n", acpi_namespace_count);
	return 0;

fail:
	acpi_terminate();
	disable_acpi();
	return -ENODEV;
}
subsys_initcall(acpi_init);
