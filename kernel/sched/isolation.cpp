/*
 * Housekeeping CPUs per type of background work, from "isolcpus=" (and
 * "nohz_full=", which this build refuses: it has no full tickless mode).
 * The isolated CPUs named on the command line are all possible CPUs
 * outside the housekeeping mask; one present CPU always stays.
 */
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/ctype.h>
#include <vatok/init.h>
#include <vatok/jump_label.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/isolation.h>
#include <vatok/smp.h>
#include <vatok/string.h>

/* Host programs test the parsing without the scheduler's placement. */
extern int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask) __weak;

/* A mask per type; only types named in flags hold one. */
struct housekeeping housekeeping;
static DEFINE_STATIC_KEY_FALSE(housekeeping_overridden);

bool housekeeping_enabled(enum hk_type type)
{
	return !!(housekeeping.flags & (1UL << type));
}

static bool housekeeping_active(enum hk_type type)
{
	return static_branch_unlikely(&housekeeping_overridden) && housekeeping_enabled(type);
}

const struct cpumask *housekeeping_cpumask(enum hk_type type)
{
	if (housekeeping_active(type))
		return &housekeeping.cpumasks[type];
	return cpu_possible_mask;
}

bool housekeeping_test_cpu(int cpu, enum hk_type type)
{
	if (housekeeping_active(type))
		return cpumask_test_cpu((unsigned int)cpu, &housekeeping.cpumasks[type]);
	return true;
}

/* One NUMA node until node tables exist: the first online CPU of the mask. */
int housekeeping_any_cpu(enum hk_type type)
{
	if (housekeeping_active(type))
		return (int)cpumask_any_and(&housekeeping.cpumasks[type], cpu_online_mask);
	return (int)smp_processor_id();
}

void housekeeping_affine(struct task_struct *t, enum hk_type type)
{
	if (housekeeping_active(type) && set_cpus_allowed_ptr)
		WARN_ON_ONCE(set_cpus_allowed_ptr(t, &housekeeping.cpumasks[type]));
}

void __init housekeeping_init(void)
{
	if (!housekeeping.flags)
		return;
	static_branch_enable(&housekeeping_overridden);
	for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
		if (housekeeping.flags & (1UL << type))
			WARN_ON_ONCE(cpumask_empty(&housekeeping.cpumasks[type]));
	}
}

static int housekeeping_setup(char *str, unsigned long flags)
{
	struct cpumask non_housekeeping, staging;

	if ((flags & HK_FLAG_TICK) && !(housekeeping.flags & HK_FLAG_TICK)) {
		pr_warn("Housekeeping: nohz unsupported. Build with CONFIG_NO_HZ_FULL\n");
		return 0;
	}

	if (cpulist_parse(str, &non_housekeeping) < 0) {
		pr_warn("Housekeeping: nohz_full= or isolcpus= incorrect CPU range\n");
		return 0;
	}

	cpumask_andnot(&staging, cpu_possible_mask, &non_housekeeping);
	if (!cpumask_intersects(&staging, cpu_present_mask)) {
		unsigned int boot = (unsigned int)smp_processor_id();

		cpumask_set_cpu(boot, &staging);
		cpumask_clear_cpu(boot, &non_housekeeping);
		if (!housekeeping.flags)
			pr_warn("Housekeeping: must include one present CPU, using boot CPU:%d\n", boot);
	}

	if (!housekeeping.flags) {
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
			if (flags & (1UL << type))
				cpumask_copy(&housekeeping.cpumasks[type], &staging);
		}
	} else {
		unsigned long iter = flags & housekeeping.flags;

		for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
			if ((iter & (1UL << type)) && !cpumask_equal(&staging, &housekeeping.cpumasks[type])) {
				pr_warn("Housekeeping: nohz_full= must match isolcpus=\n");
				return 0;
			}
		}
		for (unsigned int type = 0; type < HK_TYPE_MAX; type++) {
			if ((flags & ~housekeeping.flags) & (1UL << type))
				cpumask_copy(&housekeeping.cpumasks[type], &staging);
		}
	}
	housekeeping.flags |= flags;
	return 1;
}

int __init housekeeping_nohz_full_setup(char *str)
{
	unsigned long flags = HK_FLAG_TICK | HK_FLAG_WQ | HK_FLAG_TIMER | HK_FLAG_RCU | HK_FLAG_MISC | HK_FLAG_KTHREAD;

	return housekeeping_setup(str, flags);
}
__setup("nohz_full=", housekeeping_nohz_full_setup);

int __init housekeeping_isolcpus_setup(char *str)
{
	unsigned long flags = 0;
	bool illegal = false;
	char *par;
	int len;

	while (isalpha(*str)) {
		if (!strncmp(str, "nohz,", 5)) {
			str += 5;
			flags |= HK_FLAG_TICK;
			continue;
		}
		if (!strncmp(str, "domain,", 7)) {
			str += 7;
			flags |= HK_FLAG_DOMAIN;
			continue;
		}
		if (!strncmp(str, "managed_irq,", 12)) {
			str += 12;
			flags |= HK_FLAG_MANAGED_IRQ;
			continue;
		}

		/* An unknown flag: letters and underscores are skipped, anything else rejects the option. */
		for (par = str, len = 0; *str && *str != ','; str++, len++) {
			if (!isalpha(*str) && *str != '_')
				illegal = true;
		}
		if (illegal) {
			pr_warn("isolcpus: Invalid flag %.*s\n", len, par);
			return 0;
		}
		pr_info("isolcpus: Skipped unknown flag %.*s\n", len, par);
		if (*str)
			str++;
	}

	if (!flags)
		flags |= HK_FLAG_DOMAIN;
	return housekeeping_setup(str, flags);
}
__setup("isolcpus=", housekeeping_isolcpus_setup);
