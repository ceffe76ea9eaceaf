/*
 * Bringing the machine down: the restart settings the architecture reads,
 * the registry of system-off handlers that platform code offers restart and
 * power-off methods through, the reboot notifier chain and the shutdown
 * operations themselves.
 */
#ifndef _VATOK_REBOOT_H
#define _VATOK_REBOOT_H

#include <vatok/list.h>
#include <vatok/notifier.h>
#include <uapi/vatok/reboot.h>

enum reboot_mode {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM,
	REBOOT_HARD,
	REBOOT_SOFT,
	REBOOT_GPIO,
};

/* The x86 restart methods, each the letter that selects it in "reboot=". */
enum reboot_type {
	BOOT_TRIPLE = 't',
	BOOT_KBD = 'k',
	BOOT_BIOS = 'b',
	BOOT_ACPI = 'a',
	BOOT_EFI = 'e',
	BOOT_CF9_FORCE = 'p',
	BOOT_CF9_SAFE = 'q',
};

extern enum reboot_mode reboot_mode;
extern enum reboot_mode panic_reboot_mode;
extern enum reboot_type reboot_type;
extern int reboot_default;
extern int reboot_cpu;
extern int reboot_force;
extern int C_A_D;
extern void (*pm_power_off)(void);

/* Values of the reboot notifier chain. */
#define SYS_DOWN 0x0001
#define SYS_RESTART SYS_DOWN
#define SYS_HALT 0x0002
#define SYS_POWER_OFF 0x0003

enum sys_off_mode : int {
	SYS_OFF_MODE_POWER_OFF_PREPARE,
	SYS_OFF_MODE_POWER_OFF,
	SYS_OFF_MODE_RESTART_PREPARE,
	SYS_OFF_MODE_RESTART,
};

/* The one shared slot for the platform's power-off method. */
#define SYS_OFF_PRIO_PLATFORM -256
#define SYS_OFF_PRIO_DEFAULT 0
#define SYS_OFF_PRIO_LOW -128
#define SYS_OFF_PRIO_HIGH 192
#define SYS_OFF_PRIO_FIRMWARE 224

struct sys_off_data {
	int mode;
	void *cb_data;
	const char *cmd;
};

struct sys_off_handler {
	struct notifier_block nb;
	int (*sys_off_cb)(struct sys_off_data *data);
	void *cb_data;
	enum sys_off_mode mode;
	bool blocking;
	void *list;
};

/* The handler, or an error pointer: -EBUSY, -ENOMEM, -EINVAL. May sleep while the system runs. */
struct sys_off_handler *register_sys_off_handler(enum sys_off_mode mode, int priority,
						 int (*callback)(struct sys_off_data *data), void *cb_data);
void unregister_sys_off_handler(struct sys_off_handler *handler);
int register_platform_power_off(void (*power_off)(void));
void unregister_platform_power_off(void (*power_off)(void));

int register_restart_handler(struct notifier_block *nb);
int unregister_restart_handler(struct notifier_block *nb);
int register_reboot_notifier(struct notifier_block *nb);
int unregister_reboot_notifier(struct notifier_block *nb);

bool kernel_can_power_off(void);
void do_kernel_power_off(void);
void do_kernel_restart(char *cmd);

/* The "reboot=" option's parser; always handled. */
int reboot_setup(char *str);

/* Shutdown operations (process context, may sleep) ... */
void kernel_restart_prepare(char *cmd);
void kernel_restart(char *cmd);
void kernel_halt(void);
void kernel_power_off(void);
void migrate_to_reboot_cpu(void);
/* ... and the one that may run anywhere, panic included. */
void emergency_restart(void);

/* The machine's methods (architecture). */
void machine_restart(char *cmd);
void machine_halt(void);
void machine_power_off(void);
void machine_shutdown(void);
void machine_emergency_restart(void);

/* Stopping every other CPU by NMI for an emergency restart or a crash dump (x86). */
struct pt_regs;
typedef void (*nmi_shootdown_cb)(int cpu, struct pt_regs *regs);
void nmi_shootdown_cpus(nmi_shootdown_cb callback);
void run_crash_ipi_callback(struct pt_regs *regs);
[[noreturn]] void nmi_panic_self_stop(struct pt_regs *regs);
void cpu_emergency_disable_virtualization(void);

#endif /* _VATOK_REBOOT_H */
