/*
 * Boot options and the first user program's arguments. The loader's
 * command line reaches its consumers in two passes: the early pass, run
 * during architecture set-up on a scratch copy, calls every early option
 * handler; the main pass, run by start_kernel on static_command_line,
 * gives each word to the kernel parameters and then to the table of
 * __setup() handlers. Words that nobody claims become environment entries
 * (with "=") or arguments of the first user program; the words after a
 * bare "--" are always arguments. A word that does not fit in its vector
 * is remembered and becomes a panic once the console is up.
 */
#include <asm/setup.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/jump_label.h>
#include <vatok/kernel.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* The loader's command line; the entry code copies it here. */
extern "C" {
char boot_command_line[COMMAND_LINE_SIZE];
}

#ifdef VATOK_HOST
extern "C" const struct obs_kernel_param __start_vatok_setup[] __attribute__((weak));
extern "C" const struct obs_kernel_param __stop_vatok_setup[] __attribute__((weak));
#define SETUP_TABLE_START __start_vatok_setup
#define SETUP_TABLE_END __stop_vatok_setup
#else
#define SETUP_TABLE_START __setup_start
#define SETUP_TABLE_END __setup_end
#endif

const char *argv_init[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *envp_init[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=vatok", nullptr };
char *execute_command;
char *ramdisk_execute_command = (char *)"/init";
const char *panic_later, *panic_param;

bool rodata_enabled = true;
int reset_devices;

/*
 * Offer a word to the __setup() table. Records of the same name are all
 * tried in table order until one consumes the word. A word that matches an
 * early option was handled by the early pass and counts as consumed.
 */
bool __init obsolete_checksetup(char *line)
{
	const struct obs_kernel_param *p;
	bool had_early_param = false;

	for (p = SETUP_TABLE_START; p < SETUP_TABLE_END; p++) {
		int n = strlen(p->str);

		if (!parameqn(line, p->str, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (!p->setup_func) {
			pr_warn("Parameter %s is obsolete, ignored\n", p->str);
			return true;
		} else if (p->setup_func(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

/*
 * The parser cut name=value into two strings; make it one again. When the
 * parser also dropped an opening quote of the value, the value moves down
 * by one so that the word stays contiguous.
 */
void __init repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	if (val == param + strlen(param) + 1) {
		val[-1] = '=';
	} else if (val == param + strlen(param) + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	}
}

static void __init append_init_arg(char *word)
{
	unsigned int i;

	for (i = 0; argv_init[i]; i++) {
		if (i == MAX_INIT_ARGS) {
			panic_later = "init";
			panic_param = word;
			return;
		}
	}
	argv_init[i] = word;
}

int __init set_init_arg(char *param, char *val, const char *unused, void *arg)
{
	if (panic_later)
		return 0;

	repair_env_string(param, val);
	append_init_arg(param);
	return 0;
}

/*
 * A word that no kernel parameter claimed. Words naming a parameter of a
 * module (they contain a ".") are dropped: no module can take them later.
 */
int __init unknown_bootoption(char *param, char *val, const char *unused, void *arg)
{
	size_t len = strlen(param);

	repair_env_string(param, val);

	if (obsolete_checksetup(param))
		return 0;

	if (strnchr(param, len, '.'))
		return 0;

	if (panic_later)
		return 0;

	if (val) {
		unsigned int i;

		/* An entry of the same name is replaced in place. */
		for (i = 0; envp_init[i]; i++) {
			if (i == MAX_INIT_ENVS) {
				panic_later = "env";
				panic_param = param;
				return 0;
			}
			if (!strncmp(param, envp_init[i], len + 1))
				break;
		}
		envp_init[i] = param;
	} else {
		append_init_arg(param);
	}
	return 0;
}

/*
 * A word that did not fit in the first program's vectors ends start-up:
 * the program would otherwise run with a silently shortened command line.
 */
void __init panic_on_boot_vars_overflow(void)
{
	if (panic_later)
		panic("Too many boot %s vars at `%s'", panic_later, panic_param);
}

static int __init do_early_param(char *param, char *val, const char *unused, void *arg)
{
	const struct obs_kernel_param *p;

	for (p = SETUP_TABLE_START; p < SETUP_TABLE_END; p++) {
		if (!p->setup_func)
			continue;
		if ((p->early && parameq(param, p->str)) ||
		    (strcmp(param, "console") == 0 && strcmp(p->str, "earlycon") == 0)) {
			if (p->setup_func(val) != 0)
				pr_warn("Malformed early option '%s'\n", param);
		}
	}
	return 0;
}

void __init parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

/* Runs the early options once; architecture set-up calls it first. */
void __init parse_early_param(void)
{
	static bool done __initdata;
	static char tmp_cmdline[COMMAND_LINE_SIZE] __initdata;

	if (done)
		return;

	(void)strscpy(tmp_cmdline, boot_command_line, COMMAND_LINE_SIZE);
	parse_early_options(tmp_cmdline);
	done = true;
}

/* Option handlers of the start-up code. */

static int __init set_debug_rodata(char *str)
{
	if (str && !strcmp(str, "on"))
		rodata_enabled = true;
	else if (str && !strcmp(str, "off"))
		rodata_enabled = false;
	else
		pr_warn("Invalid option string for rodata: '%s'\n", str);
	return 0;
}
early_param("rodata", set_debug_rodata);

/*
 * Whether every system call moves the kernel stack down by a random
 * offset: on unless the option turns it off.
 */
DEFINE_STATIC_KEY_TRUE(randomize_kstack_offset);

static int __init early_randomize_kstack_offset(char *buf)
{
	bool bool_result;
	int ret = buf ? kstrtobool(buf, &bool_result) : -EINVAL;

	if (ret)
		return ret;
	if (bool_result)
		static_branch_enable(&randomize_kstack_offset);
	else
		static_branch_disable(&randomize_kstack_offset);
	return 0;
}
early_param("randomize_kstack_offset", early_randomize_kstack_offset);

static int __init warn_bootconfig(char *str)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

/* "init=" and "rdinit=" start the argument list afresh. */
static void __init drop_collected_init_args(void)
{
	for (unsigned int i = 1; i < MAX_INIT_ARGS; i++)
		argv_init[i] = nullptr;
}

static int __init init_setup(char *str)
{
	execute_command = str;
	drop_collected_init_args();
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	ramdisk_execute_command = str;
	drop_collected_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init set_reset_devices(char *str)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);
