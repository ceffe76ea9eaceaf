/*
 * The architecture-independent start routine. For now it brings up the
 * early console from the command line and prints the banner; the ordered
 * start of every subsystem grows here as they arrive.
 */
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/special_insns.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/printk.h>
#include <vatok/start_kernel.h>
#include <vatok/string.h>

#ifdef CONFIG_VATOK_KTEST
#include <vatok/ktest.h>
#endif

enum system_states system_state = SYSTEM_BOOTING;

/* The loader's command line; always NUL-terminated at its last byte. */
extern "C" {
char boot_command_line[COMMAND_LINE_SIZE];
}

/*
 * Find "earlyprintk=" in the command line and start the early console.
 * The boot option parser takes this over once it exists.
 */
static void __init setup_early_console_from_cmdline(void)
{
	static char value[COMMAND_LINE_SIZE];
	const char *p = boot_command_line;

	while (*p) {
		while (*p == ' ')
			p++;
		if (!strncmp(p, "earlyprintk=", 12)) {
			size_t n = 0;

			p += 12;
			while (p[n] && p[n] != ' ' && n < sizeof(value) - 1)
				n++;
			memcpy(value, p, n);
			value[n] = '\0';
			setup_early_printk(value);
			return;
		}
		while (*p && *p != ' ')
			p++;
	}
}

extern "C" [[noreturn]] void start_kernel(void)
{
	setup_early_console_from_cmdline();

	early_printk("%s", vatok_banner);
	printk(KERN_NOTICE "Command line: %s\n", boot_command_line);

	/* Architecture set-up's share of the exception gates, until it exists. */
	idt_setup_early_traps();
	idt_setup_early_pf();

	sort_main_extable();
	trap_init();

#ifdef CONFIG_VATOK_KTEST
	ktest_run_from_cmdline(boot_command_line);
#endif

	halt_forever();
}
