/*
 * The local APIC as a device: finding and mapping it, choosing the
 * interrupt-delivery mode at start-up, programming the boot CPU's APIC
 * into a known state, and its own error and spurious interrupts. Every
 * register access goes through the active driver (apic->read/write).
 *
 * x2APIC: firmware may hand the CPUs over in x2APIC mode (registers
 * reached through MSRs); without interrupt remapping the kernel switches
 * to it only where the hypervisor says x2APIC works without remapping,
 * and then with physical destinations.
 */
#include <asm/irqflags.h>
#include <vatok/atomic.h>
#include <vatok/panic.h>
#include <asm/acpi.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/fixmap.h>
#include <asm/hardirq.h>
#include <asm/hw_irq.h>
#include <asm/i8259.h>
#include <asm/io_apic.h>
#include <asm/lapic_timer.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/x2apic.h>
#include <asm/x86_init.h>
#include <vatok/bitmap.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/hardirq.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/cmdline.h>
#include <vatok/cpumask.h>
#include <vatok/smp.h>
#include <vatok/string.h>

int disable_apic;
int apic_verbosity;
int apic_extnmi = APIC_EXTNMI_BSP;
enum apic_intr_mode_id apic_intr_mode;
int x2apic_mode;
static int x2apic_state;
bool virt_ext_dest_id;

/* What an interrupt-remapping unit reports when it can carry x2APIC destinations. */
constexpr int IRQ_REMAP_X2APIC_MODE = 1;
unsigned long mp_lapic_addr;
unsigned long apic_phys;
u32 boot_cpu_physical_apicid = 0xffffffffU;
u8 boot_cpu_apic_version;
int smp_found_config;
int pic_mode;

/* The mapped register page; null until the APIC is mapped. */
static volatile u8 *apic_base;

#define apic_printk(level, fmt, ...)                   \
	do {                                           \
		if (apic_verbosity >= (level))         \
			printk(fmt, ##__VA_ARGS__);    \
	} while (0)

u32 native_apic_mem_read(u32 reg)
{
	return *(volatile u32 *)(apic_base + reg);
}

void native_apic_mem_write(u32 reg, u32 v)
{
	*(volatile u32 *)(apic_base + reg) = v;
}

void native_apic_wait_icr_idle(void)
{
	while (native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY)
		cpu_relax();
}

u32 native_safe_apic_wait_icr_idle(void)
{
	u32 send_status;
	int timeout = 0;

	do {
		send_status = native_apic_mem_read(APIC_ICR) & APIC_ICR_BUSY;
		if (!send_status)
			break;
		inc_irq_stat(icr_read_retry_count);
		for (int i = 0; i < 100; i++)
			cpu_relax();
	} while (timeout++ < 1000);
	return send_status;
}

void native_apic_icr_write(u32 low, u32 id)
{
	unsigned long flags = native_irq_save();

	native_apic_mem_write(APIC_ICR2, SET_XAPIC_DEST_FIELD(id));
	native_apic_mem_write(APIC_ICR, low);
	native_irq_restore(flags);
}

u64 native_apic_icr_read(void)
{
	u32 icr1 = native_apic_mem_read(APIC_ICR);
	u32 icr2 = native_apic_mem_read(APIC_ICR2);

	return icr1 | ((u64)icr2 << 32);
}

/* x2APIC registers: one MSR per register, the registers x2APIC lacks answered or ignored here. */
u32 native_apic_msr_read(u32 reg)
{
	u64 msr;

	if (x2apic_read_is_synthetic(reg))
		return 0xffffffffU;
	rdmsrl(x2apic_msr(reg), msr);
	return (u32)msr;
}

void native_apic_msr_write(u32 reg, u32 v)
{
	if (x2apic_write_is_dropped(reg))
		return;
	wrmsrl(x2apic_msr(reg), v);
}

void native_apic_msr_eoi_write(u32 reg, u32 v)
{
	wrmsrl(x2apic_msr(APIC_EOI), APIC_EOI_ACK);
}

void native_x2apic_icr_write(u32 low, u32 id)
{
	wrmsrl(X2APIC_ICR_MSR, x2apic_icr(low, id));
}

u64 native_x2apic_icr_read(void)
{
	u64 val;

	rdmsrl(X2APIC_ICR_MSR, val);
	return val;
}

/* Whether the local APIC can be used at all. */
bool apic_is_enabled(void)
{
	return !disable_apic && boot_cpu_has(X86_FEATURE_APIC) && (apic_base || x2apic_mode);
}

bool arch_irq_work_has_interrupt(void)
{
	return apic_is_enabled();
}

int lapic_get_maxlvt(void)
{
	return (int)GET_APIC_MAXLVT(apic_read(APIC_LVR));
}

u32 read_apic_id(void)
{
	return apic->get_apic_id(apic_read(APIC_ID));
}

bool x2apic_enabled(void)
{
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_X2APIC))
		return false;
	rdmsrl(MSR_IA32_APICBASE, msr);
	return msr & X2APIC_ENABLE;
}

/* The processor may pin the APIC in x2APIC mode (xAPIC-disable status, reported through ARCH_CAPABILITIES). */
static bool x2apic_hw_locked(void)
{
	u64 ia32_cap, msr;

	if (!boot_cpu_has(X86_FEATURE_ARCH_CAPABILITIES))
		return false;
	rdmsrl(MSR_IA32_ARCH_CAPABILITIES, ia32_cap);
	if (!(ia32_cap & ARCH_CAP_XAPIC_DISABLE))
		return false;
	rdmsrl(MSR_IA32_XAPIC_DISABLE_STATUS, msr);
	return msr & LEGACY_XAPIC_DISABLED;
}

static void __x2apic_disable(void)
{
	static bool printed;
	u64 msr;

	if (!boot_cpu_has(X86_FEATURE_APIC))
		return;
	rdmsrl(MSR_IA32_APICBASE, msr);
	if (!(msr & X2APIC_ENABLE))
		return;
	/* Leaving x2APIC mode takes the APIC through "disabled" first. */
	wrmsrl(MSR_IA32_APICBASE, msr & ~(X2APIC_ENABLE | XAPIC_ENABLE));
	wrmsrl(MSR_IA32_APICBASE, msr & ~X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic disabled\n");
	}
}

static void __x2apic_enable(void)
{
	static bool printed;
	u64 msr;

	rdmsrl(MSR_IA32_APICBASE, msr);
	if (msr & X2APIC_ENABLE)
		return;
	wrmsrl(MSR_IA32_APICBASE, msr | X2APIC_ENABLE);
	if (!printed) {
		printed = true;
		pr_info("x2apic enabled\n");
	}
}

static int __init setup_nox2apic(char *str)
{
	if (x2apic_enabled()) {
		u64 apicid;

		rdmsrl(x2apic_msr(APIC_ID), apicid);
		if (apicid >= 255) {
			pr_warn("Apicid: %08x, cannot enforce nox2apic\n", (u32)apicid);
			return 0;
		}
		if (x2apic_hw_locked()) {
			pr_warn("APIC locked in x2apic mode, can't disable\n");
			return 0;
		}
		pr_warn("x2apic already enabled.\n");
		__x2apic_disable();
	}
	setup_clear_cpu_cap(X86_FEATURE_X2APIC);
	x2apic_state = X2APIC_DISABLED;
	x2apic_mode = 0;
	return 0;
}
early_param("nox2apic", setup_nox2apic);

/* Each CPU during its initialisation: follow the mode the boot CPU chose. */
void x2apic_setup(void)
{
	if (x2apic_state != X2APIC_ON_LOCKED && x2apic_hw_locked())
		pr_warn("x2apic lock mismatch between BSP and AP.\n");
	if (x2apic_state < X2APIC_ON) {
		__x2apic_disable();
		return;
	}
	__x2apic_enable();
}

static void __init x2apic_disable(void)
{
	int state = x2apic_state;
	u32 x2apic_id;

	x2apic_mode = 0;
	x2apic_state = X2APIC_DISABLED;
	if (state != X2APIC_ON)
		return;
	x2apic_id = read_apic_id();
	if (x2apic_id >= 255)
		panic("Cannot disable x2apic, id: %08x\n", x2apic_id);
	if (x2apic_hw_locked()) {
		pr_warn("Cannot disable locked x2apic, id: %08x\n", x2apic_id);
		return;
	}
	__x2apic_disable();
	register_lapic_address(mp_lapic_addr);
}

static void __init x2apic_enable(void)
{
	if (x2apic_state != X2APIC_OFF)
		return;
	x2apic_mode = 1;
	x2apic_state = X2APIC_ON;
	__x2apic_enable();
}

/*
 * Without remapping that can carry x2APIC destinations, x2APIC mode is
 * only safe where the hypervisor vouches for it, with IDs a device can
 * address (8 bits, or 15 with the extended destination ID).
 */
static void __init try_to_enable_x2apic(int remap_mode)
{
	if (x2apic_state == X2APIC_DISABLED)
		return;
	if (remap_mode != IRQ_REMAP_X2APIC_MODE) {
		u32 apic_limit = 255;

		if (!x86_init.hyper.x2apic_available()) {
			pr_info("x2apic: IRQ remapping doesn't support X2APIC mode\n");
			x2apic_disable();
			return;
		}
		if (x86_init.hyper.msi_ext_dest_id()) {
			virt_ext_dest_id = true;
			apic_limit = 32767;
		}
		x2apic_set_max_apicid(apic_limit);
		x2apic_phys = 1;
	}
	x2apic_enable();
}

void __init enable_IR_x2apic(void)
{
	unsigned long flags;
	/* No interrupt-remapping hardware is driven by this kernel. */
	int ir_stat = -ENODEV;
	int ret;

	if (skip_ioapic_setup) {
		pr_info("Not enabling interrupt remapping due to skipped IO-APIC setup\n");
		return;
	}
	if (ir_stat < 0 && !boot_cpu_has(X86_FEATURE_X2APIC))
		return;

	ret = save_ioapic_entries();
	if (ret) {
		pr_info("Saving IO-APIC state failed: %d\n", ret);
		return;
	}
	flags = native_irq_save();
	legacy_pic->mask_all();
	mask_ioapic_entries();

	try_to_enable_x2apic(ir_stat);

	if (ir_stat < 0)
		restore_ioapic_entries();
	legacy_pic->restore_mask();
	native_irq_restore(flags);
}

void __init check_x2apic(void)
{
	if (x2apic_enabled()) {
		pr_info("x2apic: enabled by BIOS, switching to x2apic ops\n");
		x2apic_mode = 1;
		x2apic_state = x2apic_hw_locked() ? X2APIC_ON_LOCKED : X2APIC_ON;
	} else if (!boot_cpu_has(X86_FEATURE_X2APIC)) {
		x2apic_state = X2APIC_DISABLED;
	}
}

void __init register_lapic_address(unsigned long address)
{
	mp_lapic_addr = address;
	if (!x2apic_mode) {
		/* A permanent slot: the registers stay reachable after the page-table switch. */
		set_fixmap_nocache(FIX_APIC_BASE, address & PAGE_MASK);
		apic_base = (volatile u8 *)(__fix_to_virt(FIX_APIC_BASE) + (address & ~PAGE_MASK));
		apic_phys = address;
		apic_printk(APIC_VERBOSE, "mapped APIC to %16lx (%16lx)\n", (unsigned long)apic_base, address);
	}
	if (boot_cpu_physical_apicid == 0xffffffffU && apic_base) {
		boot_cpu_physical_apicid = read_apic_id();
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

void __init init_apic_mappings(void)
{
	if (apic_validate_deadline_timer())
		pr_info("TSC deadline timer available\n");

	/* No register page in x2APIC mode: the ID comes through the MSRs. */
	if (x2apic_mode) {
		boot_cpu_physical_apicid = read_apic_id();
		return;
	}

	if (!smp_found_config && !boot_cpu_has(X86_FEATURE_APIC)) {
		pr_info("No local APIC present\n");
		pr_info("APIC: disable apic facility\n");
		pr_info("APIC: switched to apic NOOP\n");
		apic = &apic_noop;
		disable_apic = 1;
		return;
	}
	if (disable_apic)
		return;
	if (!smp_found_config)
		mp_lapic_addr = APIC_DEFAULT_PHYS_BASE;
	if (!acpi_lapic && !smp_found_config)
		register_lapic_address(mp_lapic_addr);
	else if (!apic_base)
		register_lapic_address(mp_lapic_addr);

	u32 new_apicid = read_apic_id();
	if (boot_cpu_physical_apicid != new_apicid) {
		boot_cpu_physical_apicid = new_apicid;
		boot_cpu_apic_version = (u8)GET_APIC_VERSION(apic_read(APIC_LVR));
	}
}

/* Mask every local vector table entry, error entry first so that masking raises no error. */
void clear_local_APIC(void)
{
	int maxlvt;
	u32 v;

	if (!x2apic_mode && !apic_base)
		return;
	maxlvt = lapic_get_maxlvt();
	if (maxlvt >= 3) {
		v = ERROR_APIC_VECTOR;
		apic_write(APIC_LVTERR, v | APIC_LVT_MASKED);
	}
	v = apic_read(APIC_LVTT);
	apic_write(APIC_LVTT, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT0);
	apic_write(APIC_LVT0, v | APIC_LVT_MASKED);
	v = apic_read(APIC_LVT1);
	apic_write(APIC_LVT1, v | APIC_LVT_MASKED);
	if (maxlvt >= 4) {
		v = apic_read(APIC_LVTPC);
		apic_write(APIC_LVTPC, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 5) {
		v = apic_read(APIC_LVTTHMR);
		apic_write(APIC_LVTTHMR, v | APIC_LVT_MASKED);
	}
	if (maxlvt >= 6) {
		v = apic_read(APIC_LVTCMCI);
		if (!(v & APIC_LVT_MASKED))
			apic_write(APIC_LVTCMCI, v | APIC_LVT_MASKED);
	}
	apic_write(APIC_LVTT, APIC_LVT_MASKED);
	apic_write(APIC_LVT0, APIC_LVT_MASKED);
	apic_write(APIC_LVT1, APIC_LVT_MASKED);
	if (maxlvt >= 3)
		apic_write(APIC_LVTERR, APIC_LVT_MASKED);
	if (maxlvt >= 4)
		apic_write(APIC_LVTPC, APIC_LVT_MASKED);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	(void)apic_read(APIC_ESR);
}

void apic_soft_disable(void)
{
	clear_local_APIC();
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
}

void disable_local_APIC(void)
{
	if (!x2apic_mode && !apic_base)
		return;
	apic_soft_disable();
}

void lapic_shutdown(void)
{
	if (!boot_cpu_has(X86_FEATURE_APIC) && !(smp_found_config && !disable_apic))
		return;
	unsigned long flags = native_irq_save();
	disable_local_APIC();
	native_irq_restore(flags);
}

/* Without an SMP configuration: virtual-wire mode, the 8259 delivering through LINT0. */
void __init init_bsp_APIC(void)
{
	u32 value;

	if (smp_found_config || !boot_cpu_has(X86_FEATURE_APIC) || disable_apic)
		return;
	clear_local_APIC();

	value = apic_read(APIC_SPIV);
	value &= ~APIC_TPRI_MASK;
	value |= APIC_SPIV_APIC_ENABLED | APIC_SPIV_FOCUS_DISABLED | 0xff;
	apic_write(APIC_SPIV, value);

	apic_write(APIC_LVT0, APIC_DM_EXTINT);
	value = APIC_DM_NMI;
	if (apic_extnmi == APIC_EXTNMI_NONE)
		value |= APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

static void lapic_setup_esr(void)
{
	u32 oldvalue, value, maxlvt;

	if (apic->disable_esr) {
		pr_info("Leaving ESR disabled.\n");
		return;
	}
	maxlvt = (u32)lapic_get_maxlvt();
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	oldvalue = apic_read(APIC_ESR);
	apic_write(APIC_LVTERR, ERROR_APIC_VECTOR);
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	value = apic_read(APIC_ESR);
	if (value != oldvalue)
		apic_printk(APIC_VERBOSE, "ESR value before enabling vector: 0x%08x  after: 0x%08x\n", oldvalue,
			    value);
}

/* Acknowledge in-service vectors left over from before (a kexec, say) until IRR and ISR are empty. */
static void apic_pending_intr_clear(void)
{
	unsigned long isr[8], irr[8];

	for (int rounds = 0; rounds < 512; rounds++) {
		bool isr_set = false, irr_set = false;

		for (int i = 0; i < 8; i++) {
			irr[i] = apic_read(APIC_IRR + i * 0x10);
			isr[i] = apic_read(APIC_ISR + i * 0x10);
			if (isr[i])
				isr_set = true;
			if (irr[i])
				irr_set = true;
		}
		if (isr_set) {
			for (int i = 0; i < 8; i++)
				for (unsigned long b = isr[i]; b; b &= b - 1)
					apic_eoi();
			continue;
		}
		if (!irr_set)
			return;
	}
	pr_warn("APIC: Stale IRR: %*pb ISR: %*pb\n", 256, irr, 256, isr);
}

/* Per-CPU set-up, interrupts off. */
void setup_local_APIC(void)
{
	int cpu = smp_processor_id();
	u32 value;

	if (disable_apic) {
		disable_ioapic_support();
		return;
	}
	apic_write(APIC_SPIV, apic_read(APIC_SPIV) & ~APIC_SPIV_APIC_ENABLED);
	BUG_ON(!apic->apic_id_registered());
	apic->init_apic_ldr();

	/* Accept every vector above the exceptions. */
	value = apic_read(APIC_TASKPRI);
	value &= ~APIC_TPRI_MASK;
	value |= 0x10;
	apic_write(APIC_TASKPRI, value);

	apic_pending_intr_clear();

	value = apic_read(APIC_SPIV);
	value &= ~APIC_TPRI_MASK;
	value |= APIC_SPIV_APIC_ENABLED | SPURIOUS_APIC_VECTOR;
	apic_write(APIC_SPIV, value);

	/* LINT0 carries the 8259: virtual wire on the boot CPU in PIC mode or without I/O APIC routing. */
	value = apic_read(APIC_LVT0) & APIC_LVT_MASKED;
	if (!cpu && (pic_mode || !value || skip_ioapic_setup)) {
		value = APIC_DM_EXTINT;
		apic_printk(APIC_VERBOSE, "enabled ExtINT on CPU#%d\n", cpu);
	} else {
		value = APIC_DM_EXTINT | APIC_LVT_MASKED;
		apic_printk(APIC_VERBOSE, "masked ExtINT on CPU#%d\n", cpu);
	}
	apic_write(APIC_LVT0, value);

	if ((!cpu && apic_extnmi != APIC_EXTNMI_NONE) || apic_extnmi == APIC_EXTNMI_ALL)
		value = APIC_DM_NMI;
	else
		value = APIC_DM_NMI | APIC_LVT_MASKED;
	apic_write(APIC_LVT1, value);
}

void __init apic_intr_mode_select(void)
{
	if (disable_apic) {
		pr_info("APIC disabled via kernel command line\n");
		apic_intr_mode = APIC_PIC;
		return;
	}
	if (!boot_cpu_has(X86_FEATURE_APIC)) {
		disable_apic = 1;
		pr_info("APIC disabled by BIOS\n");
		apic_intr_mode = APIC_PIC;
		return;
	}
	if (!smp_found_config) {
		disable_ioapic_support();
		if (!acpi_lapic) {
			pr_info("APIC: ACPI MADT or MP tables are not detected\n");
			apic_intr_mode = APIC_VIRTUAL_WIRE_NO_CONFIG;
			return;
		}
		apic_intr_mode = APIC_VIRTUAL_WIRE;
		return;
	}
	if (read_apic_id() != boot_cpu_physical_apicid)
		panic("Boot APIC ID in local APIC unexpected (%d vs %d)", read_apic_id(), boot_cpu_physical_apicid);
	apic_intr_mode = APIC_SYMMETRIC_IO;
}

void __init apic_intr_mode_init(void)
{
	switch (apic_intr_mode) {
	case APIC_PIC:
		pr_info("APIC: Keep in PIC mode(8259)\n");
		return;
	case APIC_VIRTUAL_WIRE:
		pr_info("APIC: Switch to virtual wire mode setup\n");
		break;
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		pr_info("APIC: Switch to virtual wire mode setup with no configuration\n");
		break;
	case APIC_SYMMETRIC_IO:
		pr_info("APIC: Switch to symmetric I/O mode setup\n");
		break;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		pr_info("APIC: Switch to symmetric I/O mode setup in no SMP routine\n");
		break;
	}

	default_setup_apic_routing();
	if (x86_platform.apic_post_init)
		x86_platform.apic_post_init();

	if (apic_intr_mode == APIC_VIRTUAL_WIRE_NO_CONFIG) {
		apic_write(APIC_ID, apic->set_apic_id(boot_cpu_physical_apicid));
		memset(&phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
		set_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);
	}
	setup_local_APIC();
	enable_IO_APIC();
	lapic_setup_esr();
	setup_IO_APIC();
	lapic_update_legacy_vectors();
}

void __init sync_Arb_IDs(void)
{
	/* Every processor this kernel runs on has an APIC that needs no arbitration-ID sync. */
}

static const char *const error_reasons[] = {
	"Send CS error",	"Receive CS error",	   "Send accept error",	      "Receive accept error",
	"Redirectable IPI",	"Send illegal vector",	   "Received illegal vector", "Illegal register address",
};

extern "C" void sysvec_error_interrupt(struct pt_regs *regs)
{
	u32 v;

	irq_enter_rcu();
	if (lapic_get_maxlvt() > 3)
		apic_write(APIC_ESR, 0);
	v = apic_read(APIC_ESR);
	apic_eoi();
	atomic_inc(&irq_err_count);

	apic_printk(APIC_DEBUG, KERN_DEBUG "APIC error on CPU%d: %02x", smp_processor_id(), v);
	v &= 0xff;
	for (unsigned int i = 0; v; i++, v >>= 1) {
		if (v & 1)
			apic_printk(APIC_DEBUG, KERN_CONT " : %s", error_reasons[i]);
	}
	apic_printk(APIC_DEBUG, KERN_CONT "\n");
	irq_exit_rcu();
}

static void handle_spurious_interrupt(u8 vector)
{
	u32 v;

	inc_irq_stat(irq_spurious_count);
	if (vector == SPURIOUS_APIC_VECTOR) {
		pr_info("Spurious APIC interrupt (vector 0xFF) on CPU#%d, should never happen.\n", smp_processor_id());
		return;
	}
	v = apic_read(APIC_ISR + ((vector & ~0x1f) >> 1));
	if (v & (1U << (vector & 0x1f))) {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Acked\n", vector, smp_processor_id());
		apic_eoi();
	} else {
		pr_info("Spurious interrupt (vector 0x%02x) on CPU#%d. Not pending!\n", vector, smp_processor_id());
	}
}

extern "C" void spurious_interrupt(struct pt_regs *regs, unsigned long vector)
{
	irq_enter_rcu();
	handle_spurious_interrupt((u8)vector);
	irq_exit_rcu();
}

extern "C" void sysvec_spurious_apic_interrupt(struct pt_regs *regs)
{
	irq_enter_rcu();
	handle_spurious_interrupt(SPURIOUS_APIC_VECTOR);
	irq_exit_rcu();
}

static int __init parse_disable_apic(char *arg)
{
	disable_apic = 1;
	setup_clear_cpu_cap(X86_FEATURE_APIC);
	return 0;
}
early_param("disableapic", parse_disable_apic);

static int __init parse_nolapic(char *arg)
{
	return parse_disable_apic(arg);
}
early_param("nolapic", parse_nolapic);

static int __init apic_set_verbosity(char *arg)
{
	if (!arg) {
		skip_ioapic_setup = 0;
		return 0;
	}
	if (strcmp("debug", arg) == 0)
		apic_verbosity = APIC_DEBUG;
	else if (strcmp("verbose", arg) == 0)
		apic_verbosity = APIC_VERBOSE;
	else {
		pr_warn("APIC Verbosity level %s not recognised use apic=verbose or apic=debug\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic", apic_set_verbosity);

static int __init apic_set_extnmi(char *arg)
{
	if (!arg)
		return -EINVAL;
	if (!strncmp("all", arg, 3))
		apic_extnmi = APIC_EXTNMI_ALL;
	else if (!strncmp("none", arg, 4))
		apic_extnmi = APIC_EXTNMI_NONE;
	else if (!strncmp("bsp", arg, 3))
		apic_extnmi = APIC_EXTNMI_BSP;
	else {
		pr_warn("Unknown external NMI delivery mode `%s' ignored\n", arg);
		return -EINVAL;
	}
	return 0;
}
early_param("apic_extnmi", apic_set_extnmi);

static int __init parse_lapic(char *arg)
{
	if (arg && !strncmp(arg, "notscdeadline", 13))
		setup_clear_cpu_cap(X86_FEATURE_TSC_DEADLINE_TIMER);
	return 0;
}
early_param("lapic", parse_lapic);

/* How many CPUs' registers the boot-time register dump shows. */
unsigned int show_lapic = 1;

static int __init setup_show_lapic(char *arg)
{
	int num = -1;

	if (!strcmp(arg, "all")) {
		show_lapic = 8192;
	} else {
		(void)get_option(&arg, &num);
		if (num >= 0)
			show_lapic = (unsigned int)num;
	}
	return 1;
}
__setup("show_lapic=", setup_show_lapic);

static void print_APIC_field(int base)
{
	printk(KERN_DEBUG);
	for (int i = 0; i < 8; i++)
		pr_cont("%08x", apic_read((u32)(base + i * 0x10)));
	pr_cont("\n");
}

/* One CPU's local APIC registers (debug level; the ID and version at info level). */
static void print_local_APIC(void *dummy)
{
	unsigned int v, ver, maxlvt;

	printk(KERN_DEBUG "printing local APIC contents on CPU#%d/%d:\n", smp_processor_id(), (int)read_apic_id());
	v = apic_read(APIC_ID);
	pr_info("... APIC ID:      %08x (%01x)\n", v, read_apic_id());
	v = apic_read(APIC_LVR);
	pr_info("... APIC VERSION: %08x\n", v);
	ver = GET_APIC_VERSION(v);
	maxlvt = (unsigned int)lapic_get_maxlvt();

	v = apic_read(APIC_TASKPRI);
	printk(KERN_DEBUG "... APIC TASKPRI: %08x (%02x)\n", v, v & 0xff);
	if (APIC_INTEGRATED(ver) && !APIC_XAPIC(ver)) {
		v = apic_read(APIC_ARBPRI);
		printk(KERN_DEBUG "... APIC ARBPRI: %08x (%02x)\n", v, v & 0xff);
	}
	if (APIC_INTEGRATED(ver)) {
		v = apic_read(APIC_PROCPRI);
		printk(KERN_DEBUG "... APIC PROCPRI: %08x\n", v);
	}
	if (maxlvt == 3) {
		v = apic_read(APIC_RRR);
		printk(KERN_DEBUG "... APIC RRR: %08x\n", v);
	}
	v = apic_read(APIC_LDR);
	printk(KERN_DEBUG "... APIC LDR: %08x\n", v);
	if (!x2apic_mode) {
		v = apic_read(APIC_DFR);
		printk(KERN_DEBUG "... APIC DFR: %08x\n", v);
	}
	v = apic_read(APIC_SPIV);
	printk(KERN_DEBUG "... APIC SPIV: %08x\n", v);

	printk(KERN_DEBUG "... APIC ISR field:\n");
	print_APIC_field(APIC_ISR);
	printk(KERN_DEBUG "... APIC TMR field:\n");
	print_APIC_field(APIC_TMR);
	printk(KERN_DEBUG "... APIC IRR field:\n");
	print_APIC_field(APIC_IRR);

	if (APIC_INTEGRATED(ver)) {
		v = apic_read(APIC_ESR);
		printk(KERN_DEBUG "... APIC ESR: %08x\n", v);
	}
	v = apic_read(APIC_ICR);
	printk(KERN_DEBUG "... APIC ICR: %08x\n", v);
	v = apic_read(APIC_ICR2);
	printk(KERN_DEBUG "... APIC ICR2: %08x\n", v);
	v = apic_read(APIC_LVTT);
	printk(KERN_DEBUG "... APIC LVTT: %08x\n", v);
	if (maxlvt > 3) {
		v = apic_read(APIC_LVTPC);
		printk(KERN_DEBUG "... APIC LVTPC: %08x\n", v);
	}
	v = apic_read(APIC_LVT0);
	printk(KERN_DEBUG "... APIC LVT0: %08x\n", v);
	v = apic_read(APIC_LVT1);
	printk(KERN_DEBUG "... APIC LVT1: %08x\n", v);
	if (maxlvt > 2) {
		v = apic_read(APIC_LVTERR);
		printk(KERN_DEBUG "... APIC LVTERR: %08x\n", v);
	}
	v = apic_read(APIC_TMICT);
	printk(KERN_DEBUG "... APIC TMICT: %08x\n", v);
	v = apic_read(APIC_TMCCT);
	printk(KERN_DEBUG "... APIC TMCCT: %08x\n", v);
	v = apic_read(APIC_TDCR);
	printk(KERN_DEBUG "... APIC TDCR: %08x\n", v);
}

/*
 * The boot-time register dump ("apic=verbose" or "apic=debug"): the PIC,
 * then the local APICs of the first show_lapic online CPUs.
 */
static int __init print_ICs(void)
{
	unsigned int cpu;

	if (!apic_verbosity)
		return 0;
	print_PIC();
	if (!boot_cpu_has(X86_FEATURE_APIC) && !smp_found_config)
		return 0;
	for_each_online_cpu(cpu) {
		if (cpu >= show_lapic)
			break;
		(void)smp_call_function_single((int)cpu, print_local_APIC, nullptr, 1);
	}
	return 0;
}
late_initcall(print_ICs);
