/*
 * The physical x2APIC driver: registers through MSRs, every destination
 * a 32-bit APIC ID, one interrupt-command write per target CPU. Chosen
 * when physical destinations are forced ("x2apic_phys", or x2APIC switched
 * on without interrupt remapping) or the firmware demands them.
 */
#include <asm/apic.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/x2apic.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/smp.h>

#include "x2apic.h"

int x2apic_phys;
/* The highest usable APIC ID; 0: no limit. */
static u32 x2apic_max_apicid;

void __init x2apic_set_max_apicid(u32 apicid)
{
	x2apic_max_apicid = apicid;
}

static int __init set_x2apic_phys_mode(char *arg)
{
	x2apic_phys = 1;
	return 0;
}
early_param("x2apic_phys", set_x2apic_phys_mode);

static bool x2apic_fadt_phys(void)
{
	if (acpi_fadt_apic_physical()) {
		pr_debug("System requires x2apic physical mode\n");
		return true;
	}
	return false;
}

static int x2apic_acpi_madt_oem_check(char *oem_id, char *oem_table_id)
{
	return x2apic_enabled() && (x2apic_phys || x2apic_fadt_phys());
}

static int x2apic_phys_probe(void)
{
	if (!x2apic_mode)
		return 0;
	if (x2apic_phys || x2apic_fadt_phys())
		return 1;
	return apic == &apic_x2apic_phys;
}

/* Order earlier memory writes before the MSR write that sends (MSR writes do not serialise). */
void x2apic_wrmsr_fence(void)
{
	asm volatile("mfence; lfence" ::: "memory");
}

void __x2apic_send_IPI_dest(unsigned int apicid, int vector, unsigned int dest)
{
	native_x2apic_icr_write(apic_icr_low(vector, 0, dest), apicid);
}

void __x2apic_send_IPI_shorthand(int vector, u32 which)
{
	x2apic_wrmsr_fence();
	native_x2apic_icr_write(apic_icr_low(vector, which, APIC_DEST_PHYSICAL), 0);
}

static void x2apic_send_IPI(int cpu, int vector)
{
	x2apic_wrmsr_fence();
	__x2apic_send_IPI_dest(x86_cpu_apicid((unsigned int)cpu), vector, APIC_DEST_PHYSICAL);
}

static void __x2apic_send_IPI_mask(const struct cpumask *mask, int vector, int apic_dest)
{
	unsigned int cpu, this_cpu;
	unsigned long flags;

	x2apic_wrmsr_fence();
	flags = native_irq_save();
	this_cpu = smp_processor_id();
	for_each_cpu(cpu, mask) {
		if (apic_dest == APIC_DEST_ALLBUT && this_cpu == cpu)
			continue;
		__x2apic_send_IPI_dest(x86_cpu_apicid(cpu), vector, APIC_DEST_PHYSICAL);
	}
	native_irq_restore(flags);
}

static void x2apic_send_IPI_mask(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLINC);
}

static void x2apic_send_IPI_mask_allbutself(const struct cpumask *mask, int vector)
{
	__x2apic_send_IPI_mask(mask, vector, APIC_DEST_ALLBUT);
}

void x2apic_send_IPI_allbutself(int vector)
{
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLBUT);
}

void x2apic_send_IPI_all(int vector)
{
	__x2apic_send_IPI_shorthand(vector, APIC_DEST_ALLINC);
}

void x2apic_send_IPI_self(int vector)
{
	apic_write(APIC_SELF_IPI, (u32)vector);
}

void x2apic_wait_icr_idle(void)
{
	/* The x2APIC command register has no busy bit: a write is sent. */
}

u32 safe_x2apic_wait_icr_idle(void)
{
	return 0;
}

int x2apic_apic_id_valid(u32 apicid)
{
	return x2apic_id_within(apicid, x2apic_max_apicid);
}

int x2apic_apic_id_registered(void)
{
	return 1;
}

u32 x2apic_get_apic_id(unsigned long id)
{
	return (u32)id;
}

u32 x2apic_set_apic_id(unsigned int id)
{
	return id;
}

int x2apic_phys_pkg_id(int initial_apicid, int index_msb)
{
	return initial_apicid >> index_msb;
}

static void x2apic_phys_init_apic_ldr(void)
{
	/* Physical destinations need no logical set-up. */
}

struct apic apic_x2apic_phys =
	X2APIC_DRIVER(x2apic_send_IPI, x2apic_send_IPI_mask, x2apic_send_IPI_mask_allbutself, false,
		      apic_default_calc_apicid, x2apic_phys_probe, x2apic_acpi_madt_oem_check, x2apic_phys_init_apic_ldr,
		      "physical x2apic");
