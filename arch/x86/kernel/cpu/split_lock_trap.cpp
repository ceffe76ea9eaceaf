/*
 * The split-lock (#AC) and bus-lock (#DB) traps from user mode: warn once
 * per task and let it progress with detection briefly off on its
 * processor (slowed down and serialised when mitigation is on), or
 * rate-limit bus locks system-wide. Kernel split locks never get here:
 * with #AC detection on they are fatal in the exception code.
 */
#include <asm/cpufeature.h>
#include <asm/msr.h>
#include <asm/processor-flags.h>
#include <asm/processor.h>
#include <asm/ptrace.h>
#include <asm/split_lock.h>
#include <vatok/bitops.h>
#include <vatok/delay.h>
#include <vatok/preempt.h>
#include <vatok/printk.h>
#include <vatok/ratelimit.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/semaphore.h>
#include <vatok/timer.h>
#include <vatok/workqueue.h>

#define SLD "x86/split lock detection: "
/* The task has been reported (a bit of its atomic flag word). */
#define PFA_REPORTED_SPLIT_LOCK 8

static DEFINE_SEMAPHORE(buslock_sem, 1);

static void sld_update_msr(bool on)
{
	u64 val = msr_test_ctrl_cache;

	if (on)
		val |= MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	else
		val &= ~MSR_TEST_CTRL_SPLIT_LOCK_DETECT;
	wrmsrl(MSR_TEST_CTRL, val);
}

static void __split_lock_reenable(struct work_struct *work)
{
	sld_update_msr(true);
}

static void __split_lock_reenable_unlock(struct work_struct *work)
{
	sld_update_msr(true);
	up(&buslock_sem);
}

static DECLARE_DELAYED_WORK(sl_reenable, __split_lock_reenable);
static DECLARE_DELAYED_WORK(sl_reenable_unlock, __split_lock_reenable_unlock);

int splitlock_cpu_offline(unsigned int cpu)
{
	sld_update_msr(true);
	return 0;
}

static void split_lock_warn(unsigned long ip)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 5 * HZ, 10);
	struct delayed_work *work;
	int cpu;

	if (!test_and_set_bit(PFA_REPORTED_SPLIT_LOCK, &current->atomic_flags) && __ratelimit(&ratelimit))
		pr_warn(SLD "#AC: %s/%d took a split_lock trap at address: 0x%lx\n", current->comm, current->pid, ip);

	if (sysctl_sld_mitigate) {
		/* Misery: the task is slowed down and only one processor at a time runs unchecked. */
		if (msleep_interruptible(10) > 0)
			return;
		if (down_interruptible(&buslock_sem) == -EINTR)
			return;
		work = &sl_reenable_unlock;
	} else {
		work = &sl_reenable;
	}

	/* The work must re-enable the processor that turns detection off. */
	preempt_disable();
	cpu = smp_processor_id();
	schedule_delayed_work_on(cpu, work, 2);
	sld_update_msr(false);
	preempt_enable();
}

bool handle_user_split_lock(struct pt_regs *regs, long error_code)
{
	if ((regs->flags & X86_EFLAGS_AC) || sld_state == sld_fatal)
		return false;
	split_lock_warn(regs->ip);
	return true;
}

bool handle_guest_split_lock(unsigned long ip)
{
	if (sld_state == sld_warn) {
		split_lock_warn(ip);
		return true;
	}
	pr_warn_once(SLD "#AC: %s/%d %s split_lock trap at address: 0x%lx\n", current->comm, current->pid,
		     sld_state == sld_fatal ? "fatal" : "bogus", ip);
	/* Delivering SIGBUS is the caller's, as for user split locks. */
	return false;
}

void handle_bus_lock(struct pt_regs *regs)
{
	static DEFINE_RATELIMIT_STATE(ratelimit, 5 * HZ, 10);

	switch (sld_state) {
	case sld_off:
		break;
	case sld_ratelimit:
		while (!__ratelimit(&bld_ratelimit))
			msleep(20);
		fallthrough;
	case sld_warn:
		if (__ratelimit(&ratelimit))
			pr_warn(SLD "#DB: %s/%d took a bus_lock trap at address: 0x%lx\n", current->comm, current->pid,
				regs->ip);
		break;
	case sld_fatal:
		/* SIGBUS is delivered by the #DB handler once signals exist. */
		break;
	}
}
