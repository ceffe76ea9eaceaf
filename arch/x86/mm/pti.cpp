/*
 * Kernel/user page-table isolation: whether it is on (decided before the
 * direct map is built) and the rule every top-level entry write follows
 * while it is. The construction of the user table's kernel parts is in
 * pti_setup.cpp.
 */
#include <asm/cmdline.h>
#include <asm/cpufeature.h>
#include <asm/hypervisor.h>
#include <asm/processor.h>
#include <asm/pti.h>
#include <asm/setup.h>
#include <vatok/cpuhotplug.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#define PTI "Kernel/User page tables isolation: "

enum pti_mode pti_mode = PTI_AUTO;

static void pti_print_if_insecure(const char *reason)
{
	if (boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		pr_info(PTI "%s\n", reason);
}

static void pti_print_if_secure(const char *reason)
{
	if (!boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		pr_info(PTI "%s\n", reason);
}

void pti_check_boottime_disable(void)
{
	char arg[5];
	int ret;

	pti_mode = PTI_AUTO;
	if (hypervisor_is_type(X86_HYPER_XEN_PV)) {
		pti_mode = PTI_FORCE_OFF;
		pti_print_if_insecure("disabled on XEN PV.");
		return;
	}

	ret = cmdline_find_option(boot_command_line, "pti", arg, sizeof(arg));
	/* The value must match whole: "offx" is no "off". */
	if (ret == 3 && !strncmp(arg, "off", 3)) {
		pti_mode = PTI_FORCE_OFF;
		pti_print_if_insecure("disabled on command line.");
		return;
	}
	if (ret == 2 && !strncmp(arg, "on", 2)) {
		pti_mode = PTI_FORCE_ON;
		pti_print_if_secure("force enabled on command line.");
		goto enable;
	}
	if (ret == 4 && !strncmp(arg, "auto", 4))
		goto autosel;

	if (cmdline_find_option_bool(boot_command_line, "nopti") > 0 || cpu_mitigations_off()) {
		pti_mode = PTI_FORCE_OFF;
		pti_print_if_insecure("disabled on command line.");
		return;
	}

autosel:
	if (!boot_cpu_has_bug(X86_BUG_CPU_MELTDOWN))
		return;
enable:
	setup_force_cpu_cap(X86_FEATURE_PTI);
}

pgd_t __pti_set_user_pgtbl(pgd_t *pgdp, pgd_t pgd)
{
	/* Entries of the kernel half are the same in both tables through the shared lower levels. */
	if (((unsigned long)pgdp & 4095) >= 2048)
		return pgd;

	kernel_to_user_pgdp(pgdp)->pgd = pgd.pgd;

	/* The kernel's own view of user memory is never executable. */
	if ((pgd.pgd & (_PAGE_USER | _PAGE_PRESENT)) == (_PAGE_USER | _PAGE_PRESENT) &&
	    (__supported_pte_mask & _PAGE_NX))
		pgd.pgd |= _PAGE_NX;
	return pgd;
}
