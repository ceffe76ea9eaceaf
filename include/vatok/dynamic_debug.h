/*
 * Dynamic debug: every debug-message site is a descriptor whose flags say
 * whether it prints and what each printed line is prefixed with. Queries
 * ("module foo +p", "file bar.c:10-20 =pmf") switch sites on and off, from
 * the control file, the "dyndbg=" boot option or a module's "dyndbg"
 * parameter.
 */
#ifndef _VATOK_DYNAMIC_DEBUG_H
#define _VATOK_DYNAMIC_DEBUG_H

#include <vatok/compiler.h>
#include <vatok/jump_label.h>
#include <vatok/list.h>
#include <vatok/types.h>
#include <vatok/uaccess.h>

struct seq_file;
struct device;
struct kernel_param;
struct module;

/* Flag bits of a site, in the order of their letters "pmflt". */
#define _DPRINTK_FLAGS_NONE 0
#define _DPRINTK_FLAGS_PRINT (1 << 0)
#define _DPRINTK_FLAGS_INCL_MODNAME (1 << 1)
#define _DPRINTK_FLAGS_INCL_FUNCNAME (1 << 2)
#define _DPRINTK_FLAGS_INCL_LINENO (1 << 3)
#define _DPRINTK_FLAGS_INCL_TID (1 << 4)
#define _DPRINTK_FLAGS_INCL_ANY \
	(_DPRINTK_FLAGS_INCL_MODNAME | _DPRINTK_FLAGS_INCL_FUNCNAME | _DPRINTK_FLAGS_INCL_LINENO | _DPRINTK_FLAGS_INCL_TID)

/* The class of sites that belong to no class map. */
#define _DPRINTK_CLASS_DFLT 63

/* One debug-message site. */
struct _ddebug {
	const char *modname;
	const char *function;
	const char *filename;
	const char *format;
	unsigned int lineno : 18;
	unsigned int class_id : 6;
	unsigned int flags : 8;
	union {
		struct static_key_true dd_key_true;
		struct static_key_false dd_key_false;
	} key;
};

enum class_map_type {
	DD_CLASS_TYPE_DISJOINT_BITS,	/* independent classes, a bit mask */
	DD_CLASS_TYPE_LEVEL_NUM,	/* ordered levels, a number */
	DD_CLASS_TYPE_DISJOINT_NAMES,	/* independent classes, a list of names */
	DD_CLASS_TYPE_LEVEL_NAMES,	/* ordered levels, a list of names */
};

struct ddebug_class_map {
	struct list_head link;
	struct module *mod;
	const char *mod_name;
	const char **class_names;
	const int length;
	const int base;			/* class_id of the first name */
	enum class_map_type map_type;
};

/* What a module (or the image) registers. */
struct _ddebug_info {
	struct _ddebug *descs;
	struct ddebug_class_map *classes;
	unsigned int num_descs;
	unsigned int num_classes;
};

/* The argument of a class module parameter. */
struct ddebug_class_param {
	union {
		unsigned long *bits;
		unsigned int *lvl;
	};
	char flags[8];
	const struct ddebug_class_map *map;
};

/* Where a read of the control file stands. */
struct ddebug_iter {
	struct ddebug_table *table;
	int idx;
};

extern int dynamic_debug_verbose;

int ddebug_add_module(struct _ddebug_info *dyndbg, const char *modname);
int ddebug_remove_module(const char *mod_name);
int ddebug_dyndbg_module_param_cb(char *param, char *val, const char *modname);
int ddebug_dyndbg_boot_param_cb(char *param, char *val, const char *unused, void *arg);

/* Runs query text (cut at ';' and newlines, edited in place); the matches, or the last error. */
int ddebug_exec_queries(char *query, const char *modname);

/* The control file: a write of query text, and a read pass over every site. */
ssize_t ddebug_proc_write(const char __user *ubuf, size_t len, loff_t *offp);
void *ddebug_proc_start(struct seq_file *m, loff_t *pos);
void *ddebug_proc_next(struct seq_file *m, void *p, loff_t *pos);
void ddebug_proc_stop(struct seq_file *m, void *p);
int ddebug_proc_show(struct seq_file *m, void *p);

/* Printing, called when a site's branch is on. */
__printf(2, 3) void __dynamic_pr_debug(struct _ddebug *descriptor, const char *fmt, ...);

/* Class parameters: a class map exposed as a module parameter. */
int param_set_dyndbg_classes(const char *instr, const struct kernel_param *kp);
int param_get_dyndbg_classes(char *buffer, const struct kernel_param *kp);
extern const struct kernel_param_ops param_ops_dyndbg_classes;

/* Registers the image's sites and applies the boot command line's queries. */
int dynamic_debug_init(void);

#endif /* _VATOK_DYNAMIC_DEBUG_H */
