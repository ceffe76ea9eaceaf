/*
 * The restart settings ("reboot=" and what the architecture reads), the
 * registry of system-off handlers and the notifier chains the shutdown
 * paths call. The shutdown operations themselves are in reboot.cpp.
 */
#include <vatok/cpumask.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>
#include <vatok/reboot.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/bug.h>

enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
enum reboot_type reboot_type = BOOT_ACPI;
int reboot_default = 1;
int reboot_cpu;
int reboot_force;
int C_A_D = 1;
void (*pm_power_off)(void);

BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
static BLOCKING_NOTIFIER_HEAD(restart_prep_handler_list);
static ATOMIC_NOTIFIER_HEAD(restart_handler_list);
static BLOCKING_NOTIFIER_HEAD(power_off_prep_handler_list);
static ATOMIC_NOTIFIER_HEAD(power_off_handler_list);

/* "reboot=" --------------------------------------------------------------- */

/*
 * A comma-separated list; only the first letter of an element counts, except
 * for 's', which may carry the reboot CPU. "panic_" makes the mode letters
 * set the mode of the restart after a panic instead.
 */
int reboot_setup(char *str)
{
	for (;;) {
		enum reboot_mode *mode = &reboot_mode;

		reboot_default = 0;
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode;
			str += 6;
		}

		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's':
			if (!strncmp(str, "smp", 3))
				str += 3;
			else
				str += 1;
			if (isdigit(*str)) {
				int cpu = (int)simple_strtoul(str, nullptr, 0);

				if (cpu >= 0 && (unsigned int)cpu < num_possible_cpus())
					reboot_cpu = cpu;
				else
					pr_err("reboot: Ignoring the CPU number in reboot= option. "
					       "CPU %d exceeds possible cpu number %d\n",
					       cpu, num_possible_cpus());
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = (enum reboot_type)*str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		}

		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);

/* The registry ------------------------------------------------------------ */

static struct sys_off_handler platform_sys_off_handler;

static struct sys_off_handler *alloc_sys_off_handler(int priority)
{
	struct sys_off_handler *handler;

	if (priority == SYS_OFF_PRIO_PLATFORM) {
		handler = &platform_sys_off_handler;
		if (handler->cb_data)
			return (struct sys_off_handler *)ERR_PTR(-EBUSY);
		return handler;
	}

	/* Handlers registered on the way down may not sleep. */
	handler = (struct sys_off_handler *)kzalloc(sizeof(*handler),
						    system_state > SYSTEM_RUNNING ? GFP_ATOMIC : GFP_KERNEL);
	if (!handler)
		return (struct sys_off_handler *)ERR_PTR(-ENOMEM);
	return handler;
}

static void free_sys_off_handler(struct sys_off_handler *handler)
{
	if (handler == &platform_sys_off_handler)
		memset(handler, 0, sizeof(*handler));
	else
		kfree(handler);
}

static int sys_off_notify(struct notifier_block *nb, unsigned long mode, void *cmd)
{
	struct sys_off_handler *handler = container_of(nb, struct sys_off_handler, nb);
	struct sys_off_data data = {
		.mode = (int)mode,
		.cb_data = handler->cb_data,
		.cmd = (const char *)cmd,
	};

	return handler->sys_off_cb(&data);
}

struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
						 int (*callback)(struct sys_off_data *data), void *cb_data)
{
	struct sys_off_handler *handler;
	int err;

	handler = alloc_sys_off_handler(priority);
	if (IS_ERR(handler))
		return handler;

	switch (mode) {
	case SYS_OFF_MODE_POWER_OFF_PREPARE:
		handler->list = &power_off_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_POWER_OFF:
		handler->list = &power_off_handler_list;
		break;
	case SYS_OFF_MODE_RESTART_PREPARE:
		handler->list = &restart_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_RESTART:
		handler->list = &restart_handler_list;
		break;
	default:
		free_sys_off_handler(handler);
		return (struct sys_off_handler *)ERR_PTR(-EINVAL);
	}

	handler->nb.notifier_call = sys_off_notify;
	handler->nb.priority = priority;
	handler->sys_off_cb = callback;
	handler->cb_data = cb_data;
	handler->mode = mode;

	if (handler->blocking) {
		auto *head = (struct blocking_notifier_head *)handler->list;

		err = priority == SYS_OFF_PRIO_DEFAULT ? blocking_notifier_chain_register(head, &handler->nb)
						       : blocking_notifier_chain_register_unique_prio(head, &handler->nb);
	} else {
		auto *head = (struct atomic_notifier_head *)handler->list;

		err = priority == SYS_OFF_PRIO_DEFAULT ? atomic_notifier_chain_register(head, &handler->nb)
						       : atomic_notifier_chain_register_unique_prio(head, &handler->nb);
	}
	if (err) {
		free_sys_off_handler(handler);
		return (struct sys_off_handler *)ERR_PTR(err);
	}
	return handler;
}

void unregister_sys_off_handler(struct sys_off_handler *handler)
{
	int err;

	if (IS_ERR_OR_NULL(handler))
		return;

	if (handler->blocking)
		err = blocking_notifier_chain_unregister((struct blocking_notifier_head *)handler->list,
							 &handler->nb);
	else
		err = atomic_notifier_chain_unregister((struct atomic_notifier_head *)handler->list,
						       &handler->nb);
	WARN_ON(err);
	free_sys_off_handler(handler);
}

static struct sys_off_handler *platform_power_off_handler;

static int platform_power_off_notify(struct sys_off_data *data)
{
	void (*power_off)(void) = (void (*)(void))data->cb_data;

	power_off();
	return NOTIFY_DONE;
}

int register_platform_power_off(void (*power_off)(void))
{
	struct sys_off_handler *handler;

	handler = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_PLATFORM,
					   platform_power_off_notify, (void *)power_off);
	if (IS_ERR(handler))
		return (int)PTR_ERR(handler);
	platform_power_off_handler = handler;
	return 0;
}

void unregister_platform_power_off(void (*power_off)(void))
{
	if (platform_power_off_handler && platform_power_off_handler->cb_data == (void *)power_off) {
		unregister_sys_off_handler(platform_power_off_handler);
		platform_power_off_handler = nullptr;
	}
}

int register_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(struct notifier_block *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

int register_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

void do_kernel_restart(char *cmd)
{
	atomic_notifier_call_chain(&restart_handler_list, (unsigned long)reboot_mode, cmd);
}

bool kernel_can_power_off(void)
{
	return !atomic_notifier_call_chain_is_empty(&power_off_handler_list) || pm_power_off;
}

static int legacy_pm_power_off(struct sys_off_data *data)
{
	if (pm_power_off)
		pm_power_off();
	return NOTIFY_DONE;
}

/* The architecture's power-off, after its own preparation; returns when nothing powered off. */
void do_kernel_power_off(void)
{
	struct sys_off_handler *sys_off = nullptr;

	if (pm_power_off)
		sys_off = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT,
						   legacy_pm_power_off, nullptr);

	atomic_notifier_call_chain(&power_off_handler_list, 0, nullptr);

	unregister_sys_off_handler(sys_off);
}

/* The prepare chains, for the shutdown operations. */
void do_kernel_restart_prepare(void)
{
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
}

void do_kernel_power_off_prepare(void)
{
	blocking_notifier_call_chain(&power_off_prep_handler_list, 0, nullptr);
}
