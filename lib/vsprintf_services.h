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

#include <vatok/compiler.h>
#include <vatok/types.h>

/* Interrupt context (interrupt core) and memory allocators. */
bool in_hardirq(void) __weak;
bool in_serving_softirq(void) __weak;
bool in_nmi(void) __weak;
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
