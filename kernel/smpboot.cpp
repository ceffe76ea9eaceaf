/*
 * The life-or-death record of each processor: what the architecture's
 * start and stop code use to notice a processor that did not die in time
 * and to refuse starting it again until it has. The record changes only by
 * atomic exchange and compare-and-exchange: the dying processor and the
 * one waiting for it race by design.
 *
 * The per-CPU threads that follow their processor through hot-plug stand
 * on kernel threads and live beside it, in smpboot_threads.cpp.
 */
#include <asm/delay.h>
#include <vatok/atomic.h>
#include <vatok/errno.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/smpboot.h>

/* Sleeping; without it the wait only polls. */
extern long schedule_timeout_uninterruptible(long timeout) __weak;

/* A processor never started counts as dead and acknowledged. */
static DEFINE_PER_CPU(atomic_t, cpu_hotplug_state) = ATOMIC_INIT(CPU_POST_DEAD);

int cpu_report_state(int cpu)
{
	return atomic_read(per_cpu_ptr(&cpu_hotplug_state, cpu));
}

/*
 * Before starting cpu: 0 when it may start, -EBUSY when it died only
 * after its waiter gave up (starting it is still safe), -EAGAIN while it
 * has not died at all, -EIO for a record in no state to start from.
 */
int cpu_check_up_prepare(int cpu)
{
	atomic_t *st = per_cpu_ptr(&cpu_hotplug_state, cpu);

	switch (atomic_read(st)) {
	case CPU_POST_DEAD:
		atomic_set(st, CPU_UP_PREPARE);
		return 0;
	case CPU_DEAD_FROZEN:
		return -EBUSY;
	case CPU_BROKEN:
		return -EAGAIN;
	case CPU_UP_PREPARE:
		/* An earlier start timed out: try again. */
		return 0;
	default:
		return -EIO;
	}
}

/* The started processor, once it runs. */
void cpu_set_state_online(int cpu)
{
	(void)atomic_xchg(per_cpu_ptr(&cpu_hotplug_state, cpu), CPU_ONLINE);
}

/*
 * The dying processor's last word: true when it died normally, false when
 * its waiter had already given up on it.
 */
bool cpu_report_death(void)
{
	atomic_t *st = this_cpu_ptr(&cpu_hotplug_state);
	int oldstate = atomic_read(st), newstate;

	do {
		newstate = oldstate == CPU_BROKEN ? CPU_DEAD_FROZEN : CPU_DEAD;
	} while (!atomic_try_cmpxchg(st, &oldstate, newstate));
	return newstate == CPU_DEAD;
}

/*
 * Waits up to seconds for cpu to report its death, sleeping a little
 * longer each round. True when it died in time; otherwise the processor
 * is marked broken and its next start refused until it reports.
 */
bool cpu_wait_death(unsigned int cpu, int seconds)
{
	atomic_t *st = per_cpu_ptr(&cpu_hotplug_state, cpu);
	long jf_left = (long)seconds * HZ;
	long sleep_jf = 1;
	int oldstate;

	if (atomic_read(st) != CPU_DEAD) {
		udelay(5);
		while (atomic_read(st) != CPU_DEAD && jf_left > 0) {
			if (schedule_timeout_uninterruptible)
				schedule_timeout_uninterruptible(sleep_jf);
			else
				cpu_relax();
			jf_left -= sleep_jf;
			sleep_jf = (sleep_jf * 11 + 9) / 10;
		}
	}

	oldstate = atomic_read(st);
	for (;;) {
		if (oldstate == CPU_DEAD) {
			/* Everything the processor did before dying is seen by our caller. */
			smp_mb();
			atomic_set(st, CPU_POST_DEAD);
			return true;
		}
		/* A death reported meanwhile still counts: look again. */
		if (atomic_try_cmpxchg(st, &oldstate, CPU_BROKEN))
			return false;
	}
}
