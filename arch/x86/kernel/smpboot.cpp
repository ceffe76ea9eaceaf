/*
 * Secondary processors: the possible-CPU map, starting each application
 * processor through the real-mode trampoline with INIT and STARTUP
 * messages, its first C code (start_secondary), the topology maps the
 * scheduler reads, and taking a processor down again.
 *
 * The boot processor and a starting one meet through three masks, in this
 * order: the new processor sets its bit in cpu_initialized_mask once it
 * runs kernel code, the boot processor answers in cpu_callout_mask, and
 * the new processor sets cpu_callin_mask once it is calibrated and its
 * starting callbacks ran. Bring-up and tear-down run with the hot-plug
 * lock held, one processor at a time.
 */
#include <asm/apic.h>
#include <asm/apicdef.h>
#include <asm/cpu.h>
#include <asm/cpu_entry_area.h>
#include <asm/delay.h>
#include <asm/desc.h>
#include <asm/fpu/api.h>
#include <asm/io_apic.h>
#include <asm/hw_irq.h>
#include <asm/irqdomain.h>
#include <asm/irqflags.h>
#include <asm/mc146818rtc.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/realmode.h>
#include <asm/setup.h>
#include <asm/smp.h>
#include <asm/special_insns.h>
#include <asm/tsc.h>
#include <asm/x86_init.h>
#include <vatok/bug.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/delay.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kstrtox.h>
#include <vatok/kernel.h>
#include <vatok/panic.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/smpboot.h>
#include <vatok/spinlock.h>
#include <vatok/string.h>
#include <vatok/topology.h>

#undef pr_fmt
#define pr_fmt(fmt) "smpboot: " fmt

/* Services that join the image later; until then their step is skipped. */
extern void check_tsc_sync_source(int cpu) __weak;
extern void check_tsc_sync_target(void) __weak;
extern void cpu_init_exception_handling(void);
extern void cpu_init(void);
extern void cr4_init(void);
extern "C" char __end_init_task[];
[[noreturn]] void cpu_startup_entry(int state);
DECLARE_PER_CPU(struct task_struct *, current_task);
extern unsigned long cpu_current_top_of_stack;

struct cpumask cpu_callout_mask;
struct cpumask cpu_callin_mask;
struct cpumask cpu_sibling_setup_mask;

DEFINE_PER_CPU(struct cpumask *, cpu_sibling_map);
DEFINE_PER_CPU(struct cpumask *, cpu_core_map);
DEFINE_PER_CPU(struct cpumask *, cpu_die_map);
DEFINE_PER_CPU(struct cpumask *, cpu_llc_shared_map);
DEFINE_PER_CPU(struct cpumask *, cpu_l2c_shared_map);

/* The dead loop's record, alone in its cache line: control from others, status from the dead CPU. */
struct mwait_cpu_dead {
	unsigned int control;
	unsigned int status;
} __aligned(64);
static DEFINE_PER_CPU(struct mwait_cpu_dead, mwait_cpu_dead);

unsigned int __max_logical_packages;
unsigned int __max_smt_threads = 1;
static unsigned int logical_packages;
static unsigned int logical_die;
static bool x86_has_numa_in_package;
bool x86_topology_update;
unsigned int init_udelay = UINT_MAX;
static int setup_possible_cpus = -1;
int enable_start_cpu0;
int total_cpus;

#define BAD_APICID 0xffffU
#define APIC_DM_STARTUP 0x00600

/* The descriptor-table pointer the 64-bit entry loads (head_64.S). */
extern struct desc_ptr early_gdt_descr;

static struct cpumask *topo_mask(struct cpumask *const *slot, int cpu)
{
	return *per_cpu_ptr(slot, cpu);
}
#define TOPO(name, cpu) topo_mask(&name, (cpu))

/* Boot options ----------------------------------------------------------- */

static int __init cpu_init_udelay(char *str)
{
	unsigned int v;

	if (str && !kstrtouint(str, 0, &v))
		init_udelay = v;
	return 0;
}
early_param("cpu_init_udelay", cpu_init_udelay);

static int __init _setup_possible_cpus(char *str)
{
	int v;

	if (!str || kstrtoint(str, 0, &v)) {
		pr_warn("possible_cpus=%s: not a number, ignored\n", str ? str : "");
		return 0;
	}
	/* The boot CPU is always possible: a count below one is refused. */
	if (v < 1) {
		pr_warn("possible_cpus=%d: at least 1 CPU is needed, ignored\n", v);
		return 0;
	}
	setup_possible_cpus = v;
	return 0;
}
early_param("possible_cpus", _setup_possible_cpus);

/* The possible-CPU map --------------------------------------------------- */

void __init prefill_possible_map(void)
{
	int i, possible;

	if (!num_processors) {
		if (boot_cpu_has(X86_FEATURE_APIC)) {
			int apicid = (int)boot_cpu_physical_apicid;
			int hw = (int)read_apic_id();

			pr_warn("Boot CPU (id %d) not listed by BIOS\n", hw);
			if (apic->cpu_present_to_apicid(0) == (int)BAD_APICID && apic->apic_id_valid((u32)apicid))
				generic_processor_info(apicid, boot_cpu_apic_version);
		}
		if (!num_processors)
			num_processors = 1;
	}

	i = setup_max_cpus ?: 1;
	if (setup_possible_cpus == -1) {
		possible = (int)num_processors;
		if (setup_max_cpus)
			possible += (int)disabled_cpus;
	} else {
		possible = setup_possible_cpus;
	}
	total_cpus = max_t(int, possible, (int)(num_processors + disabled_cpus));

	/* nr_cpu_ids is NR_CPUS unless "nr_cpus=" lowered it. */
	if (possible > (int)nr_cpu_ids) {
		pr_warn("%d Processors exceeds NR_CPUS limit of %u\n", possible, nr_cpu_ids);
		possible = (int)nr_cpu_ids;
	}
	if (!setup_max_cpus && possible > i) {
		pr_warn("%d Processors exceeds max_cpus limit of %u\n", possible, setup_max_cpus);
		possible = i;
	}

	nr_cpu_ids = (unsigned int)possible;
	pr_info("Allowing %d CPUs, %d hotplug CPUs\n", possible, max_t(int, possible - (int)num_processors, 0));

	cpumask_clear(&__cpu_possible_mask);
	for (i = 0; i < possible; i++)
		set_cpu_possible((unsigned int)i, true);
	/* Processors past the limit stay absent. */
	for (i = possible; i < NR_CPUS; i++)
		if (cpumask_test_cpu((unsigned int)i, cpu_present_mask))
			set_cpu_present((unsigned int)i, false);
}

/* Topology --------------------------------------------------------------- */

int topology_phys_to_logical_pkg(unsigned int phys_pkg)
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);

		if (c->initialized && c->phys_proc_id == phys_pkg)
			return c->logical_proc_id;
	}
	return -1;
}

int topology_phys_to_logical_die(unsigned int die_id, unsigned int cur_cpu)
{
	unsigned int cpu, proc_id = per_cpu(cpu_info, cur_cpu).phys_proc_id;

	for_each_possible_cpu(cpu) {
		struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);

		if (c->initialized && c->cpu_die_id == die_id && c->phys_proc_id == proc_id)
			return c->logical_die_id;
	}
	return -1;
}

int topology_update_package_map(unsigned int pkg, unsigned int cpu)
{
	int newpkg = topology_phys_to_logical_pkg(pkg);

	if (newpkg < 0) {
		newpkg = (int)logical_packages++;
		if ((unsigned int)newpkg != pkg)
			pr_info("CPU %u Converting physical %u to logical package %u\n", cpu, pkg, newpkg);
	}
	per_cpu(cpu_info, cpu).logical_proc_id = (u16)newpkg;
	return 0;
}

int topology_update_die_map(unsigned int die, unsigned int cpu)
{
	int newdie = topology_phys_to_logical_die(die, cpu);

	if (newdie < 0) {
		newdie = (int)logical_die++;
		if ((unsigned int)newdie != die)
			pr_info("CPU %u Converting physical %u to logical die %u\n", cpu, die, newdie);
	}
	per_cpu(cpu_info, cpu).logical_die_id = (u16)newdie;
	return 0;
}

bool topology_is_primary_thread(unsigned int cpu)
{
	return apic_id_is_primary_thread(x86_cpu_apicid(cpu));
}

bool topology_smt_supported(void)
{
	return smp_num_siblings > 1;
}

int arch_update_cpu_topology(void)
{
	int retval = x86_topology_update;

	x86_topology_update = false;
	return retval;
}

void smp_store_boot_cpu_info(void)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, 0);

	*c = boot_cpu_data;
	c->cpu_index = 0;
	/* Calibrated at start-up, before the record was copied. */
	c->loops_per_jiffy = loops_per_jiffy;
	(void)topology_update_package_map(c->phys_proc_id, 0);
	(void)topology_update_die_map(c->cpu_die_id, 0);
	c->initialized = true;
}

/* Identifies a started processor; its first start copies the boot record. */
void smp_store_cpu_info(int id)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, id);

	if (!c->initialized)
		*c = boot_cpu_data;
	c->cpu_index = (u16)id;
	identify_secondary_cpu(c);
	(void)topology_update_package_map(c->phys_proc_id, (unsigned int)id);
	(void)topology_update_die_map(c->cpu_die_id, (unsigned int)id);
	c->initialized = true;
}

static bool topology_same_node(int cpu1, int cpu2, const char *name)
{
	int node1 = cpu_to_node(cpu1), node2 = cpu_to_node(cpu2);

	if (node1 == node2)
		return true;
	pr_warn_once("sched: CPU #%d's %s-sibling CPU #%d is not on the same node! [node: %d != %d]. Ignoring dependency.\n",
		     cpu1, name, cpu2, node1, node2);
	return false;
}

static bool same_pkg_die(const struct cpuinfo_x86 *c, const struct cpuinfo_x86 *o)
{
	return c->phys_proc_id == o->phys_proc_id && c->cpu_die_id == o->cpu_die_id;
}

static bool match_smt(int cpu1, int cpu2)
{
	const struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu1), *o = &per_cpu(cpu_info, cpu2);

	if (boot_cpu_has(X86_FEATURE_TOPOEXT)) {
		if (same_pkg_die(c, o) && per_cpu(cpu_llc_id, cpu1) == per_cpu(cpu_llc_id, cpu2)) {
			if (c->cpu_core_id == o->cpu_core_id)
				return topology_same_node(cpu1, cpu2, "smt");
			if (c->cu_id != 0xff && c->cu_id == o->cu_id)
				return topology_same_node(cpu1, cpu2, "smt");
		}
	} else if (same_pkg_die(c, o) && c->cpu_core_id == o->cpu_core_id) {
		return topology_same_node(cpu1, cpu2, "smt");
	}
	return false;
}

static bool match_l2c(int cpu1, int cpu2)
{
	if (per_cpu(cpu_l2c_id, cpu1) == 0xffff)
		return match_smt(cpu1, cpu2);
	if (per_cpu(cpu_l2c_id, cpu1) != per_cpu(cpu_l2c_id, cpu2))
		return false;
	return topology_same_node(cpu1, cpu2, "l2c");
}

static bool match_llc(int cpu1, int cpu2)
{
	if (per_cpu(cpu_llc_id, cpu1) == 0xffff || per_cpu(cpu_llc_id, cpu1) != per_cpu(cpu_llc_id, cpu2))
		return false;
	return topology_same_node(cpu1, cpu2, "llc");
}

static bool match_pkg(int cpu1, int cpu2)
{
	return per_cpu(cpu_info, cpu1).phys_proc_id == per_cpu(cpu_info, cpu2).phys_proc_id;
}

static bool match_die(int cpu1, int cpu2)
{
	return same_pkg_die(&per_cpu(cpu_info, cpu1), &per_cpu(cpu_info, cpu2));
}

static void link_mask(struct cpumask *const *slot, int c1, int c2)
{
	cpumask_set_cpu((unsigned int)c1, topo_mask(slot, c2));
	cpumask_set_cpu((unsigned int)c2, topo_mask(slot, c1));
}

void set_cpu_sibling_map(int cpu)
{
	bool has_smt = smp_num_siblings > 1;
	bool has_mp = has_smt || boot_cpu_data.x86_max_cores > 1;
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
	unsigned int i, threads;

	cpumask_set_cpu((unsigned int)cpu, &cpu_sibling_setup_mask);

	if (!has_mp) {
		cpumask_set_cpu((unsigned int)cpu, TOPO(cpu_sibling_map, cpu));
		cpumask_set_cpu((unsigned int)cpu, TOPO(cpu_llc_shared_map, cpu));
		cpumask_set_cpu((unsigned int)cpu, TOPO(cpu_l2c_shared_map, cpu));
		cpumask_set_cpu((unsigned int)cpu, TOPO(cpu_core_map, cpu));
		cpumask_set_cpu((unsigned int)cpu, TOPO(cpu_die_map, cpu));
		c->booted_cores = 1;
		return;
	}

	for_each_cpu(i, &cpu_sibling_setup_mask) {
		int o = (int)i;

		if (match_pkg(cpu, o) && cpu_to_node(cpu) != cpu_to_node(o))
			x86_has_numa_in_package = true;
		if (o == cpu || (has_smt && match_smt(cpu, o)))
			link_mask(&cpu_sibling_map, cpu, o);
		if (o == cpu || match_llc(cpu, o))
			link_mask(&cpu_llc_shared_map, cpu, o);
		if (o == cpu || match_l2c(cpu, o))
			link_mask(&cpu_l2c_shared_map, cpu, o);
		if (o == cpu || match_die(cpu, o))
			link_mask(&cpu_die_map, cpu, o);
	}

	threads = cpumask_weight(TOPO(cpu_sibling_map, cpu));
	if (threads > __max_smt_threads)
		__max_smt_threads = threads;
	for_each_cpu(i, TOPO(cpu_sibling_map, cpu))
		per_cpu(cpu_info, i).smt_active = threads > 1;

	for_each_cpu(i, &cpu_sibling_setup_mask) {
		int o = (int)i;

		if (o != cpu && !match_pkg(cpu, o))
			continue;
		link_mask(&cpu_core_map, cpu, o);
		if (threads == 1) {
			/* A new core: count it everywhere in the package. */
			if (cpumask_first(TOPO(cpu_sibling_map, o)) == i)
				c->booted_cores++;
			if (o != cpu)
				per_cpu(cpu_info, i).booted_cores++;
		} else if (o != cpu && !c->booted_cores) {
			c->booted_cores = per_cpu(cpu_info, i).booted_cores;
		}
	}
}

static void remove_siblinginfo(int cpu)
{
	struct cpuinfo_x86 *c = &per_cpu(cpu_info, cpu);
	unsigned int sibling, threads = 0;

	for_each_cpu(sibling, TOPO(cpu_core_map, cpu)) {
		cpumask_clear_cpu((unsigned int)cpu, TOPO(cpu_core_map, sibling));
		if (cpumask_weight(TOPO(cpu_sibling_map, cpu)) == 1)
			per_cpu(cpu_info, sibling).booted_cores--;
	}
	for_each_cpu(sibling, TOPO(cpu_die_map, cpu))
		cpumask_clear_cpu((unsigned int)cpu, TOPO(cpu_die_map, sibling));
	for_each_cpu(sibling, TOPO(cpu_sibling_map, cpu)) {
		cpumask_clear_cpu((unsigned int)cpu, TOPO(cpu_sibling_map, sibling));
		if (cpumask_weight(TOPO(cpu_sibling_map, sibling)) == 1)
			per_cpu(cpu_info, sibling).smt_active = false;
	}
	for_each_cpu(sibling, TOPO(cpu_llc_shared_map, cpu))
		cpumask_clear_cpu((unsigned int)cpu, TOPO(cpu_llc_shared_map, sibling));
	for_each_cpu(sibling, TOPO(cpu_l2c_shared_map, cpu))
		cpumask_clear_cpu((unsigned int)cpu, TOPO(cpu_l2c_shared_map, sibling));
	cpumask_clear(TOPO(cpu_llc_shared_map, cpu));
	cpumask_clear(TOPO(cpu_l2c_shared_map, cpu));
	cpumask_clear(TOPO(cpu_sibling_map, cpu));
	cpumask_clear(TOPO(cpu_core_map, cpu));
	cpumask_clear(TOPO(cpu_die_map, cpu));
	c->cpu_core_id = 0;
	c->booted_cores = 0;
	cpumask_clear_cpu((unsigned int)cpu, &cpu_sibling_setup_mask);

	for_each_online_cpu(sibling) {
		if ((int)sibling == cpu)
			continue;
		threads = max_t(unsigned int, threads, cpumask_weight(TOPO(cpu_sibling_map, sibling)));
	}
	__max_smt_threads = threads ?: 1;
}

void calculate_max_logical_packages(void)
{
	unsigned int ncpus = per_cpu(cpu_info, 0).booted_cores * __max_smt_threads;

	if (!ncpus)
		ncpus = 1;
	__max_logical_packages = DIV_ROUND_UP((unsigned int)total_cpus, ncpus);
	pr_info("Max logical packages: %u\n", __max_logical_packages);
}

/* Preparation ------------------------------------------------------------ */

/* "nosmp" and "maxcpus=0": the I/O APIC stays unused too. */
void arch_disable_smp_support(void)
{
	disable_ioapic_support();
}

void native_smp_prepare_boot_cpu(void)
{
	int me = smp_processor_id();

	switch_to_new_gdt(me);
	cpumask_set_cpu((unsigned int)me, &cpu_callout_mask);
	cpu_set_state_online(me);
}

static void disable_smp(void)
{
	struct cpumask only_boot;

	pr_info("SMP disabled\n");
	cpumask_clear(&only_boot);
	cpumask_set_cpu(0, &only_boot);
	init_cpu_present(&only_boot);
	init_cpu_possible(&only_boot);
	memset(&phys_cpu_present_map, 0, sizeof(phys_cpu_present_map));
	/* Without a local APIC the boot CPU's ID was never read: it is still the invalid one. */
	if (boot_cpu_physical_apicid < MAX_LOCAL_APIC)
		set_bit(boot_cpu_physical_apicid, phys_cpu_present_map.mask);
	else
		set_bit(0, phys_cpu_present_map.mask);
	cpumask_set_cpu(0, TOPO(cpu_sibling_map, 0));
	cpumask_set_cpu(0, TOPO(cpu_core_map, 0));
	cpumask_set_cpu(0, TOPO(cpu_die_map, 0));
}

static void smp_prepare_cpus_common(void)
{
	unsigned int i;

	for_each_possible_cpu(i)
		per_cpu(cpu_info, i).cpu_index = (u16)nr_cpu_ids;
	smp_store_boot_cpu_info();
	cpumask_clear(&cpu_callin_mask);
	cpumask_set_cpu(0, &cpu_callin_mask);
	smp_mb();

	for_each_possible_cpu(i) {
		*per_cpu_ptr(&cpu_sibling_map, i) = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		*per_cpu_ptr(&cpu_core_map, i) = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		*per_cpu_ptr(&cpu_die_map, i) = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		*per_cpu_ptr(&cpu_llc_shared_map, i) = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		*per_cpu_ptr(&cpu_l2c_shared_map, i) = (struct cpumask *)kzalloc(sizeof(struct cpumask), GFP_KERNEL);
		if (!TOPO(cpu_sibling_map, i) || !TOPO(cpu_core_map, i) || !TOPO(cpu_die_map, i) ||
		    !TOPO(cpu_llc_shared_map, i) || !TOPO(cpu_l2c_shared_map, i))
			panic("smpboot: no memory for the topology maps\n");
	}
	set_cpu_sibling_map(0);
}

void native_smp_prepare_cpus(unsigned int max_cpus)
{
	const struct cpuinfo_x86 *c = &boot_cpu_data;

	smp_prepare_cpus_common();

	switch (apic_intr_mode) {
	case APIC_PIC:
	case APIC_VIRTUAL_WIRE_NO_CONFIG:
		disable_smp();
		return;
	case APIC_SYMMETRIC_IO_NO_ROUTING:
		disable_smp();
		return;
	default:
		break;
	}

	/* Only with a local APIC in use does its ID mean anything. */
	if (!test_bit(read_apic_id(), phys_cpu_present_map.mask)) {
		pr_warn("weird, boot CPU (#%d) not listed by the BIOS\n", (int)read_apic_id());
		set_bit(read_apic_id(), phys_cpu_present_map.mask);
	}

	pr_info("CPU0: ");
	print_cpu_info(&per_cpu(cpu_info, 0));

	if (init_udelay == UINT_MAX) {
		if ((c->x86_vendor == X86_VENDOR_RIZAZ && c->x86 == 6) ||
		    (c->x86_vendor == X86_VENDOR_HYGON && c->x86 >= 0x18) ||
		    (c->x86_vendor == X86_VENDOR_AMD && c->x86 >= 0xf))
			init_udelay = 0;
		else
			init_udelay = 10000;
	}
}

void native_smp_cpus_done(unsigned int max_cpus)
{
	unsigned long bogosum = 0;
	unsigned int cpu;

	calculate_max_logical_packages();
	for_each_possible_cpu(cpu)
		if (cpumask_test_cpu(cpu, &cpu_callout_mask))
			bogosum += per_cpu(cpu_info, cpu).loops_per_jiffy;
	pr_info("Total of %d processors activated (%lu.%02lu BogoMIPS)\n", num_online_cpus(), bogosum / (500000 / HZ),
		(bogosum / (5000 / HZ)) % 100);
}

/* Starting one processor ------------------------------------------------- */

/* The first C code of a started processor, on its idle task's stack. */
extern "C" [[noreturn]] void start_secondary(void *unused)
{
	int cpu;

	cr4_init();
	cpu_init_exception_handling();
	cpu_init();
	x2apic_setup();
	fpu__init_cpu();
	cpu = smp_processor_id();
	/* The boot processor answers once it saw this processor running. */
	while (!cpumask_test_cpu((unsigned int)cpu, &cpu_callout_mask))
		cpu_relax();

	if (x86_cpuinit.early_percpu_clock_init)
		x86_cpuinit.early_percpu_clock_init();
	this_cpu_write(mwait_cpu_dead.control, 0u);
	this_cpu_write(mwait_cpu_dead.status, 0u);

	setup_local_APIC();
	smp_store_cpu_info(cpu);
	set_cpu_sibling_map(cpu);

	calibrate_delay();
	per_cpu(cpu_info, cpu).loops_per_jiffy = loops_per_jiffy;
	smp_wmb();

	notify_cpu_starting((unsigned int)cpu);
	cpumask_set_cpu((unsigned int)cpu, &cpu_callin_mask);
	enable_start_cpu0 = 0;

	if (check_tsc_sync_target)
		check_tsc_sync_target();

	lock_vector_lock();
	set_cpu_online((unsigned int)cpu, true);
	lapic_online();
	unlock_vector_lock();
	cpu_set_state_online(cpu);
	if (x86_platform.nmi_init)
		x86_platform.nmi_init();

	native_irq_enable();
	if (x86_cpuinit.setup_percpu_clockev)
		x86_cpuinit.setup_percpu_clockev();
	smp_wmb();
	cpu_startup_entry(CPUHP_AP_ONLINE_IDLE);
}

/* Interrupt stacks of a processor that has none yet. */
static int alloc_cpu_stacks(unsigned int cpu)
{
	if (!per_cpu(cea_exception_stacks, cpu)) {
		void *st = kzalloc(sizeof(struct cea_exception_stacks), GFP_KERNEL);

		if (!st)
			return -ENOMEM;
		per_cpu(cea_exception_stacks, cpu) = (struct cea_exception_stacks *)st;
	}
	if (!per_cpu(cpu_entry_stack, cpu)) {
		void *st = kzalloc(sizeof(struct entry_stack), GFP_KERNEL);

		if (!st)
			return -ENOMEM;
		per_cpu(cpu_entry_stack, cpu) = (struct entry_stack *)st;
	}
	return 0;
}

int common_cpu_up(unsigned int cpu, struct task_struct *idle)
{
	int ret = alloc_cpu_stacks(cpu);

	if (ret)
		return ret;
	per_cpu(current_task, cpu) = idle;
	per_cpu(cpu_current_top_of_stack, cpu) = (unsigned long)idle->stack + THREAD_SIZE;
	initial_gs = (unsigned long)__per_cpu_start + __per_cpu_offset[cpu];
	return 0;
}

static int apic_lvt_count(void)
{
	return lapic_get_maxlvt();
}

static void apic_clear_esr(int maxlvt)
{
	if (maxlvt > 3)
		apic_write(APIC_ESR, 0);
	(void)apic_read(APIC_ESR);
}

/* INIT, then two STARTUP messages; 0 or the send/accept status. */
static int wakeup_secondary_cpu_via_init(int phys_apicid, unsigned long start_eip)
{
	unsigned long send_status = 0, accept_status = 0;
	int maxlvt = apic_lvt_count();

	preempt_disable();
	apic_clear_esr(maxlvt);

	apic->icr_write(APIC_INT_LEVELTRIG | APIC_INT_ASSERT | APIC_DM_INIT, (u32)phys_apicid);
	send_status = apic->safe_wait_icr_idle();
	udelay(init_udelay);

	apic->icr_write(APIC_INT_LEVELTRIG | APIC_DM_INIT, (u32)phys_apicid);
	send_status = apic->safe_wait_icr_idle();
	smp_mb();

	for (int num_starts = 1; num_starts <= 2; num_starts++) {
		apic_clear_esr(maxlvt);
		apic->icr_write(APIC_DM_STARTUP | (u32)(start_eip >> 12), (u32)phys_apicid);
		udelay(init_udelay == 0 ? 10 : 300);
		send_status = apic->safe_wait_icr_idle();
		udelay(init_udelay == 0 ? 10 : 200);
		if (maxlvt > 3)
			apic_write(APIC_ESR, 0);
		accept_status = apic_read(APIC_ESR) & 0xef;
		if (send_status || accept_status)
			break;
	}

	if (send_status)
		pr_err("APIC never delivered???\n");
	if (accept_status)
		pr_err("APIC delivery error (%lx)\n", accept_status);
	preempt_enable();
	return (int)(send_status | accept_status);
}

static void announce_cpu(int cpu, int apicid)
{
	static int width, node_width, first = 1;
	static int current_node = -1;
	int node = cpu_to_node(cpu);

	if (!width)
		width = num_digits((int)num_possible_cpus()) + 1;
	if (!node_width)
		node_width = num_digits(1) + 1;

	if (cpu == 1)
		printk(KERN_INFO "x86: Booting SMP configuration:\n");

	if (system_state < SYSTEM_RUNNING) {
		if (node != current_node) {
			if (current_node > -1)
				pr_cont("\n");
			current_node = node;
			printk(KERN_INFO ".... node %*s#%d, CPUs:  ", node_width - num_digits(node), " ", node);
		}
		if (first)
			pr_cont("%*s", width + 1, " ");
		first = 0;
		pr_cont("%*s#%d", width - num_digits(cpu), " ", cpu);
	} else {
		pr_info("Booting Node %d Processor %d APIC 0x%x\n", node, cpu, apicid);
	}
}

/*
 * Where the platform has one, the BIOS warm-reset vector (CMOS shutdown
 * status 0x0A: jump through 40:67) also leads to the trampoline.
 */
static void smpboot_setup_warm_reset_vector(unsigned long start_eip)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0xa, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	*(volatile u16 *)__va(0x469) = (u16)(start_eip >> 4);
	*(volatile u16 *)__va(0x467) = (u16)(start_eip & 0xf);
}

static void smpboot_restore_warm_reset_vector(void)
{
	unsigned long flags;

	spin_lock_irqsave(&rtc_lock, flags);
	rtc_cmos_write(0, 0xf);
	spin_unlock_irqrestore(&rtc_lock, flags);
	*(volatile u32 *)__va(0x467) = 0;
}

/* Listed processors that never reached their start-up code. */
static unsigned int smpboot_absent_cpus;

static int do_boot_cpu(int apicid, int cpu, struct task_struct *idle)
{
	unsigned long start_ip = real_mode_header->trampoline_start;
	unsigned long timeout;
	int boot_error;

	/* The stack starts one register frame below the top, as a task's does. */
	idle->thread.sp = (unsigned long)((struct pt_regs *)((unsigned long)idle->stack + THREAD_SIZE) - 1);
	initial_code = (unsigned long)start_secondary;
	initial_stack = idle->thread.sp;
	early_gdt_descr.address = (unsigned long)get_cpu_gdt_rw(cpu);

	announce_cpu(cpu, apicid);

	if (x86_platform.legacy.warm_reset) {
		smpboot_setup_warm_reset_vector(start_ip);
		/* An error the wake-up would report must be its own, not an old one. */
		apic_write(APIC_ESR, 0);
		(void)apic_read(APIC_ESR);
	}

	cpumask_clear_cpu((unsigned int)cpu, &cpu_initialized_mask);
	smp_mb();

	if (apic->wakeup_secondary_cpu_64)
		boot_error = apic->wakeup_secondary_cpu_64(apicid, start_ip);
	else if (apic->wakeup_secondary_cpu)
		boot_error = apic->wakeup_secondary_cpu(apicid, start_ip);
	else
		boot_error = wakeup_secondary_cpu_via_init(apicid, start_ip);

	if (!boot_error) {
		/*
		 * Ten seconds for the processor to reach its own start-up code.
		 * Once one listed processor never answered, the tables are not to
		 * be trusted: a second each for the rest, so that a table full of
		 * absent processors cannot hold the boot for minutes.
		 */
		timeout = jiffies + (smpboot_absent_cpus ? HZ : 10 * HZ);
		boot_error = -1;
		while (time_before(jiffies, timeout)) {
			if (cpumask_test_cpu((unsigned int)cpu, &cpu_initialized_mask)) {
				cpumask_set_cpu((unsigned int)cpu, &cpu_callout_mask);
				boot_error = 0;
				break;
			}
			schedule();
			/*
			 * A spin-wait hint: a hypervisor that runs one virtual
			 * processor at a time then runs the one being started,
			 * which this loop waits on, instead of this one.
			 */
			cpu_relax();
		}
		if (boot_error)
			smpboot_absent_cpus++;
	}
	if (!boot_error) {
		/* Once it runs, it finishes its calibration however long that takes. */
		while (!cpumask_test_cpu((unsigned int)cpu, &cpu_callin_mask)) {
			schedule();
			cpu_relax();
		}
	}
	if (x86_platform.legacy.warm_reset)
		smpboot_restore_warm_reset_vector();
	return boot_error;
}

int native_cpu_up(unsigned int cpu, struct task_struct *tidle)
{
	int apicid = apic->cpu_present_to_apicid((int)cpu);
	unsigned long flags;
	int err;

	if (!tidle)
		return -ENODEV;
	if (apicid == (int)BAD_APICID || !test_bit(apicid, phys_cpu_present_map.mask) ||
	    !apic->apic_id_valid((u32)apicid)) {
		pr_err("%s: bad cpu %d\n", __func__, cpu);
		return -EINVAL;
	}
	if (cpumask_test_cpu(cpu, &cpu_callin_mask))
		return -ENOSYS;
	if (!real_mode_header)
		return -ENODEV;

	err = cpu_check_up_prepare((int)cpu);
	if (err && err != -EBUSY)
		return err;

	err = common_cpu_up(cpu, tidle);
	if (err)
		return err;

	err = do_boot_cpu(apicid, (int)cpu, tidle);
	if (err) {
		pr_err("do_boot_cpu failed(%d) to wakeup CPU#%u\n", err, cpu);
		return -EIO;
	}

	local_irq_save(flags);
	if (check_tsc_sync_source)
		check_tsc_sync_source((int)cpu);
	local_irq_restore(flags);

	while (!cpu_online(cpu))
		cpu_relax();
	return 0;
}

/* Taking a processor down ------------------------------------------------ */

void cpu_disable_common(void)
{
	int cpu = smp_processor_id();

	remove_siblinginfo(cpu);
	lock_vector_lock();
	set_cpu_online((unsigned int)cpu, false);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callout_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_callin_mask);
	cpumask_clear_cpu((unsigned int)cpu, &cpu_initialized_mask);
	unlock_vector_lock();
	fixup_irqs();
	lapic_offline();
}

int native_cpu_disable(void)
{
	int ret = lapic_can_unplug_cpu();

	if (ret)
		return ret;
	cpu_disable_common();
	/* Only after the interrupts moved away: nothing may arrive any more. */
	apic_soft_disable();
	return 0;
}

int common_cpu_die(unsigned int cpu)
{
	if (cpu_wait_death(cpu, 5)) {
		if (system_state == SYSTEM_RUNNING)
			pr_info("CPU %u is now offline\n", cpu);
		return 0;
	}
	pr_err("CPU %u didn't die...\n", cpu);
	return -1;
}

void native_cpu_die(unsigned int cpu)
{
	(void)common_cpu_die(cpu);
}

void play_dead_common(void)
{
	(void)cpu_report_death();
	native_irq_disable();
}

[[noreturn]] void hlt_play_dead(void)
{
	if (boot_cpu_data.x86 >= 4)
		native_wbinvd();
	for (;;)
		native_halt();
}

[[noreturn]] void native_play_dead(void)
{
	play_dead_common();
	hlt_play_dead();
}

/* Present processors parked in the dead loop move on to halting, before a kexec. */
void smp_kick_mwait_play_dead(void)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		struct mwait_cpu_dead *md = per_cpu_ptr(&mwait_cpu_dead, cpu);

		if (cpu_online(cpu) || READ_ONCE(md->status) != 0xDEADBEEF)
			continue;
		for (int i = 0; READ_ONCE(md->status) != 0x4A17DEAD && i < 1000; i++) {
			WRITE_ONCE(md->control, 0x4A17DEADu);
			udelay(5);
		}
		if (READ_ONCE(md->status) != 0x4A17DEAD)
			pr_err_once("CPU%u is stuck in mwait_play_dead()\n", cpu);
	}
}
