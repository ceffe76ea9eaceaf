/*
 * Processor identity: an ACPI processor ID (a Processor statement's ID or
 * a processor device's _UID) is mapped to its APIC ID through the
 * processor's _MAT entry or the MADT, and from there to a logical CPU;
 * I/O APIC IDs are found by interrupt base the same way. Also the _PDC
 * capability hand-shake and the processor _OSC for the HWP thermal LVT.
 * Entries come from firmware: one is matched only when its length covers
 * its type's layout and it lies wholly inside its buffer or table.
 */
#include <acpi/interp.h>
#include <acpi/processor.h>
#include <acpi/utils.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#undef pr_fmt
#define pr_fmt(fmt) "ACPI: " fmt

static u32 rd32(const u8 *p)
{
	u32 v;

	memcpy(&v, p, 4);
	return v;
}

static struct acpi_table_header *madt;
static bool madt_fetched;

static struct acpi_table_header *get_madt_table(void)
{
	if (!madt_fetched) {
		madt_fetched = true;
		if (acpi_get_table(ACPI_SIG_MADT, 0, &madt))
			madt = nullptr;
	}
	return madt;
}

static phys_cpuid_t map_mat_entry(acpi_handle handle, bool device, u32 acpi_id)
{
	struct acpi_buffer buffer = { ACPI_ALLOCATE_BUFFER, nullptr };
	phys_cpuid_t phys = PHYS_CPUID_INVALID;

	if (acpi_evaluate_object(handle, "_MAT", nullptr, &buffer))
		return phys;
	union acpi_object *obj = (union acpi_object *)buffer.pointer;

	if (obj && obj->type == ACPI_TYPE_BUFFER && obj->buffer.length >= 2)
		(void)acpi_match_madt_entry(obj->buffer.pointer, obj->buffer.length, device, acpi_id, &phys);
	kfree(buffer.pointer);
	return phys;
}

phys_cpuid_t acpi_get_phys_id(acpi_handle handle, int type, u32 acpi_id)
{
	phys_cpuid_t phys = map_mat_entry(handle, type == 1, acpi_id);

	if (phys == PHYS_CPUID_INVALID)
		phys = acpi_madt_lookup(get_madt_table(), type == 1, acpi_id);
	return phys;
}

phys_cpuid_t acpi_map_madt_entry(u32 acpi_id)
{
	struct acpi_table_header *t;

	if (acpi_get_table(ACPI_SIG_MADT, 0, &t))
		return PHYS_CPUID_INVALID;
	phys_cpuid_t phys = acpi_madt_lookup(t, true, acpi_id);

	acpi_put_table(t);
	return phys;
}

int acpi_map_cpuid(phys_cpuid_t phys_id, u32 acpi_id)
{
	unsigned int cpu;

	if (phys_id == PHYS_CPUID_INVALID) {
		if (nr_cpu_ids <= 1 && acpi_id == 0)
			return 0;
		return -EINVAL;
	}
	for_each_possible_cpu(cpu) {
		if (x86_cpu_apicid(cpu) == phys_id)
			return (int)cpu;
	}
	return -ENODEV;
}

int acpi_get_cpuid(acpi_handle handle, int type, u32 acpi_id)
{
	return acpi_map_cpuid(acpi_get_phys_id(handle, type, acpi_id), acpi_id);
}

static bool match_ioapic(const u8 *e, unsigned long room, u32 gsi_base, u64 *phys_addr, int *id)
{
	if (room < 2 || e[0] != ACPI_MADT_TYPE_IO_APIC || e[1] > room || e[1] < sizeof(struct acpi_madt_io_apic))
		return false;
	if (rd32(e + 8) != gsi_base)
		return false;
	*phys_addr = rd32(e + 4);
	*id = e[2];
	return true;
}

int acpi_get_ioapic_id(acpi_handle handle, u32 gsi_base, u64 *phys_addr)
{
	struct acpi_buffer buffer = { ACPI_ALLOCATE_BUFFER, nullptr };
	int id = -1;

	if (!acpi_evaluate_object(handle, "_MAT", nullptr, &buffer)) {
		union acpi_object *obj = (union acpi_object *)buffer.pointer;

		if (obj && obj->type == ACPI_TYPE_BUFFER && obj->buffer.length >= 2 &&
		    match_ioapic(obj->buffer.pointer, obj->buffer.length, gsi_base, phys_addr, &id)) {
			kfree(buffer.pointer);
			return id;
		}
		kfree(buffer.pointer);
	}
	struct acpi_table_header *t = get_madt_table();

	if (!t || t->length < sizeof(struct acpi_table_madt))
		return -1;
	const u8 *base = (const u8 *)t;

	for (u32 at = sizeof(struct acpi_table_madt); at + 2 <= t->length;) {
		if (match_ioapic(base + at, t->length - at, gsi_base, phys_addr, &id))
			return id;
		if (base[at + 1] < 2)
			break;
		at += base[at + 1];
	}
	return -1;
}

/* _PDC */

#define PDC_FEATURE_TM_ACC (0 * 32 + 22) /* CPUID leaf 1 EDX bit 22 */
#define PDC_FEATURE_MWAIT (4 * 32 + 3)	 /* CPUID leaf 1 ECX bit 3 */
#define IDLE_NOMWAIT 2
__weak int boot_option_idle_override;

void acpi_processor_set_pdc(acpi_handle handle)
{
	if (boot_cpu_data.x86_vendor != X86_VENDOR_RIZAZ && boot_cpu_data.x86_vendor != X86_VENDOR_CENTAUR)
		return;
	u32 words[3] = { 1, 1,
			 acpi_pdc_capabilities(boot_cpu_has(X86_FEATURE_EST), boot_cpu_has(PDC_FEATURE_TM_ACC),
					       boot_cpu_has(PDC_FEATURE_MWAIT),
					       boot_option_idle_override == IDLE_NOMWAIT) };
	union acpi_object obj;
	struct acpi_object_list list = { 1, &obj };

	obj.buffer.type = ACPI_TYPE_BUFFER;
	obj.buffer.length = sizeof(words);
	obj.buffer.pointer = (u8 *)words;
	if (acpi_evaluate_object(handle, "_PDC", &list, nullptr))
		acpi_handle_printk(KERN_DEBUG, handle, "Could not evaluate _PDC, using legacy perf control\n");
}

/* The processor ID of a Processor statement, or the _UID of a processor device. */
static bool processor_acpi_id(acpi_handle handle, bool *device, u32 *acpi_id)
{
	acpi_object_type t;

	if (acpi_get_type(handle, &t))
		return false;
	if (t == ACPI_TYPE_PROCESSOR) {
		union acpi_object obj;
		struct acpi_buffer b = { sizeof(obj), &obj };

		if (acpi_evaluate_object(handle, nullptr, nullptr, &b) || obj.type != ACPI_TYPE_PROCESSOR)
			return false;
		*device = false;
		*acpi_id = obj.processor.proc_id;
		return true;
	}
	unsigned long long uid;

	if (acpi_evaluate_integer(handle, "_UID", nullptr, &uid))
		return false;
	*device = true;
	*acpi_id = (u32)uid;
	return true;
}

static acpi_status early_init_pdc(acpi_handle handle, u32 lvl, void *context, void **rv)
{
	bool device;
	u32 acpi_id;

	(void)lvl;
	(void)context;
	(void)rv;
	if (processor_acpi_id(handle, &device, &acpi_id) && acpi_get_cpuid(handle, device ? 1 : 0, acpi_id) >= 0)
		acpi_processor_set_pdc(handle);
	return AE_OK;
}

void acpi_early_processor_set_pdc(void)
{
	(void)acpi_walk_namespace(ACPI_TYPE_PROCESSOR, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX, early_init_pdc, nullptr,
				  nullptr, nullptr);
	(void)acpi_get_devices("ACPI0007", early_init_pdc, nullptr, nullptr);
}

bool acpi_hwp_native_thermal_lvt_set;

static acpi_status acpi_hwp_native_thermal_lvt_osc(acpi_handle handle, u32 lvl, void *context, void **rv)
{
	u32 capbuf[2] = { 0, 0x1000 };
	struct acpi_osc_context osc = { (char *)"4077A616-290C-47BE-9EBD-D87058713953", 1,
					{ sizeof(capbuf), capbuf }, { 0, nullptr } };

	(void)lvl;
	(void)context;
	(void)rv;
	if (acpi_hwp_native_thermal_lvt_set)
		return AE_CTRL_TERMINATE;
	if (!acpi_run_osc(handle, &osc)) {
		u32 *ret = (u32 *)osc.ret.pointer;

		if (osc.ret.length > sizeof(u32) && (ret[1] & (1u << 12))) {
			acpi_handle_printk(KERN_INFO, handle, "_OSC native thermal LVT Acked\n");
			acpi_hwp_native_thermal_lvt_set = true;
		}
		kfree(osc.ret.pointer);
	}
	return AE_OK;
}

void acpi_early_processor_osc(void)
{
	if (!boot_cpu_has(X86_FEATURE_HWP))
		return;
	(void)acpi_walk_namespace(ACPI_TYPE_PROCESSOR, ACPI_ROOT_OBJECT, ACPI_UINT32_MAX,
				  acpi_hwp_native_thermal_lvt_osc, nullptr, nullptr, nullptr);
	(void)acpi_get_devices("ACPI0007", acpi_hwp_native_thermal_lvt_osc, nullptr, nullptr);
}
