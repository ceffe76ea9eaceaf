/*
 * The argument parser and the kernel parameters of the basic types. Boot
 * passes use it on copies of the command line; a parameter is found by
 * name ("-" and "_" equal) among those of the requested levels, anything
 * else goes to the caller's callback.
 *
 * Start-up runs on one processor with nothing else to race against, so
 * setting a built-in parameter needs no lock yet; the parameter mutex
 * arrives with the module loader.
 */
#include <asm/page_types.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kstrtox.h>
#include <vatok/moduleparam.h>
#include <vatok/printk.h>
#include <vatok/sprintf.h>
#include <vatok/cmdline.h>
#include <vatok/string.h>

static char dash2underscore(char c)
{
	return c == '-' ? '_' : c;
}

bool parameqn(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (dash2underscore(a[i]) != dash2underscore(b[i]))
			return false;
	return true;
}

bool parameq(const char *a, const char *b)
{
	return parameqn(a, b, strlen(a) + 1);
}

static int parse_one(char *param, char *val, const char *doing, const struct kernel_param *params,
		     unsigned int num_params, s16 min_level, s16 max_level, void *arg,
		     int (*handle_unknown)(char *param, char *val, const char *doing, void *arg))
{
	for (unsigned int i = 0; i < num_params; i++) {
		if (!parameq(param, params[i].name))
			continue;
		if (params[i].level < min_level || params[i].level > max_level)
			return 0;
		if (!val && !(params[i].ops->flags & KERNEL_PARAM_OPS_FL_NOARG))
			return -EINVAL;
		pr_debug("handling %s with %p\n", param, params[i].ops->set);
		return params[i].ops->set(val, &params[i]);
	}

	if (handle_unknown) {
		pr_debug("doing %s: %s='%s'\n", doing, param, val);
		return handle_unknown(param, val, doing, arg);
	}

	pr_debug("Unknown argument '%s'\n", param);
	return -ENOENT;
}

char *parse_args(const char *doing, char *args, const struct kernel_param *params, unsigned int num,
		 s16 min_level, s16 max_level, void *arg,
		 int (*unknown)(char *param, char *val, const char *doing, void *arg))
{
	char *param, *val, *err = nullptr;

	args = skip_spaces(args);
	if (*args)
		pr_debug("doing %s, parsing ARGS: '%s'\n", doing, args);

	while (*args) {
		int ret;

		args = next_arg(args, &param, &val);
		/* A bare "--" ends the options: the rest belongs to the caller. */
		if (!val && strcmp(param, "--") == 0)
			return err ?: args;
		ret = parse_one(param, val, doing, params, num, min_level, max_level, arg, unknown);
		switch (ret) {
		case 0:
			continue;
		case -ENOENT:
			pr_err("%s: Unknown parameter `%s'\n", doing, param);
			break;
		case -ENOSPC:
			pr_err("%s: `%s' too large for parameter `%s'\n", doing, val ?: "", param);
			break;
		default:
			pr_err("%s: `%s' invalid for parameter `%s'\n", doing, val ?: "", param);
			break;
		}
		err = (char *)ERR_PTR(ret);
	}

	return err;
}

int param_set_bool(const char *val, const struct kernel_param *kp)
{
	/* No value means "set". */
	if (!val)
		val = "1";
	return kstrtobool(val, (bool *)kp->arg);
}

int param_get_bool(char *buffer, const struct kernel_param *kp)
{
	return sprintf(buffer, "%c\n", *(bool *)kp->arg ? 'Y' : 'N');
}

const struct kernel_param_ops param_ops_bool = {
	.flags = KERNEL_PARAM_OPS_FL_NOARG,
	.set = param_set_bool,
	.get = param_get_bool,
};

int param_set_int(const char *val, const struct kernel_param *kp)
{
	return kstrtoint(val, 0, (int *)kp->arg);
}

int param_get_int(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%i\n", *(int *)kp->arg);
}

const struct kernel_param_ops param_ops_int = {
	.set = param_set_int,
	.get = param_get_int,
};

int param_set_uint(const char *val, const struct kernel_param *kp)
{
	return kstrtouint(val, 0, (unsigned int *)kp->arg);
}

int param_get_uint(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%u\n", *(unsigned int *)kp->arg);
}

const struct kernel_param_ops param_ops_uint = {
	.set = param_set_uint,
	.get = param_get_uint,
};

int param_set_ulong(const char *val, const struct kernel_param *kp)
{
	unsigned long long v;
	int ret = kstrtoull(val, 0, &v);

	if (ret)
		return ret;
	*(unsigned long *)kp->arg = v;
	return 0;
}

int param_get_ulong(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%lu\n", *(unsigned long *)kp->arg);
}

const struct kernel_param_ops param_ops_ulong = {
	.set = param_set_ulong,
	.get = param_get_ulong,
};

int param_set_long(const char *val, const struct kernel_param *kp)
{
	long long v;
	int ret = kstrtoll(val, 0, &v);

	if (ret)
		return ret;
	*(long *)kp->arg = v;
	return 0;
}

int param_get_long(char *buffer, const struct kernel_param *kp)
{
	return scnprintf(buffer, PAGE_SIZE, "%li\n", *(long *)kp->arg);
}

const struct kernel_param_ops param_ops_long = {
	.set = param_set_long,
	.get = param_get_long,
};
