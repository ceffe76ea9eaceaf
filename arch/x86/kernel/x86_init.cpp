/*
 * The platform operation tables with their plain-PC defaults. Entries
 * whose default function belongs to a subsystem that is not built yet
 * stay empty until that subsystem fills them in.
 */
#include <asm/time.h>
#include <asm/apic.h>
#include <asm/e820.h>
#include <asm/hw_irq.h>
#include <asm/io.h>
#include <asm/lapic_timer.h>
#include <asm/probe_roms.h>
#include <asm/realmode.h>
#include <asm/setup.h>
#include <asm/time.h>
#include <asm/x86_init.h>
#include <vatok/init.h>
#include <vatok/mm.h>

void __init x86_init_noop(void)
{
}

void __init x86_init_uint_noop(unsigned int unused)
{
}

bool __init bool_x86_init_noop(void)
{
	return false;
}

void x86_op_int_noop(int cpu)
{
}

int __init iommu_init_noop(void)
{
	return 0;
}

void iommu_shutdown_noop(void)
{
}

void __init x86_wallclock_init(void)
{
}

/* The legacy ISA hole, 0xa0000 to 0x100000, has no page-attribute tracking. */
bool is_ISA_range(u64 start, u64 end)
{
	return start > 0x9ffff && end <= 0x100000;
}

void default_nmi_init(void)
{
}

/* The NMI status and control port. */
unsigned char default_get_nmi_reason(void)
{
	return inb(0x61);
}

static bool enc_status_change_prepare_noop(unsigned long vaddr, int npages, bool enc)
{
	return true;
}

/*
 * Without memory encryption nothing changed: report success, so that a
 * caller that reaches here by mistake does not fail a change it never
 * asked the hardware for.
 */
static bool enc_status_change_finish_noop(unsigned long vaddr, int npages, bool enc)
{
	return true;
}

static bool enc_tlb_flush_required_noop(bool enc)
{
	return false;
}

static bool enc_cache_flush_required_noop(void)
{
	return false;
}

/* Start-up data: nothing may use it once start-up is over. */
struct x86_init_ops x86_init __initdata = {
	.resources = {
		.probe_roms = probe_roms,
		.reserve_resources = reserve_standard_io_resources,
		.memory_setup = e820__memory_setup_default,
	},
	.mpparse = {
		.setup_ioapic_ids = x86_init_noop,
		.find_smp_config = x86_init_noop,
		.get_smp_config = x86_init_uint_noop,
	},
	.irqs = {
		.pre_vector_init = init_ISA_irqs,
		.intr_init = native_init_IRQ,
		.intr_mode_select = apic_intr_mode_select,
		.intr_mode_init = apic_intr_mode_init,
		.create_pci_msi_domain = nullptr,
	},
	.oem = {
		.arch_setup = x86_init_noop,
		.banner = nullptr,
	},
	.paging = {
		.pagetable_init = paging_init,
	},
	.timers = {
		.setup_percpu_clockev = setup_boot_APIC_clock,
		.timer_init = hpet_time_init,
		.wallclock_init = x86_wallclock_init,
	},
	.iommu = {
		.iommu_init = iommu_init_noop,
	},
	.pci = {},
	.hyper = {
		.init_platform = x86_init_noop,
		.guest_late_init = x86_init_noop,
		.x2apic_available = bool_x86_init_noop,
		.msi_ext_dest_id = bool_x86_init_noop,
		.init_mem_mapping = x86_init_noop,
		.init_after_bootmem = x86_init_noop,
	},
	.acpi = {},
};

struct x86_cpuinit_ops x86_cpuinit = {
	.setup_percpu_clockev = setup_secondary_APIC_clock,
	.early_percpu_clock_init = x86_init_noop,
	.fixup_cpu_id = nullptr,
};

struct x86_platform_ops x86_platform __ro_after_init = {
	.calibrate_cpu = nullptr,
	.calibrate_tsc = nullptr,
	.get_wallclock = nullptr,
	.set_wallclock = nullptr,
	.iommu_shutdown = iommu_shutdown_noop,
	.is_untracked_pat_range = is_ISA_range,
	.nmi_init = default_nmi_init,
	.get_nmi_reason = default_get_nmi_reason,
	.save_sched_clock_state = nullptr,
	.restore_sched_clock_state = nullptr,
	.apic_post_init = nullptr,
	.legacy = {},
	.set_legacy_features = nullptr,
	.realmode_reserve = reserve_real_mode,
	.realmode_init = init_real_mode,
	.hyper = {
		.pin_vcpu = x86_op_int_noop,
		.sev_es_hcall_prepare = nullptr,
		.sev_es_hcall_finish = nullptr,
	},
	.guest = {
		.enc_status_change_prepare = enc_status_change_prepare_noop,
		.enc_status_change_finish = enc_status_change_finish_noop,
		.enc_tlb_flush_required = enc_tlb_flush_required_noop,
		.enc_cache_flush_required = enc_cache_flush_required_noop,
	},
};

struct x86_apic_ops x86_apic_ops __ro_after_init = {
	.io_apic_read = nullptr,
	.restore = nullptr,
};
