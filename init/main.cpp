/*
 * The architecture-independent start routine and the first process.
 *
 * start_kernel runs once on the boot processor with interrupts off and
 * starts every subsystem in one fixed order; each step relies on the ones
 * before it. A subsystem that does not exist yet has no step here: its
 * call is added at its place when it arrives, and until then the boot log
 * says nothing about it.
 *
 * There are no threads yet, so rest_init cannot create PID 1 and PID 2:
 * the boot task runs PID 1's work (kernel_init) itself. Without program
 * execution every init candidate fails, and the boot ends in the panic
 * that names the init= option.
 */
#include <asm/irqflags.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/traps.h>
#include <asm/special_insns.h>
#include <vatok/buildid.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/start_kernel.h>
#include <vatok/string.h>

#ifdef CONFIG_VATOK_KTEST
#include <vatok/ktest.h>
#endif

enum system_states system_state = SYSTEM_BOOTING;
bool early_boot_irqs_disabled __read_mostly;

/* Permanent copy of the loader's command line, and the copy that parsing cuts up. */
char *saved_command_line;
static char *static_command_line;

/*
 * The two copies are start-up allocations of exactly the line's size; the
 * early allocator is not part of start-up yet, so they live in image
 * memory of the largest size a line can have.
 */
static char saved_command_line_buf[COMMAND_LINE_SIZE] __aligned(64);
static char static_command_line_buf[COMMAND_LINE_SIZE] __aligned(64) __initdata;

/* Architecture hooks this architecture leaves empty. */
void __init __weak smp_setup_processor_id(void)
{
}

void __init __weak pgtable_cache_init(void)
{
}

void __init __weak thread_stack_cache_init(void)
{
}

static void __init setup_command_line(char *command_line)
{
	/* The entry code guarantees the terminator at the last byte. */
	size_t len = strnlen(boot_command_line, COMMAND_LINE_SIZE - 1);

	if (len + 1 > sizeof(saved_command_line_buf))
		panic("%s: Failed to allocate %zu bytes\n", __func__, len + 1);

	saved_command_line = saved_command_line_buf;
	static_command_line = static_command_line_buf;
	memcpy(saved_command_line, boot_command_line, len);
	saved_command_line[len] = '\0';
	(void)strscpy(static_command_line, command_line, COMMAND_LINE_SIZE);
}

/*
 * Name the words that nobody claimed and that will reach the first
 * program, so that a mistyped option does not go unnoticed.
 */
static void __init print_unknown_bootoptions(void)
{
	static char unknown_options[COMMAND_LINE_SIZE + 2 * (MAX_INIT_ARGS + MAX_INIT_ENVS)] __initdata;
	const char *const *p;
	size_t len;
	char *end;

	if (panic_later || (!argv_init[1] && !envp_init[2]))
		return;

	/* Room for each word plus a blank before it, and the terminator. */
	len = 1;
	for (p = &argv_init[1]; *p; p++)
		len += strlen(*p) + 1;
	for (p = &envp_init[2]; *p; p++)
		len += strlen(*p) + 1;

	if (len > sizeof(unknown_options)) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	end = unknown_options;
	*end = '\0';

	for (p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
}

extern "C" [[noreturn]] void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	smp_setup_processor_id();
	init_vmvatok_build_id();

	native_irq_disable();
	early_boot_irqs_disabled = true;

	/* Architecture set-up's share of the exception gates, until it exists. */
	idt_setup_early_traps();
	idt_setup_early_pf();

	sort_main_extable();
	trap_init();

	pr_notice("%s", vatok_banner);
	setup_arch(&command_line);
	setup_command_line(command_line);

	pr_notice("Kernel command line: %s\n", saved_command_line);
	/* Architecture set-up parsed the early options already: this does nothing. */
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);

	pgtable_cache_init();

	/*
	 * Interrupts stay off: nothing can take them until the interrupt
	 * core exists.
	 */
	if (!irqs_disabled())
		WARN(1, "Interrupts were enabled *very* early, fixing it\n");
	native_irq_disable();

	/* Now that the console is up, a word that did not fit can be reported. */
	panic_on_boot_vars_overflow();

	thread_stack_cache_init();

	arch_cpu_finalize_init();

	arch_call_rest_init();
}

[[noreturn]] void __init __weak arch_call_rest_init(void)
{
	rest_init();
}

[[noreturn]] noinline void rest_init(void)
{
	/*
	 * PID 1 would be created here as a thread running kernel_init, and
	 * PID 2 after it. Without threads the boot task goes on as PID 1.
	 */
	system_state = SYSTEM_SCHEDULING;
	kernel_init(nullptr);
	halt_forever();
}

static void __init kernel_init_freeable(void)
{
	/* SMP preparation names the boot processor; bringing up the others comes with SMP. */
	pr_info("smpboot: CPU0: ");
	print_cpu_info(&boot_cpu_data);

	do_pre_smp_initcalls();

	/* do_basic_setup: the driver core and interrupt files come first once they exist. */
	do_initcalls();

#ifdef CONFIG_VATOK_KTEST
	/* The test image runs its suites once every initcall has run. */
	ktest_run_from_cmdline(saved_command_line);
#endif

	/*
	 * Without a root file system no program can be found, let alone
	 * executed: the initramfs program is dropped as not executable.
	 */
	ramdisk_execute_command = nullptr;
}

int run_init_process(const char *init_filename)
{
	const char *const *p;

	argv_init[0] = init_filename;
	pr_info("Run %s as init process\n", init_filename);
	pr_debug("  with arguments:\n");
	for (p = argv_init; *p; p++)
		pr_debug("    %s\n", *p);
	pr_debug("  with environment:\n");
	for (p = envp_init; *p; p++)
		pr_debug("    %s\n", *p);
	return kernel_execve(init_filename, argv_init, envp_init);
}

static int try_to_run_init_process(const char *init_filename)
{
	int ret = run_init_process(init_filename);

	if (ret && ret != -ENOENT)
		pr_err("Starting init: %s exists but couldn't execute it (error %d)\n", init_filename, ret);
	return ret;
}

/*
 * Program execution does not exist yet: every attempt finds nothing to
 * run, as on a system without a root file system.
 */
int __weak kernel_execve(const char *filename, const char *const *argv, const char *const *envp)
{
	return -ENOENT;
}

int kernel_init(void *unused)
{
	int ret;

	kernel_init_freeable();

	system_state = SYSTEM_FREEING_INITMEM;
	if (!rodata_enabled)
		pr_info("Kernel memory protection disabled.\n");
	system_state = SYSTEM_RUNNING;

	if (ramdisk_execute_command) {
		ret = run_init_process(ramdisk_execute_command);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", ramdisk_execute_command, ret);
	}

	if (execute_command) {
		ret = run_init_process(execute_command);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", execute_command, ret);
	}

	if (!try_to_run_init_process("/sbin/init") || !try_to_run_init_process("/etc/init") ||
	    !try_to_run_init_process("/bin/init") || !try_to_run_init_process("/bin/sh"))
		return 0;

	panic("No working init found.  Try passing init= option to kernel. "
	      "See Vatok Documentation/admin-guide/init.rst for guidance.");
}
