/*
 * Restart, halt and power-off: in order (reboot notifiers, the prepare
 * handlers, one CPU left running, then the machine's method) or in an
 * emergency (straight to the machine's restart), and the reboot system
 * call that asks for them. Device and syscore shutdown, user-mode helpers
 * and the orderly paths that start a program come with their subsystems.
 */
#include <vatok/capability.h>
#include <vatok/cpuhotplug.h>
#include <vatok/cpumask.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kmsg_dump.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/reboot.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>
#include <asm/syscall_wrapper.h>

extern struct blocking_notifier_head reboot_notifier_list;
void do_kernel_restart_prepare(void);
void do_kernel_power_off_prepare(void);
int set_cpus_allowed_ptr(struct task_struct *p, const struct cpumask *new_mask);

/* Serialises the reboot call's dispatch with suspend. */
DEFINE_MUTEX(system_transition_mutex);

/* From here on the shutting-down task runs on the reboot CPU only, and CPUs stay as they are. */
void migrate_to_reboot_cpu(void)
{
	struct task_struct *curr = get_current();
	struct cpumask mask;
	int cpu = reboot_cpu;

	cpu_hotplug_disable();

	if (!cpu_online(cpu))
		cpu = (int)cpumask_first(cpu_online_mask);

	curr->flags |= PF_NO_SETAFFINITY;
	cpumask_clear(&mask);
	cpumask_set_cpu((unsigned int)cpu, &mask);
	set_cpus_allowed_ptr(curr, &mask);
}

void kernel_restart_prepare(char *cmd)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_RESTART, cmd);
	system_state = SYSTEM_RESTART;
}

void kernel_restart(char *cmd)
{
	kernel_restart_prepare(cmd);
	do_kernel_restart_prepare();
	migrate_to_reboot_cpu();
	if (!cmd)
		pr_emerg("reboot: Restarting system\n");
	else
		pr_emerg("reboot: Restarting system with command '%s'\n", cmd);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(cmd);
}

void kernel_halt(void)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_HALT, nullptr);
	system_state = SYSTEM_HALT;
	migrate_to_reboot_cpu();
	pr_emerg("reboot: System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

void kernel_power_off(void)
{
	blocking_notifier_call_chain(&reboot_notifier_list, SYS_POWER_OFF, nullptr);
	system_state = SYSTEM_POWER_OFF;
	do_kernel_power_off_prepare();
	migrate_to_reboot_cpu();
	pr_emerg("reboot: Power down\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
}

/* No notifier, no device shutdown: callable from panic and interrupt context. */
void emergency_restart(void)
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_emergency_restart();
}

/*
 * The guard numbers come first and decide nothing but whether the call is
 * meant; a power-off that no handler can perform halts instead.
 */
SYSCALL_DEFINE4(reboot, int, magic1, int, magic2, unsigned int, cmd, void __user *, arg)
{
	char buffer[256];
	long ret = 0;

	if (!ns_capable(&init_user_ns, CAP_SYS_BOOT))
		return -EPERM;

	if ((unsigned int)magic1 != REBOOT_MAGIC1 ||
	    ((unsigned int)magic2 != REBOOT_MAGIC2 && (unsigned int)magic2 != REBOOT_MAGIC2A &&
	     (unsigned int)magic2 != REBOOT_MAGIC2B && (unsigned int)magic2 != REBOOT_MAGIC2C))
		return -EINVAL;

	/* Only the initial PID namespace exists: nothing to hand to a child namespace's init. */

	if (cmd == REBOOT_CMD_POWER_OFF && !kernel_can_power_off())
		cmd = REBOOT_CMD_HALT;

	mutex_lock(&system_transition_mutex);
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
		break;
	case REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		break;
	case REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		break;
	case REBOOT_CMD_HALT:
		kernel_halt();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
		mutex_unlock(&system_transition_mutex);
		do_exit(0);
	case REBOOT_CMD_RESTART2:
		ret = strncpy_from_user(buffer, (const char __user *)arg, sizeof(buffer) - 1);
		if (ret < 0) {
			ret = -EFAULT;
			break;
		}
		buffer[sizeof(buffer) - 1] = '\0';
		kernel_restart(buffer);
		break;
	case REBOOT_CMD_KEXEC:
		/* No image can be loaded in this build, so there is nothing to execute. */
		ret = -EINVAL;
		break;
	default:
		ret = -EINVAL;
		break;
	}
	mutex_unlock(&system_transition_mutex);
	return ret;
}
