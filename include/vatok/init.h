/*
 * Start-up state shared by the start routine and the code it starts, and
 * the two registration mechanisms that every subsystem uses from its own
 * source file:
 *
 *  - boot options: early_param() handlers run while the architecture is
 *    being set up, __setup() handlers once the command line is saved;
 *  - initcalls: functions placed in ordered tables (early, then levels
 *    pure, core, postcore, arch, subsys, fs, device, late, each followed
 *    by its "sync" sub-level) that PID 1 runs during start-up.
 *
 * Both are constant records collected by the linker; nothing runs a
 * constructor. Handlers and initcalls are start-up code (__init).
 */
#ifndef _VATOK_INIT_H
#define _VATOK_INIT_H

#include <vatok/compiler.h>
#include <vatok/types.h>

enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};

extern enum system_states system_state;
extern const char vatok_banner[];
extern const char vatok_proc_banner[];
/* The kernel release and the version string, as the stack-dump header prints them. */
extern const char vatok_release[];
extern const char vatok_version[];

/* An initcall: 0 or a negative error number, which start-up only reports. */
typedef int (*initcall_t)(void);
typedef initcall_t initcall_entry_t;

static inline initcall_t initcall_from_entry(const initcall_entry_t *entry)
{
	return *entry;
}

/*
 * Host builds of kernel code place records in sections named like C
 * identifiers: the host linker then provides __start_/__stop_ symbols and
 * the address sanitizer leaves the records unpadded.
 */
#ifdef VATOK_HOST
#define __INITCALL_SECTION(level) "vatok_initcall" #level
#define __SETUP_SECTION "vatok_setup"
#else
#define __INITCALL_SECTION(level) ".initcall" #level ".init"
#define __SETUP_SECTION ".init.setup"
#endif

#define ___define_initcall(fn, id, sec)                                               \
	static const initcall_entry_t __PASTE(__initcall_##fn, id) __used __section(sec) \
		__aligned(sizeof(void *)) = fn

#define __define_initcall(fn, id) ___define_initcall(fn, id, __INITCALL_SECTION(id))

/*
 * Run before the other processors are started, with only the boot
 * processor online; no kernel parameters have been applied for them.
 */
#define early_initcall(fn) __define_initcall(fn, early)

#define pure_initcall(fn) __define_initcall(fn, 0)
#define core_initcall(fn) __define_initcall(fn, 1)
#define core_initcall_sync(fn) __define_initcall(fn, 1s)
#define postcore_initcall(fn) __define_initcall(fn, 2)
#define postcore_initcall_sync(fn) __define_initcall(fn, 2s)
#define arch_initcall(fn) __define_initcall(fn, 3)
#define arch_initcall_sync(fn) __define_initcall(fn, 3s)
#define subsys_initcall(fn) __define_initcall(fn, 4)
#define subsys_initcall_sync(fn) __define_initcall(fn, 4s)
#define fs_initcall(fn) __define_initcall(fn, 5)
#define fs_initcall_sync(fn) __define_initcall(fn, 5s)
#define rootfs_initcall(fn) __define_initcall(fn, rootfs)
#define device_initcall(fn) __define_initcall(fn, 6)
#define device_initcall_sync(fn) __define_initcall(fn, 6s)
#define late_initcall(fn) __define_initcall(fn, 7)
#define late_initcall_sync(fn) __define_initcall(fn, 7s)

#define __initcall(fn) device_initcall(fn)

/* Console drivers: run by console_init, not by the initcall levels. */
#define console_initcall(fn) ___define_initcall(fn, con, __INITCALL_SECTION(_con))

/*
 * One boot option. For a non-early option whose value is expected the name
 * ends in "=" and the handler receives the text after it; it returns
 * non-zero when it consumed the word. An early option's name has no "=";
 * its handler receives the value (or null) and returns 0 on success,
 * non-zero for a malformed value. A null handler marks an obsolete option.
 */
struct obs_kernel_param {
	const char *str;
	int (*setup_func)(char *);
	int early;
};

#define __setup_param(str, unique_id, fn, early)                                              \
	static const char __setup_str_##unique_id[] __initconst __aligned(1) = str;           \
	static const struct obs_kernel_param __setup_##unique_id __used __section(__SETUP_SECTION) \
		__aligned(sizeof(void *)) = { __setup_str_##unique_id, fn, early }

#define __setup(str, fn) __setup_param(str, fn, fn, 0)

/* Early options: run once by parse_early_param, during architecture set-up. */
#define early_param(str, fn) __setup_param(str, fn, fn, 1)

extern const struct obs_kernel_param __setup_start[], __setup_end[];

/* The command line: the loader's, its permanent copy, and the copy that is cut up. */
extern char *saved_command_line;
extern bool early_boot_irqs_disabled;
extern bool initcall_debug;
extern bool rodata_enabled;
extern int reset_devices;

void parse_early_param(void);
void parse_early_options(char *cmdline);

int do_one_initcall(initcall_t fn);
bool initcall_blacklisted(initcall_t fn);
void do_pre_smp_initcalls(void);
void do_initcalls(void);

/* The first user program's vectors and the deferred error of collecting them. */
#define MAX_INIT_ARGS 32
#define MAX_INIT_ENVS 32

extern const char *argv_init[MAX_INIT_ARGS + 2];
extern const char *envp_init[MAX_INIT_ENVS + 2];
extern char *execute_command;
extern char *ramdisk_execute_command;
extern const char *panic_later, *panic_param;

int unknown_bootoption(char *param, char *val, const char *unused, void *arg);
int set_init_arg(char *param, char *val, const char *unused, void *arg);
bool obsolete_checksetup(char *line);
void repair_env_string(char *param, char *val);
void panic_on_boot_vars_overflow(void);

#endif
