/*
 * Keeping the processors' time-stamp counters in agreement. The TSC_ADJUST
 * register of each processor is recorded when it comes up, forced to agree
 * within a package, re-checked from the idle path, on resume and from a
 * timer that visits every processor in turn; and each processor brought
 * online runs a "warp" test against the one that started it: both read the
 * counter under one lock for a while, and a reading lower than the last
 * one taken on the other processor is a warp. With TSC_ADJUST a warp is
 * compensated up to twice; otherwise, or on a random warp, the TSC is
 * marked unstable.
 */
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor.h>
#include <asm/smp.h>
#include <asm/tsc.h>
#include <vatok/atomic.h>
#include <vatok/bug.h>
#include <vatok/cpumask.h>
#include <vatok/init.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/printk.h>
#include <vatok/qspinlock.h>
#include <vatok/smp.h>
#include <vatok/timer.h>


struct tsc_adjust {
	s64 bootval;
	s64 adjusted;
	unsigned long nextcheck;
	bool warned;
};

static DEFINE_PER_CPU(struct tsc_adjust, tsc_adjust);
static struct timer_list tsc_sync_check_timer;
static bool tsc_async_resets;

/* Checked every ten minutes, one processor after another. */
#define SYNC_CHECK_INTERVAL (600 * HZ)

void mark_tsc_async_resets(const char *reason)
{
	if (tsc_async_resets)
		return;
	tsc_async_resets = true;
	pr_info("tsc: Marking TSC async resets true due to %s\n", reason);
}

/* True when a difference was found and the register restored. */
bool tsc_verify_tsc_adjust(bool resume)
{
	struct tsc_adjust *adj = this_cpu_ptr(&tsc_adjust);
	s64 curval;

	if (!boot_cpu_has(X86_FEATURE_TSC_ADJUST) || tsc_unstable)
		return false;
	if (!resume && time_before(jiffies, adj->nextcheck))
		return false;
	adj->nextcheck = jiffies + HZ;

	rdmsrl(MSR_IA32_TSC_ADJUST, curval);
	if (adj->adjusted == curval)
		return false;

	wrmsrl(MSR_IA32_TSC_ADJUST, (u64)adj->adjusted);
	if (!adj->warned || resume) {
		pr_warn("[Firmware Bug]: TSC ADJUST differs: CPU%u %lld --> %lld. Restoring\n", smp_processor_id(),
			adj->adjusted, curval);
		adj->warned = true;
	}
	return true;
}

static void tsc_sync_check_timer_fn(struct timer_list *unused)
{
	int next_cpu;

	(void)tsc_verify_tsc_adjust(false);

	next_cpu = (int)cpumask_next(smp_processor_id(), cpu_online_mask);
	if (next_cpu >= (int)nr_cpu_ids)
		next_cpu = (int)cpumask_first(cpu_online_mask);

	tsc_sync_check_timer.expires += SYNC_CHECK_INTERVAL;
	add_timer_on(&tsc_sync_check_timer, next_cpu);
}

static int __init start_sync_check_timer(void)
{
	if (!boot_cpu_has(X86_FEATURE_TSC_ADJUST) || tsc_clocksource_reliable)
		return 0;
	timer_setup(&tsc_sync_check_timer, tsc_sync_check_timer_fn, 0);
	tsc_sync_check_timer.expires = jiffies + SYNC_CHECK_INTERVAL;
	add_timer(&tsc_sync_check_timer);
	return 0;
}
late_initcall(start_sync_check_timer);

static void tsc_sanitize_first_cpu(struct tsc_adjust *cur, s64 bootval, unsigned int cpu, bool bootcpu)
{
	/* Only the boot processor is forced to 0: firmware may set other packages on purpose. */
	if (bootcpu && bootval != 0) {
		if (likely(!tsc_async_resets)) {
			pr_warn("[Firmware Bug]: TSC ADJUST: CPU%u: %lld force to 0\n", cpu, bootval);
			wrmsrl(MSR_IA32_TSC_ADJUST, 0);
			bootval = 0;
		} else {
			pr_info("TSC ADJUST: CPU%u: %lld NOT forced to 0\n", cpu, bootval);
		}
	}
	cur->adjusted = bootval;
}

/*
 * Records this processor's TSC_ADJUST. True when another processor of the
 * package is up and this one was brought to its value: the warp test is
 * then not needed.
 */
bool tsc_store_and_check_tsc_adjust(bool bootcpu)
{
	struct tsc_adjust *ref, *cur = this_cpu_ptr(&tsc_adjust);
	unsigned int refcpu, cpu = (unsigned int)smp_processor_id();
	struct cpumask *mask;
	s64 bootval;

	if (!boot_cpu_has(X86_FEATURE_TSC_ADJUST))
		return false;

	rdmsrl(MSR_IA32_TSC_ADJUST, bootval);
	cur->bootval = bootval;
	cur->nextcheck = jiffies + HZ;
	cur->warned = false;
	if (tsc_async_resets)
		cur->adjusted = bootval;

	/* Another processor of the package, if one is up; the boot processor has no map yet. */
	mask = per_cpu(cpu_core_map, cpu);
	refcpu = nr_cpu_ids;
	if (mask) {
		for_each_cpu(refcpu, mask)
			if (refcpu != cpu)
				break;
	}
	if (refcpu >= nr_cpu_ids) {
		tsc_sanitize_first_cpu(cur, bootval, cpu, bootcpu);
		return false;
	}

	ref = per_cpu_ptr(&tsc_adjust, refcpu);
	if (bootval != ref->bootval)
		pr_warn_once("[Firmware Bug]: TSC ADJUST differs within socket(s), fixing all errors\n");

	cur->adjusted = ref->adjusted;
	if (bootval != ref->adjusted)
		wrmsrl(MSR_IA32_TSC_ADJUST, (u64)ref->adjusted);
	return true;
}

/* The warp test ----------------------------------------------------------- */

static atomic_t start_count;
static atomic_t stop_count;
static atomic_t skip_test;
static atomic_t test_runs;

/* The plain lock, without debugging: it covers one counter read and two stores. */
static arch_spinlock_t sync_lock = __ARCH_SPIN_LOCK_UNLOCKED;

static u64 last_tsc;
static u64 max_warp;
static int nr_warps;
static int random_warps;

static u64 check_tsc_warp(unsigned int timeout)
{
	u64 start, now, prev, end, cur_max_warp = 0;
	int i, cur_warps = 0;

	start = rdtsc_ordered();
	end = start + (u64)tsc_khz * timeout;

	for (i = 0;; i++) {
		queued_spin_lock(&sync_lock);
		prev = last_tsc;
		now = rdtsc_ordered();
		last_tsc = now;
		queued_spin_unlock(&sync_lock);

		/* Every few rounds: time out, or give up on a counter that never moves. */
		if (unlikely(!(i & 7))) {
			if (now > end || i > 10000000)
				break;
			cpu_relax();
		}

		if (unlikely(prev > now)) {
			queued_spin_lock(&sync_lock);
			max_warp = max(max_warp, prev - now);
			cur_max_warp = max_warp;
			if (cur_warps != nr_warps)
				random_warps++;
			nr_warps++;
			cur_warps = nr_warps;
			queued_spin_unlock(&sync_lock);
		}
	}
	WARN(!(now - start), "Warning: zero tsc calibration delta: %Ld [max: %Ld]\n", (long long)(now - start),
	     (long long)(end - start));
	return cur_max_warp;
}

/* 2 ms when the package already has a processor up (the counters share a clock), else 20 ms. */
static unsigned int loop_timeout(int cpu)
{
	struct cpumask *mask = per_cpu(cpu_core_map, cpu);

	return mask && cpumask_weight(mask) > 1 ? 2 : 20;
}

/* On the processor that starts cpu, interrupts off. */
void check_tsc_sync_source(int cpu)
{
	int cpus = 2;

	if (unsynchronized_tsc())
		return;

	atomic_set(&test_runs, boot_cpu_has(X86_FEATURE_TSC_ADJUST) ? 3 : 1);

retry:
	while (atomic_read(&start_count) != cpus - 1) {
		if (atomic_read(&skip_test) > 0) {
			atomic_set(&skip_test, 0);
			return;
		}
		cpu_relax();
	}

	atomic_inc(&start_count);
	(void)check_tsc_warp(loop_timeout(cpu));

	while (atomic_read(&stop_count) != cpus - 1)
		cpu_relax();

	if (!nr_warps) {
		atomic_set(&test_runs, 0);
	} else if (atomic_dec_and_test(&test_runs) || random_warps) {
		atomic_set(&test_runs, 0);
		pr_warn("TSC synchronization [CPU#%d -> CPU#%d]:\n", smp_processor_id(), cpu);
		pr_warn("Measured %Ld cycles TSC warp between CPUs, turning off TSC clock.\n", (long long)max_warp);
		if (random_warps)
			pr_warn("TSC warped randomly between CPUs\n");
		mark_tsc_unstable("check_tsc_sync_source failed");
	}

	atomic_set(&start_count, 0);
	random_warps = 0;
	nr_warps = 0;
	max_warp = 0;
	last_tsc = 0;

	atomic_inc(&stop_count);
	if (atomic_read(&test_runs) > 0)
		goto retry;
}

/* On the new processor, interrupts off, after it called in. */
void check_tsc_sync_target(void)
{
	struct tsc_adjust *cur = this_cpu_ptr(&tsc_adjust);
	unsigned int cpu = (unsigned int)smp_processor_id();
	u64 cur_max_warp, gbl_max_warp;
	int cpus = 2;

	if (unsynchronized_tsc())
		return;

	if (tsc_store_and_check_tsc_adjust(false) || tsc_clocksource_reliable) {
		atomic_inc(&skip_test);
		return;
	}

retry:
	atomic_inc(&start_count);
	while (atomic_read(&start_count) != cpus)
		cpu_relax();

	cur_max_warp = check_tsc_warp(loop_timeout((int)cpu));
	/* Read before the source may reset it. */
	gbl_max_warp = max_warp;

	atomic_inc(&stop_count);
	while (atomic_read(&stop_count) != cpus)
		cpu_relax();
	atomic_set(&stop_count, 0);

	if (!atomic_read(&test_runs))
		return;

	/* This counter is ahead when the other processor saw the warps: move it back. */
	if (!cur_max_warp)
		cur_max_warp = -gbl_max_warp;

	cur->adjusted += (s64)cur_max_warp;
	pr_warn("TSC ADJUST compensate: CPU%u observed %lld warp. Adjust: %lld\n", cpu, (long long)cur_max_warp,
		cur->adjusted);
	wrmsrl(MSR_IA32_TSC_ADJUST, (u64)cur->adjusted);
	goto retry;
}
