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
#include <acpi/tables.h>
#include <asm/desc.h>
#include <asm/extable.h>
#include <asm/irqflags.h>
#include <asm/processor.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/hw_irq.h>
#include <asm/time.h>
#include <asm/traps.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/delay.h>
#include <vatok/buildid.h>
#include <vatok/bug.h>
#include <vatok/console.h>
#include <vatok/cred.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/interrupt.h>
#include <vatok/irqdesc.h>
#include <vatok/maple_tree.h>
#include <vatok/radix-tree.h>
#include <vatok/security.h>
#include <vatok/initrd.h>
#include <vatok/kernel.h>
#include <vatok/memblock.h>
#include <vatok/mm.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/pfn.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/start_kernel.h>
#include <vatok/smp.h>
#include <vatok/string.h>
#include <vatok/utsname.h>

#ifdef CONFIG_VATOK_KTEST
#include <vatok/ktest.h>
#endif

#include <vatok/completion.h>
#include <vatok/cpuhotplug.h>
#include <vatok/hrtimer.h>
#include <vatok/tick.h>
#include <vatok/timekeeping.h>
#include <vatok/timer.h>
#include <vatok/kthread.h>
#include <vatok/rcupdate_wait.h>
#include <vatok/rcutree.h>
#include <vatok/sched/task.h>
#include <vatok/workqueue.h>

void sched_init(void);
void sched_clock_init(void);
void fork_init(void);
[[noreturn]] void cpu_startup_entry(int state);
void set_cpus_allowed_common(struct task_struct *p, const struct cpumask *new_mask, u32 flags);

static DECLARE_COMPLETION(kthreadd_done);

enum system_states system_state = SYSTEM_BOOTING;
bool early_boot_irqs_disabled __read_mostly;

/* Permanent copy of the loader's command line, and the copy that parsing cuts up. */
char *saved_command_line;
static char *static_command_line;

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

/* The memory core links only into the test image until the locking core exists. */
void __init __weak mm_core_init(void)
{
}

static void __init setup_command_line(char *command_line)
{
	/* A loader line of 2048 bytes or more is cut to the protocol's 2047 characters. */
	size_t len = strnlen(boot_command_line, COMMAND_LINE_SIZE - 1);

	saved_command_line = (char *)memblock_alloc(len + 1, SMP_CACHE_BYTES);
	if (!saved_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len + 1);

	static_command_line = (char *)memblock_alloc(len + 1, SMP_CACHE_BYTES);
	if (!static_command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len + 1);

	memcpy(saved_command_line, boot_command_line, len);
	saved_command_line[len] = '\0';
	(void)strscpy(static_command_line, command_line, len + 1);
}

/*
 * Name the words that nobody claimed and that will reach the first
 * program, so that a mistyped option does not go unnoticed.
 */
static void __init print_unknown_bootoptions(void)
{
	char *unknown_options;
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

	unknown_options = (char *)memblock_alloc(len, SMP_CACHE_BYTES);
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	end = unknown_options;

	for (p = &argv_init[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (p = &envp_init[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	/* Start at unknown_options[1] to skip the initial space. */
	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	memblock_free(unknown_options, len);
}

/*
 * The processor hot-plug core links once the sleeping locks exist; until
 * then an image without it leaves the masks to nobody.
 */
extern void boot_cpu_init(void) __weak;
extern void boot_cpu_hotplug_init(void) __weak;
void setup_per_cpu_areas(void);

/* Static keys' start-up: nothing to do while they are plain flags (see pending_services). */
void jump_label_init(void);

extern "C" [[noreturn]] void __init start_kernel(void)
{
	char *command_line;
	char *after_dashes;

	smp_setup_processor_id();
	init_vmvatok_build_id();

	native_irq_disable();
	early_boot_irqs_disabled = true;

	/* The boot processor is possible, present, online and active from here on. */
	if (boot_cpu_init)
		boot_cpu_init();

	boot_tsc_banner = rdtsc();
	pr_notice("%s", vatok_banner);
	early_security_init();
	setup_arch(&command_line);
	setup_boot_config();
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	if (boot_cpu_hotplug_init)
		boot_cpu_hotplug_init();

	pr_notice("Kernel command line: %s\n", saved_command_line);
	jump_label_init();
	/* Architecture set-up parsed the early options already: this does nothing. */
	parse_early_param();
	after_dashes = parse_args("Booting kernel", static_command_line, __start___param,
				  __stop___param - __start___param, -1, -1, nullptr, &unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
	random_init_early(command_line);

	setup_log_buf(0);
	sort_main_extable();
	trap_init();
	mm_core_init();

	pgtable_cache_init();

	sched_init();

	if (!irqs_disabled())
		WARN(1, "Interrupts were enabled *very* early, fixing it\n");
	native_irq_disable();

	radix_tree_init();
	maple_tree_init();
	workqueue_init_early();
	rcu_init();

	early_irq_init();
	init_IRQ();
	tick_init();
	init_timers();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	random_init();
	call_function_init();

	if (!irqs_disabled())
		WARN(1, "Interrupts were enabled early\n");
	early_boot_irqs_disabled = false;
	native_irq_enable();

	kmem_cache_init_late();

	console_init();

	/* A word that did not fit is reported once the console is up, so that it is seen. */
	panic_on_boot_vars_overflow();

	if (initrd_start && !initrd_below_start_ok && PFN_DOWN(__pa_direct((void *)initrd_start)) < min_low_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n",
			PFN_DOWN(__pa_direct((void *)initrd_start)), min_low_pfn);
		initrd_start = 0;
	}

	if (late_time_init)
		late_time_init();
	sched_clock_init();
	acpi_early_init();
	calibrate_delay();

	thread_stack_cache_init();
	cred_init();
	fork_init();
	uts_ns_init();
	security_init();

	arch_cpu_finalize_init();

	acpi_subsystem_init();

	arch_call_rest_init();
}

[[noreturn]] void __init __weak arch_call_rest_init(void)
{
	rest_init();
}

/*
 * PID 1 first, so that it gets that number, bound to the boot processor
 * until SMP bring-up; then kthreadd as PID 2. PID 1 waits for kthreadd
 * before doing anything. The boot task then becomes this processor's
 * idle task.
 */
[[noreturn]] noinline void rest_init(void)
{
	struct task_struct *init;
	int pid;

	rcu_scheduler_starting();
	pid = kernel_thread(kernel_init, nullptr, nullptr, 0x200);
	if (pid < 0)
		panic("rest_init: cannot create the init thread (error %d)\n", pid);
	init = find_task_by_vpid(pid);
	if (init) {
		struct cpumask boot_cpu;

		cpumask_clear(&boot_cpu);
		cpumask_set_cpu((unsigned int)smp_processor_id(), &boot_cpu);
		init->flags |= PF_NO_SETAFFINITY;
		set_cpus_allowed_common(init, &boot_cpu, 0);
	}

	pid = kernel_thread(kthreadd, nullptr, nullptr, 0x600);
	if (pid < 0)
		panic("rest_init: cannot create kthreadd (error %d)\n", pid);
	kthreadd_task = find_task_by_vpid(pid);

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_done);

	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}

static void __init kernel_init_freeable(void)
{
	/*
	 * SMP preparation sets up the boot processor's local timer and names
	 * the processor, then the others are started.
	 */
	if (x86_init.timers.setup_percpu_clockev)
		x86_init.timers.setup_percpu_clockev();
	smp_prepare_cpus(setup_max_cpus);

	workqueue_init();
	do_pre_smp_initcalls();
	smp_init();

	/* do_basic_setup: the driver core and interrupt files come first once they exist. */
	do_initcalls();
	boot_tsc_initcalls_done = rdtsc();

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

	wait_for_completion(&kthreadd_done);
	kernel_init_freeable();

	system_state = SYSTEM_FREEING_INITMEM;
	if (!rodata_enabled)
		pr_info("Kernel memory protection disabled.\n");
	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();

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
