/*
 * The x86 machine's own restart, halt and power-off: the operations table
 * the generic shutdown paths call, and the restart that tries the ways of
 * resetting a PC in a fixed fallback order (the ACPI reset register, the
 * keyboard controller, EFI, the BIOS, the 0xCF9 reset-control port and a
 * triple fault) until one of them takes the machine away.
 */
#include <acpi/interp.h>
#include <asm/apic.h>
#include <asm/cpufeature.h>
#include <asm/delay.h>
#include <asm/desc_defs.h>
#include <asm/hpet.h>
#include <asm/extable_fixup_types.h>
#include <asm/io.h>
#include <asm/irq_vectors.h>
#include <asm/msr.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <asm/smp.h>
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/rcupdate.h>
#include <vatok/reboot.h>

struct machine_ops {
	void (*restart)(char *cmd);
	void (*halt)(void);
	void (*power_off)(void);
	void (*shutdown)(void);
	void (*crash_shutdown)(struct pt_regs *regs);
	void (*emergency_restart)(void);
};

static int reboot_emergency;
static bool port_cf9_safe;

/* Clears the VM control structures loaded on this CPU; set by a hypervisor module, read under RCU. */
void (*crash_vmclear_loaded_vmcss)(void);

#define X86_CR4_VMXE_BIT 13
#define MSR_VM_HSAVE_PA_ADDR 0xc0010117
#define MSR_EFER_ADDR 0xc0000080
#define EFER_SVME_BIT 12

static bool cpu_has_vmx(void)
{
	return boot_cpu_has(X86_FEATURE_VMX);
}

static bool cpu_has_svm(void)
{
	return (boot_cpu_data.x86_vendor == X86_VENDOR_AMD || boot_cpu_data.x86_vendor == X86_VENDOR_HYGON) &&
	       boot_cpu_has(X86_FEATURE_SVM);
}

/* This CPU leaves VMX or SVM operation, so that a reset or the next kernel finds it plain. */
void cpu_emergency_disable_virtualization(void)
{
	void (*vmclear)(void);

	rcu_read_lock();
	vmclear = READ_ONCE(crash_vmclear_loaded_vmcss);
	if (vmclear)
		vmclear();
	rcu_read_unlock();

	if (cpu_has_vmx() && (__read_cr4() & (1UL << X86_CR4_VMXE_BIT))) {
		unsigned long flags = native_irq_save();

		/* A fault (not in VMX operation after all) is passed over. */
		asm volatile("1: vmxoff\n2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_DEFAULT) : : : "cc", "memory");
		native_write_cr4(__read_cr4() & ~(1UL << X86_CR4_VMXE_BIT));
		native_irq_restore(flags);
	}

	if (cpu_has_svm()) {
		u64 efer;

		wrmsrl(MSR_VM_HSAVE_PA_ADDR, 0);
		rdmsrl(MSR_EFER_ADDR, efer);
		if (efer & (1ULL << EFER_SVME_BIT)) {
			asm volatile("1: stgi\n2:\n" _ASM_EXTABLE_TYPE(1b, 2b, EX_TYPE_DEFAULT) : : : "memory");
			wrmsrl(MSR_EFER_ADDR, efer & ~(1ULL << EFER_SVME_BIT));
		}
	}
}

/* The NMI shoot-down ---------------------------------------------------------- */

static int crashing_cpu = -1;
static nmi_shootdown_cb shootdown_callback;
static atomic_t waiting_for_crash_ipi;
static int crash_ipi_issued;

/* NMI context. The shoot-down happens once: CPUs that take it never come back. */
static int crash_nmi_callback(unsigned int val, struct pt_regs *regs)
{
	int cpu = smp_processor_id();

	if (cpu == crashing_cpu)
		return NMI_HANDLED;

	local_irq_disable();
	if (shootdown_callback)
		shootdown_callback(cpu, regs);
	cpu_emergency_disable_virtualization();
	atomic_dec(&waiting_for_crash_ipi);

	asm volatile("hlt");
	for (;;)
		cpu_relax();
	return NMI_HANDLED;
}

static struct nmiaction crash_nmi_action = {
	.handler = crash_nmi_callback,
	.flags = NMI_FLAG_FIRST,
	.name = "crash",
};

/* Local interrupts off. Every other CPU runs callback from its NMI handler and halts. */
void nmi_shootdown_cpus(nmi_shootdown_cb callback)
{
	if (READ_ONCE(crash_ipi_issued)) {
		WARN_ONCE(1, "Overriding previous nmi shootdown callback");
		return;
	}

	crashing_cpu = smp_processor_id();
	shootdown_callback = callback;
	atomic_set(&waiting_for_crash_ipi, (int)num_online_cpus() - 1);

	if (__register_nmi_handler(NMI_LOCAL, &crash_nmi_action))
		return;

	/* The state above is seen by the NMI handlers before they can run. */
	__atomic_thread_fence(__ATOMIC_RELEASE);
	apic_send_IPI_allbutself(NMI_VECTOR);
	WRITE_ONCE(crash_ipi_issued, 1);

	for (int msecs = 1000; atomic_read(&waiting_for_crash_ipi) > 0 && msecs; msecs--)
		mdelay(1);
}

/* From an NMI handler that was running when the shoot-down NMI came. */
void run_crash_ipi_callback(struct pt_regs *regs)
{
	if (READ_ONCE(crash_ipi_issued))
		crash_nmi_callback(0, regs);
}

/* A CPU that panicked in NMI context after another: parked here, still answering a shoot-down. */
[[noreturn]] void nmi_panic_self_stop(struct pt_regs *regs)
{
	for (;;) {
		run_crash_ipi_callback(regs);
		cpu_relax();
	}
}

/* Writes the FADT's reset register when the firmware offers one; returns when that did nothing. */
void __weak acpi_reboot(void)
{
	struct acpi_generic_address *rr = &acpi_gbl_FADT.reset_register;

	if (acpi_gbl_FADT.header.revision < 2 || !(acpi_gbl_FADT.flags & ACPI_FADT_RESET_REGISTER))
		return;
	if (!rr->address || rr->bit_width != 8 || rr->bit_offset)
		return;

	/* Port space only: a memory-mapped or configuration-space register needs mappings not kept here. */
	if (rr->space_id == ACPI_ADR_SPACE_SYSTEM_IO)
		outb(acpi_gbl_FADT.reset_value, (u16)rr->address);
}

/* EFI's ResetSystem, where the firmware has runtime services. */
void __weak efi_reboot(enum reboot_mode mode, const char *data)
{
}

static void mach_reboot_fixups(void)
{
}

static int kb_wait(void)
{
	for (int i = 0; i < 0x10000; i++) {
		if ((inb(0x64) & 0x02) == 0)
			return 0;
		udelay(2);
	}
	return -1;
}

/* An empty IDT and a breakpoint: the processor can only shut down. */
static void triple_fault(void)
{
	struct desc_ptr no_idt = { 0, 0 };

	asm volatile("lidt %0" : : "m"(no_idt));
	asm volatile("int3");
}

/*
 * The BIOS reset through real mode: the trampoline image carries no
 * real-mode restart entry yet, so there is nothing to jump to and the
 * caller goes on to the last resort.
 */
static void machine_real_restart(unsigned int type)
{
	local_irq_disable();
	outb(0x8f, 0x70);
	outb(0x00, 0x71);
}

static void native_machine_emergency_restart(void)
{
	enum reboot_type orig_type = reboot_type;
	int attempt = 0;

	if (reboot_emergency) {
		local_irq_disable();
		if (cpu_has_vmx() || cpu_has_svm()) {
			cpu_emergency_disable_virtualization();
			if (!READ_ONCE(crash_ipi_issued))
				nmi_shootdown_cpus(nullptr);
		}
	}

	/* The BIOS's warm-boot flag. */
	*(volatile u16 *)__va(0x472) = reboot_mode == REBOOT_WARM ? 0x1234 : 0;

	for (;;) {
		switch (reboot_type) {
		case BOOT_ACPI:
			acpi_reboot();
			reboot_type = BOOT_KBD;
			break;

		case BOOT_KBD:
			mach_reboot_fixups();
			for (int i = 0; i < 10; i++) {
				kb_wait();
				udelay(50);
				outb(0xfe, 0x64); /* pulse the reset line */
				udelay(50);
			}
			if (attempt == 0 && orig_type == BOOT_ACPI) {
				attempt = 1;
				reboot_type = BOOT_ACPI;
			} else {
				reboot_type = BOOT_EFI;
			}
			break;

		case BOOT_EFI:
			efi_reboot(reboot_mode, nullptr);
			reboot_type = BOOT_BIOS;
			break;

		case BOOT_BIOS:
			machine_real_restart(0);
			/* Nothing took the machine away: the triple fault is all that is left. */
			reboot_type = BOOT_TRIPLE;
			break;

		case BOOT_CF9_FORCE:
			port_cf9_safe = true;
			fallthrough;
		case BOOT_CF9_SAFE:
			if (port_cf9_safe) {
				u8 reboot_code = reboot_mode == REBOOT_WARM ? 0x06 : 0x0e;
				u8 cf9 = inb(0xcf9) & ~reboot_code;

				outb(cf9 | 2, 0xcf9); /* request a hard reset */
				udelay(50);
				outb(cf9 | reboot_code, 0xcf9);
				udelay(50);
			}
			reboot_type = BOOT_TRIPLE;
			break;

		case BOOT_TRIPLE:
			triple_fault();
			reboot_type = BOOT_KBD;
			break;
		}
	}
}

/* Interrupt controllers back to their boot state with one CPU left running. */
static void native_machine_shutdown(void)
{
	local_irq_disable();
	stop_other_cpus();
	lapic_shutdown();
	hpet_disable();
}

static void native_machine_restart(char *cmd)
{
	pr_notice("reboot: machine restart\n");
	if (!reboot_force)
		machine_shutdown();
	reboot_emergency = 0;
	native_machine_emergency_restart();
}

/* This CPU stops for good; the others were stopped by the shutdown. */
[[noreturn]] static void native_machine_halt(void)
{
	machine_shutdown();
	local_irq_disable();
	for (;;)
		asm volatile("hlt");
}

/*
 * With a power-off handler, the handlers run; without one, or when none
 * took the machine away, the caller gets control back.
 */
static void native_machine_power_off(void)
{
	if (kernel_can_power_off()) {
		if (!reboot_force)
			machine_shutdown();
		do_kernel_power_off();
	}
}

static struct machine_ops machine_ops = {
	.restart = native_machine_restart,
	.halt = native_machine_halt,
	.power_off = native_machine_power_off,
	.shutdown = native_machine_shutdown,
	.crash_shutdown = nullptr,
	.emergency_restart = native_machine_emergency_restart,
};

void machine_restart(char *cmd)
{
	machine_ops.restart(cmd);
}

void machine_halt(void)
{
	machine_ops.halt();
}

void machine_power_off(void)
{
	machine_ops.power_off();
}

void machine_shutdown(void)
{
	machine_ops.shutdown();
}

void machine_emergency_restart(void)
{
	reboot_emergency = 1;
	machine_ops.emergency_restart();
}
