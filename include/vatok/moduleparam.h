/*
 * Named kernel parameters: typed variables that the boot command line (and
 * later a module's argument string) sets by name, and the argument parser
 * that splits such text into words and hands each to its parameter or to a
 * caller's callback.
 */
#ifndef _VATOK_MODULEPARAM_H
#define _VATOK_MODULEPARAM_H

#include <vatok/compiler.h>
#include <vatok/init.h>
#include <vatok/types.h>

struct module;
struct kernel_param;

/* The setter accepts a missing value. */
#define KERNEL_PARAM_OPS_FL_NOARG (1 << 0)

struct kernel_param_ops {
	unsigned int flags;
	int (*set)(const char *val, const struct kernel_param *kp);
	int (*get)(char *buffer, const struct kernel_param *kp);
	void (*free)(void *arg);
};

/* Setting the parameter taints the kernel; it configures hardware. */
#define KERNEL_PARAM_FL_UNSAFE (1 << 0)
#define KERNEL_PARAM_FL_HWPARAM (1 << 1)

struct kparam_string {
	unsigned int maxlen;
	char *string;
};

struct kparam_array {
	unsigned int max;
	unsigned int elemsize;
	unsigned int *num;
	const struct kernel_param_ops *ops;
	void *elem;
};

struct kernel_param {
	const char *name;
	struct module *mod;
	const struct kernel_param_ops *ops;
	const u16 perm;
	s8 level;
	u8 flags;
	union {
		void *arg;
		const struct kparam_string *str;
		const struct kparam_array *arr;
	};
};
static_assert(sizeof(struct kernel_param) == 40, "kernel_param layout");

/* Named like a C identifier, so host linkers provide the bounds too. */
#define __PARAM_SECTION "__param"

extern const struct kernel_param __start___param[], __stop___param[];

/*
 * A built-in parameter: name as given on the command line, the operations
 * of its type, the variable, the sysfs mode, and the initcall level just
 * before which it is applied (-1: with the other boot options).
 */
#define __module_param_call(prefix, name, ops, arg, perm, level, flags)                        \
	static const char __param_str_##name[] = prefix #name;                                  \
	static const struct kernel_param __param_##name __used __section(__PARAM_SECTION)       \
		__aligned(sizeof(void *)) = { __param_str_##name, nullptr, ops, (u16)(perm),    \
					       (s8)(level), (u8)(flags), { (void *)(arg) } }

/* A parameter of the core kernel: no "module." prefix. */
#define core_param(name, var, type, perm) \
	__module_param_call("", name, &param_ops_##type, &var, perm, -1, 0)

/* Parameters applied just before the initcalls of one level run. */
#define __level_param_cb(name, ops, arg, perm, level) \
	__module_param_call("", name, ops, arg, perm, level, 0)
#define core_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 1)
#define postcore_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 2)
#define arch_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 3)
#define subsys_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 4)
#define fs_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 5)
#define device_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 6)
#define late_param_cb(name, ops, arg, perm) __level_param_cb(name, ops, arg, perm, 7)

/*
 * Splits args in place into words and offers each to the parameters of
 * levels [min_level, max_level], else to unknown. Stops at a bare "--" and
 * returns the text after it; otherwise null, or an error pointer carrying
 * the last word's error.
 */
char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned int num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg));

/* Parameter names compare "-" and "_" as equal. */
bool parameqn(const char *a, const char *b, size_t n);
bool parameq(const char *name1, const char *name2);

int param_set_bool(const char *val, const struct kernel_param *kp);
int param_get_bool(char *buffer, const struct kernel_param *kp);
int param_set_int(const char *val, const struct kernel_param *kp);
int param_get_int(char *buffer, const struct kernel_param *kp);
int param_set_uint(const char *val, const struct kernel_param *kp);
int param_get_uint(char *buffer, const struct kernel_param *kp);
int param_set_ulong(const char *val, const struct kernel_param *kp);
int param_get_ulong(char *buffer, const struct kernel_param *kp);
int param_set_long(const char *val, const struct kernel_param *kp);
int param_get_long(char *buffer, const struct kernel_param *kp);

extern const struct kernel_param_ops param_ops_bool;
extern const struct kernel_param_ops param_ops_int;
extern const struct kernel_param_ops param_ops_uint;
extern const struct kernel_param_ops param_ops_ulong;
extern const struct kernel_param_ops param_ops_long;

#endif
