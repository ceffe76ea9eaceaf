/*
 * Services of other subsystems that the pointer conversions call: symbol
 * names (module loader), the current task's privileges, the random
 * generator, calendar time, clock and firmware-node names and the flag
 * name tables of the memory manager. Declared only; their owners define
 * them. Until the image has a subsystem, its services are absent: they are
 * weak references here, and each caller checks for the service and falls
 * back to its safe form (no symbol names, no privileges, no random key...).
 */
#ifndef _VATOK_LIB_VSPRINTF_SERVICES_H
#define _VATOK_LIB_VSPRINTF_SERVICES_H

/*
 * What of the printer waits for later subsystems, in one place (the host
 * test VsprintfPtr.WaitingForLaterSubsystems pins what they print now, so
 * that building one of them shows up there):
 * - '%pd', '%pd2'..'%pd4' (directory entries) and '%pD', '%pD2'..'%pD4'
 *   (open files): the VFS. They print "(einval)" after the pointer check.
 * - '%pg' (block devices): the block layer. "(einval)" likewise.
 * - '%pS', '%ps', '%pB' and their build-ID forms: symbol names of the
 *   module loader (sprint_symbol and friends); meanwhile "0x" and the
 *   address in hex.
 * - '%pK' under kptr_restrict 1: the current task's credentials and
 *   capabilities (tasks); meanwhile the safe form below.
 * - plain '%p' hashing: the random generator for the key, and delayed work
 *   of the work-queue subsystem (timers) for the retry every 2 seconds;
 *   meanwhile "(____ptrval____)" until the start-up hook finds the
 *   generator ready.
 * - '%ptT' and other time64 forms: calendar conversion (time64_to_tm).
 * - '%pC' clock names: the clock framework.
 * - '%pfw' firmware-node names: the firmware-node layer.
 * - '%pGp', '%pGv', '%pGg' flag names: the memory manager's name tables.
 * The last four fall back as each caller below says.
 */

#include <vatok/compiler.h>
#include <vatok/types.h>

/* Memory allocators. */
const char *kstrdup_const(const char *s, gfp_t gfp) __weak;
void *__kmalloc_node_track_caller(size_t size, gfp_t flags, int node, unsigned long caller) __weak;

/* Longest text of a symbol with offset, size and module. */
#define KSYM_SYMBOL_LEN 666

__weak int sprint_symbol(char *buffer, unsigned long address);
__weak int sprint_symbol_build_id(char *buffer, unsigned long address);
__weak int sprint_symbol_no_offset(char *buffer, unsigned long address);
__weak int sprint_backtrace(char *buffer, unsigned long address);
__weak int sprint_backtrace_build_id(char *buffer, unsigned long address);

struct task_struct;
__weak struct task_struct *get_current(void);
#define CAP_SYSLOG 34
__weak bool has_capability_noaudit(struct task_struct *t, int cap);
__weak uid_t current_uid(void);
__weak uid_t current_euid(void);
__weak gid_t current_gid(void);
__weak gid_t current_egid(void);

__weak bool rng_is_initialized(void);
__weak void get_random_bytes(void *buf, size_t len);

/* Delayed work of the work-queue subsystem (the key filler's retry). */
struct delayed_work;
struct workqueue_struct;
extern struct workqueue_struct *system_unbound_wq __weak;
__weak bool queue_delayed_work_on(int cpu, struct workqueue_struct *wq, struct delayed_work *dwork,
				  unsigned long delay);

/* Broken-down calendar time. */
struct tm {
	int tm_sec;
	int tm_min;
	int tm_hour;
	int tm_mday;
	int tm_mon;	/* 0..11 */
	long tm_year;	/* years since 1900 */
	int tm_wday;
	int tm_yday;
};
__weak void time64_to_tm(time64_t totalsecs, int offset, struct tm *result);

struct clk;
__weak const char *__clk_get_name(const struct clk *clk);

struct fwnode_handle;
__weak const char *fwnode_get_name(const struct fwnode_handle *fwnode);
__weak const char *fwnode_get_name_prefix(const struct fwnode_handle *fwnode);
__weak unsigned int fwnode_count_parents(const struct fwnode_handle *fwnode);
__weak struct fwnode_handle *fwnode_get_nth_parent(struct fwnode_handle *fwnode, unsigned int depth);
__weak void fwnode_handle_put(struct fwnode_handle *fwnode);

/* (mask, name) rows ending with a null name. */
struct trace_print_flags {
	unsigned long mask;
	const char *name;
};
extern const struct trace_print_flags pageflag_names[] __weak;
extern const struct trace_print_flags vmaflag_names[] __weak;
extern const struct trace_print_flags gfpflag_names[] __weak;

#endif
