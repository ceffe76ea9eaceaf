/*
 * What the two x2APIC drivers share: the fenced interrupt-command writes,
 * the shorthand and self IPIs, and the register-model answers that are
 * the same in physical and cluster mode.
 */
#ifndef _ARCH_X86_KERNEL_APIC_X2APIC_H
#define _ARCH_X86_KERNEL_APIC_X2APIC_H

#include <asm/apic.h>
#include <vatok/types.h>

void x2apic_wrmsr_fence(void);
void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest);
void __x2apic_send_IPI_shorthand(int vector, u32 which);
void x2apic_send_IPI_allbutself(int vector);
void x2apic_send_IPI_all(int vector);
void x2apic_send_IPI_self(int vector);
void x2apic_wait_icr_idle(void);
u32 safe_x2apic_wait_icr_idle(void);
int x2apic_apic_id_valid(u32 apicid);
int x2apic_apic_id_registered(void);
u32 x2apic_get_apic_id(unsigned long id);
u32 x2apic_set_apic_id(unsigned int id);
int x2apic_phys_pkg_id(int initial_apicid, int index_msb);

/* The driver record of an x2APIC mode: what differs is how a target is addressed. */
#define X2APIC_DRIVER(send_ipi, send_mask, send_mask_allbutself, logical, calc, probe_fn, madt_check, ldr, drv_name) \
	{                                                                                                   \
		.eoi_write = native_apic_msr_eoi_write, .native_eoi_write = native_apic_msr_eoi_write,      \
		.write = native_apic_msr_write, .read = native_apic_msr_read,                               \
		.wait_icr_idle = x2apic_wait_icr_idle, .safe_wait_icr_idle = safe_x2apic_wait_icr_idle,     \
		.send_IPI = send_ipi, .send_IPI_mask = send_mask,                                           \
		.send_IPI_mask_allbutself = send_mask_allbutself,                                           \
		.send_IPI_allbutself = x2apic_send_IPI_allbutself, .send_IPI_all = x2apic_send_IPI_all,     \
		.send_IPI_self = x2apic_send_IPI_self, .disable_esr = 0,                                    \
		.delivery_mode = APIC_DELIVERY_MODE_FIXED, .dest_mode_logical = logical,                    \
		.calc_dest_apicid = calc, .icr_read = native_x2apic_icr_read,                               \
		.icr_write = native_x2apic_icr_write, .probe = probe_fn, .acpi_madt_oem_check = madt_check, \
		.apic_id_valid = x2apic_apic_id_valid, .apic_id_registered = x2apic_apic_id_registered,     \
		.check_apicid_used = nullptr, .init_apic_ldr = ldr, .ioapic_phys_id_map = nullptr,          \
		.setup_apic_routing = nullptr, .cpu_present_to_apicid = default_cpu_present_to_apicid,      \
		.apicid_to_cpu_present = nullptr,                                                           \
		.check_phys_apicid_present = default_check_phys_apicid_present,                             \
		.phys_pkg_id = x2apic_phys_pkg_id, .get_apic_id = x2apic_get_apic_id,                       \
		.set_apic_id = x2apic_set_apic_id, .wakeup_secondary_cpu = nullptr,                         \
		.wakeup_secondary_cpu_64 = nullptr, .inquire_remote_apic = nullptr, .name = drv_name,       \
	}

#endif
