/*
 * A sampling profiler of kernel text: one 32-bit hit counter per slice of
 * 2^prof_shift bytes. Samples first go into a small per-CPU hash table
 * (two pages, one receiving while the other is merged) and reach the
 * shared counters in bulk, on overflow or when a reader flips the halves.
 */
#include <vatok/atomic.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/init.h>
#include <vatok/cmdline.h>
#include <vatok/kernel.h>
#include <vatok/mutex.h>
#include <vatok/percpu.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/profile.h>
#include <vatok/slab.h>
#include <vatok/smp.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>
#include <vatok/vmalloc.h>

struct profile_hit {
	u32 pc, hits;
};
#define PROFILE_GRPSHIFT 3
#define PROFILE_GRPSZ (1 << PROFILE_GRPSHIFT)
#define NR_PROFILE_HIT (4096 / sizeof(struct profile_hit))
#define NR_PROFILE_GRP (NR_PROFILE_HIT / PROFILE_GRPSZ)

int prof_on;
unsigned short prof_shift;
unsigned long prof_len;
static u32 *prof_buffer;
static cpumask_var_t prof_cpu_mask;
static DEFINE_PER_CPU(struct profile_hit *[2], cpu_profile_hits);
static DEFINE_PER_CPU(int, cpu_profile_flip);
static DEFINE_MUTEX(profile_flip_mutex);

void force_schedstat_enabled(void) __weak;

static int profile_get_cpu(void)
{
	preempt_disable();
	return smp_processor_id();
}

int profile_setup(char *str)
{
	static const char schedstr[] = "schedule";
	static const char sleepstr[] = "sleep";
	static const char kvmstr[] = "kvm";
	const char *select = nullptr;
	int par;

	if (!strncmp(str, sleepstr, strlen(sleepstr))) {
		if (force_schedstat_enabled)
			force_schedstat_enabled();
		prof_on = SLEEP_PROFILING;
		select = sleepstr;
	} else if (!strncmp(str, schedstr, strlen(schedstr))) {
		prof_on = SCHED_PROFILING;
		select = schedstr;
	} else if (!strncmp(str, kvmstr, strlen(kvmstr))) {
		prof_on = KVM_PROFILING;
		select = kvmstr;
	} else if (get_option(&str, &par)) {
		prof_shift = (unsigned short)clamp(par, 0, 63);
		prof_on = CPU_PROFILING;
		pr_info("kernel profiling enabled (shift: %u)\n", prof_shift);
		return 1;
	}

	if (select) {
		str += strlen(select);
		/* Only a comma right after the word brings a shift. */
		if (*str == ',') {
			str++;
			if (get_option(&str, &par))
				prof_shift = (unsigned short)clamp(par, 0, 63);
		}
		pr_info("kernel %s profiling enabled (shift: %u)\n", select, prof_shift);
	}
	return 1;
}
__setup("profile=", profile_setup);

int profile_init(void)
{
	size_t buffer_bytes;

	if (!prof_on)
		return 0;

	prof_len = (profile_text_end() - profile_text_start()) >> prof_shift;
	if (!prof_len) {
		pr_warn("profiling shift: %u too large\n", prof_shift);
		prof_on = 0;
		return -EINVAL;
	}

	buffer_bytes = prof_len * sizeof(u32);

	if (!zalloc_cpumask_var_node(&prof_cpu_mask, GFP_KERNEL, -1))
		return -ENOMEM;
	cpumask_copy(prof_cpu_mask, cpu_possible_mask);

	prof_buffer = (u32 *)kzalloc(buffer_bytes, GFP_KERNEL | __GFP_NOWARN);
	if (prof_buffer)
		return 0;
	prof_buffer = (u32 *)alloc_pages_exact(buffer_bytes, GFP_KERNEL | __GFP_ZERO | __GFP_NOWARN);
	if (prof_buffer)
		return 0;
	prof_buffer = (u32 *)vzalloc(buffer_bytes);
	if (prof_buffer)
		return 0;

	free_cpumask_var(prof_cpu_mask);
	prof_cpu_mask = nullptr;
	return -ENOMEM;
}

static void prof_add(unsigned long slice, unsigned int nr)
{
	__atomic_fetch_add(&prof_buffer[slice], nr, __ATOMIC_RELAXED);
}

/* Interrupts off: merges one half's records into the shared counters and clears them. */
static void flush_hits(struct profile_hit *hits)
{
	for (unsigned int i = 0; i < NR_PROFILE_HIT; i++) {
		if (hits[i].hits)
			prof_add(hits[i].pc, hits[i].hits);
		hits[i].pc = hits[i].hits = 0;
	}
}

static void do_profile_hits(int type, void *__pc, unsigned int nr_hits)
{
	unsigned long primary, secondary, flags, pc = (unsigned long)__pc;
	struct profile_hit *hits;
	int cpu;

	/* Addresses outside the text land in the last slice. */
	pc = min((pc - profile_text_start()) >> prof_shift, prof_len - 1);

	cpu = profile_get_cpu();
	hits = per_cpu(cpu_profile_hits, cpu)[per_cpu(cpu_profile_flip, cpu)];
	if (!hits) {
		preempt_enable();
		return;
	}

	/* Open addressing over groups of 8, probing at most every group once. */
	local_irq_save(flags);
	primary = (pc & (NR_PROFILE_GRP - 1)) << PROFILE_GRPSHIFT;
	secondary = (~(pc << 1) & (NR_PROFILE_GRP - 1)) << PROFILE_GRPSHIFT;
	do {
		for (unsigned int j = 0; j < PROFILE_GRPSZ; j++) {
			if (hits[primary + j].pc == pc && hits[primary + j].hits) {
				hits[primary + j].hits += nr_hits;
				goto out;
			}
			if (!hits[primary + j].hits) {
				hits[primary + j].pc = (u32)pc;
				hits[primary + j].hits = nr_hits;
				goto out;
			}
		}
		primary = (primary + secondary) & (NR_PROFILE_HIT - 1);
	} while (primary != ((pc & (NR_PROFILE_GRP - 1)) << PROFILE_GRPSHIFT));

	/* Every probed record belongs to other slices: count directly and empty the table. */
	prof_add(pc, nr_hits);
	flush_hits(hits);
out:
	local_irq_restore(flags);
	preempt_enable();
}

void profile_hits(int type, void *__pc, unsigned int nr_hits)
{
	if (prof_on != type || !prof_buffer)
		return;
	do_profile_hits(type, __pc, nr_hits);
}

/* The CPUs whose ticks are sampled, once profiling is set up. */
struct cpumask *profile_cpu_mask(void)
{
	return prof_cpu_mask;
}

int setup_profiling_timer(unsigned int multiplier)
{
	return -EINVAL;
}

/* Hot-plug ---------------------------------------------------------------- */

int profile_dead_cpu(unsigned int cpu)
{
	if (prof_cpu_mask)
		cpumask_clear_cpu(cpu, prof_cpu_mask);

	for (int i = 0; i < 2; i++) {
		kfree(per_cpu(cpu_profile_hits, cpu)[i]);
		per_cpu(cpu_profile_hits, cpu)[i] = nullptr;
	}
	return 0;
}

int profile_prepare_cpu(unsigned int cpu)
{
	per_cpu(cpu_profile_flip, cpu) = 0;

	for (int i = 0; i < 2; i++) {
		if (per_cpu(cpu_profile_hits, cpu)[i])
			continue;
		per_cpu(cpu_profile_hits, cpu)[i] = (struct profile_hit *)kzalloc(4096, GFP_KERNEL);
		if (!per_cpu(cpu_profile_hits, cpu)[i]) {
			profile_dead_cpu(cpu);
			return -ENOMEM;
		}
	}
	return 0;
}

int profile_online_cpu(unsigned int cpu)
{
	if (prof_cpu_mask)
		cpumask_set_cpu(cpu, prof_cpu_mask);
	return 0;
}

/* Reading and resetting --------------------------------------------------- */

static void __profile_flip_buffers(void *unused)
{
	int cpu = smp_processor_id();

	per_cpu(cpu_profile_flip, cpu) = !per_cpu(cpu_profile_flip, cpu);
}

/* Each CPU switches its own half, so the other can be merged without racing its sampler. */
static void profile_flip_buffers(void)
{
	int j, cpu;

	mutex_lock(&profile_flip_mutex);
	j = per_cpu(cpu_profile_flip, profile_get_cpu());
	preempt_enable();
	on_each_cpu(__profile_flip_buffers, nullptr, 1);
	for_each_online_cpu(cpu) {
		struct profile_hit *hits = per_cpu(cpu_profile_hits, cpu)[j];

		if (hits)
			flush_hits(hits);
	}
	mutex_unlock(&profile_flip_mutex);
}

static void profile_discard_flip_buffers(void)
{
	int i, cpu;

	mutex_lock(&profile_flip_mutex);
	i = per_cpu(cpu_profile_flip, profile_get_cpu());
	preempt_enable();
	on_each_cpu(__profile_flip_buffers, nullptr, 1);
	for_each_online_cpu(cpu) {
		struct profile_hit *hits = per_cpu(cpu_profile_hits, cpu)[i];

		if (hits)
			memset(hits, 0, NR_PROFILE_HIT * sizeof(struct profile_hit));
	}
	mutex_unlock(&profile_flip_mutex);
}

/* The slice size as a little-endian u32, then one little-endian u32 counter per slice. */
ssize_t read_profile(char __user *buf, size_t count, loff_t *ppos)
{
	unsigned long p = (unsigned long)*ppos;
	unsigned long sample_step = 1UL << prof_shift;
	size_t read = 0;

	profile_flip_buffers();
	if (p >= (prof_len + 1) * sizeof(u32))
		return 0;
	if (count > (prof_len + 1) * sizeof(u32) - p)
		count = (prof_len + 1) * sizeof(u32) - p;

	while (p < sizeof(u32) && count > 0) {
		char c = (char)(sample_step >> (8 * p));

		if (copy_to_user(buf, &c, 1))
			return -EFAULT;
		buf++;
		p++;
		count--;
		read++;
	}
	if (copy_to_user(buf, (char *)prof_buffer + p - sizeof(u32), count))
		return -EFAULT;
	read += count;
	*ppos += (loff_t)read;
	return (ssize_t)read;
}

ssize_t write_profile(const char __user *buf, size_t count, loff_t *ppos)
{
	if (count == sizeof(int)) {
		unsigned int multiplier;

		if (copy_from_user(&multiplier, buf, sizeof(int)))
			return -EFAULT;
		return setup_profiling_timer(multiplier);
	}
	profile_discard_flip_buffers();
	memset(prof_buffer, 0, prof_len * sizeof(u32));
	return (ssize_t)count;
}

/*
 * Registers the hot-plug states that give each CPU its hit pages. The
 * /proc/profile file (size (1 + prof_len) * 4 bytes) comes with procfs.
 */
int create_proc_profile(void)
{
	int err;

	if (!prof_on)
		return 0;
	err = cpuhp_setup_state(CPUHP_PROFILE_PREPARE, "PROFILE_PREPARE", profile_prepare_cpu,
				profile_dead_cpu);
	if (err)
		return err;
	err = cpuhp_setup_state(CPUHP_AP_ONLINE_DYN, "AP_PROFILE_ONLINE", profile_online_cpu, nullptr);
	if (err < 0) {
		cpuhp_remove_state(CPUHP_PROFILE_PREPARE);
		return err;
	}
	return 0;
}
subsys_initcall(create_proc_profile);
