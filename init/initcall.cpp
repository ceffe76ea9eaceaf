/*
 * The initcall levels. The linker lays the tables out back to back: the
 * early table, then levels 0 to 7, each level followed by its "sync"
 * sub-level (level 5 also by the rootfs sub-level), so running a level's
 * range runs its sub-levels after it. Before each level the kernel
 * parameters declared for that level are applied from a fresh copy of the
 * saved command line.
 *
 * Every initcall runs through do_one_initcall, which skips blacklisted
 * functions, reports calls and results with "initcall_debug", and repairs
 * and reports an initcall that returns with interrupts disabled.
 */
#include <asm/irqflags.h>
#include <asm/setup.h>
#include <asm/tsc.h>
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/list.h>
#include <vatok/memblock.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/string.h>

extern "C" {
extern initcall_entry_t __initcall_start[];
extern initcall_entry_t __initcall0_start[];
extern initcall_entry_t __initcall1_start[];
extern initcall_entry_t __initcall2_start[];
extern initcall_entry_t __initcall3_start[];
extern initcall_entry_t __initcall4_start[];
extern initcall_entry_t __initcall5_start[];
extern initcall_entry_t __initcall6_start[];
extern initcall_entry_t __initcall7_start[];
extern initcall_entry_t __initcall_end[];
}

/* The symbol table, when the image carries one. */
__weak int sprint_symbol_no_offset(char *buffer, unsigned long address);

bool initcall_debug;
core_param(initcall_debug, initcall_debug, bool, 0644);

static initcall_entry_t *initcall_levels[] __initdata = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

static const char *initcall_level_names[] __initdata = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};

struct blacklist_entry {
	struct list_head next;
	char *buf;
};

static __initdata LIST_HEAD(blacklisted_initcalls);

/* Blacklist records and their names are start-up allocations that are never freed. */
static void *__init blacklist_alloc(size_t size)
{
	void *p = memblock_alloc(size, SMP_CACHE_BYTES);

	if (!p)
		panic("%s: Failed to allocate %zu bytes\n", "initcall_blacklist", size);
	return p;
}

static int __init initcall_blacklist(char *str)
{
	char *str_entry;
	struct blacklist_entry *entry;

	/* str argument is a comma-separated list of functions */
	do {
		str_entry = strsep(&str, ",");
		if (str_entry) {
			pr_debug("blacklisting initcall %s\n", str_entry);
			entry = (struct blacklist_entry *)blacklist_alloc(sizeof(*entry));
			entry->buf = (char *)blacklist_alloc(strlen(str_entry) + 1);
			strcpy(entry->buf, str_entry);
			list_add(&entry->next, &blacklisted_initcalls);
		}
	} while (str_entry);

	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

bool initcall_blacklisted(initcall_t fn)
{
	struct blacklist_entry *entry;
	char fn_name[666];

	if (list_empty(&blacklisted_initcalls))
		return false;

	/* Without a symbol table no name is known, and nothing can match. */
	if (!sprint_symbol_no_offset)
		return false;
	sprint_symbol_no_offset(fn_name, (unsigned long)fn);

	/* A module suffix in brackets is not part of the name. */
	strreplace(fn_name, ' ', '\0');

	list_for_each_entry(entry, &blacklisted_initcalls, next) {
		if (!strcmp(fn_name, entry->buf)) {
			pr_debug("initcall %s blacklisted\n", fn_name);
			return true;
		}
	}
	return false;
}

/*
 * The initcall_debug report. The time comes from the time-stamp counter;
 * a counter whose rate is unknown gives no time rather than a wrong one.
 */
static u64 initcall_calltime;

static void trace_initcall_start_cb(void *data, initcall_t fn)
{
	u64 *calltime = (u64 *)data;

	printk(KERN_DEBUG "calling  %pS @ %i\n", fn, 1);
	*calltime = tsc_boot_ns();
}

static void trace_initcall_finish_cb(void *data, initcall_t fn, int ret)
{
	u64 rettime = tsc_boot_ns();
	u64 *calltime = (u64 *)data;
	long long duration = (long long)(rettime - *calltime);

	printk(KERN_DEBUG "initcall %pS returned %d after %lld usecs\n", fn, ret, duration / 1000);
}

int do_one_initcall(initcall_t fn)
{
	char msgbuf[64];
	int ret;

	msgbuf[0] = 0;

	if (initcall_blacklisted(fn))
		return -EPERM;

	if (initcall_debug)
		trace_initcall_start_cb(&initcall_calltime, fn);
	ret = fn();
	if (initcall_debug)
		trace_initcall_finish_cb(&initcall_calltime, fn, ret);

	/*
	 * Until start-up first enables interrupts they are off on purpose;
	 * only after that is an initcall that leaves them off at fault.
	 */
	if (!early_boot_irqs_disabled && irqs_disabled()) {
		strlcat(msgbuf, "disabled interrupts ", sizeof(msgbuf));
		native_irq_enable();
	}
	WARN(msgbuf[0], "initcall %pS returned with %s\n", fn, msgbuf);

	return ret;
}

static void __init run_initcall_range(initcall_entry_t *start, initcall_entry_t *end)
{
	for (initcall_entry_t *fn = start; fn < end; fn++)
		do_one_initcall(initcall_from_entry(fn));
}

/* Every level's parameters were applied by the main pass already; accept the rest. */
static int __init ignore_unknown_bootoption(char *param, char *val, const char *doing, void *arg)
{
	return 0;
}

static void __init do_initcall_level(int level, char *command_line)
{
	parse_args(initcall_level_names[level], command_line, __start___param, __stop___param - __start___param,
		   level, level, nullptr, ignore_unknown_bootoption);

	run_initcall_range(initcall_levels[level], initcall_levels[level + 1]);
}

void __init do_initcalls(void)
{
	/*
	 * Argument parsing cuts its text up, so each level gets a fresh copy.
	 * The scratch line is start-up data until a general allocator exists.
	 */
	static char command_line[COMMAND_LINE_SIZE] __initdata;
	size_t len = strlen(saved_command_line) + 1;

	if (len > sizeof(command_line))
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);

	for (int level = 0; level < (int)ARRAY_SIZE(initcall_levels) - 1; level++) {
		memset(command_line, 0, len);
		strcpy(command_line, saved_command_line);
		do_initcall_level(level, command_line);
	}
}

void __init do_pre_smp_initcalls(void)
{
	run_initcall_range(__initcall_start, __initcall0_start);
}
