/*
 * Services of subsystems that are still on their way, in the least form
 * their present callers need: random numbers from the processor's
 * generator, one memory node, process IDs without namespaces, signals that
 * are never sent, everything built in (no modules), and SRCU readers that
 * need no bookkeeping while nothing waits for an SRCU grace period. Each
 * is weak, so the real one takes over when its subsystem lands.
 */
#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/thread_info.h>
#include <asm/tsc.h>
#include <vatok/compiler.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/module.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/sched/task.h>
#include <vatok/seq_file.h>
#include <vatok/srcu.h>
#include <vatok/string.h>
#include <vatok/topology.h>

/*
 * The processor's generator where it has one, else the time-stamp counter
 * run through a 64-bit mixer.
 */
__weak u32 get_random_u32(void)
{
	static u64 state;
	unsigned long v;

	if (boot_cpu_has(X86_FEATURE_RDRAND)) {
		bool ok;

		for (int i = 0; i < 10; i++) {
			asm volatile("rdrand %0" : "=r"(v), "=@ccc"(ok));
			if (ok)
				return (u32)v;
		}
	}
	state += rdtsc() + 0x9e3779b97f4a7c15ULL;
	u64 z = state;
	z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
	z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
	return (u32)(z ^ (z >> 31));
}

__weak u32 __get_random_u32_below(u32 ceil)
{
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}

__weak void get_random_bytes(void *buf, size_t len)
{
	for (size_t i = 0; i < len; i += 4) {
		u32 v = get_random_u32();

		memcpy((u8 *)buf + i, &v, min(len - i, sizeof(v)));
	}
}

__weak int cpu_to_node(int cpu)
{
	return 0;
}

/* The one node holds every CPU. */
__weak const struct cpumask *cpumask_of_node(int node)
{
	return cpu_possible_mask;
}

__weak pid_t task_pid_nr(struct task_struct *tsk)
{
	return tsk->pid;
}

__weak pid_t task_pid_vnr(struct task_struct *tsk)
{
	return tsk->pid;
}

__weak bool signal_pending(struct task_struct *p)
{
	return test_tsk_thread_flag(p, TIF_SIGPENDING) || test_tsk_thread_flag(p, TIF_NOTIFY_SIGNAL);
}

__weak bool fatal_signal_pending(struct task_struct *p)
{
	return false;
}

__weak bool try_module_get(struct module *module)
{
	return true;
}

__weak void module_put(struct module *module)
{
}

/* Nothing can be loaded: every request finds nothing. */
__weak int __request_module(bool wait, const char *fmt, ...)
{
	return -ENOENT;
}

/* No file shows sequence output yet: what the show routines print goes nowhere. */
__weak void seq_printf(struct seq_file *m, const char *fmt, ...)
{
}

__weak void seq_puts(struct seq_file *m, const char *s)
{
}

__weak int init_srcu_struct(struct srcu_struct *ssp)
{
	return 0;
}

__weak int srcu_read_lock(struct srcu_struct *ssp)
{
	return 0;
}

__weak void srcu_read_unlock(struct srcu_struct *ssp, int idx)
{
}

/* The idle code's C1E check: without it no CPU needs the broadcast tick for C1E. */
void amd_e400_c1e_apic_setup(void);
__weak void amd_e400_c1e_apic_setup(void)
{
}

/*
 * Static keys are plain flags for now: nothing to find or patch at
 * start-up. A patching implementation takes this name over.
 */
__weak void jump_label_init(void)
{
}
