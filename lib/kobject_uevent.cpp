/*
 * Hot-plug events: the environment of one event (at most 64 variables in
 * 2048 bytes), the standard variables in their order, the kset hooks that
 * filter events and add variables, sequence numbers, and the synthetic
 * events user space writes to a "uevent" attribute. Sequence numbers are
 * taken under uevent_sock_mutex, which also orders delivery.
 */
#include <vatok/bug.h>
#include <vatok/ctype.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kobject.h>
#include <vatok/mutex.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/uuid.h>

u64 uevent_seqnum;
char uevent_helper[UEVENT_HELPER_PATH_LEN];

static DEFINE_MUTEX(uevent_sock_mutex);

static const char *const kobject_actions[] = {
	[KOBJ_ADD] = "add",	  [KOBJ_REMOVE] = "remove", [KOBJ_CHANGE] = "change", [KOBJ_MOVE] = "move",
	[KOBJ_ONLINE] = "online", [KOBJ_OFFLINE] = "offline", [KOBJ_BIND] = "bind",	    [KOBJ_UNBIND] = "unbind",
};

#define kobj_debug(fmt, ...) pr_debug(fmt, ##__VA_ARGS__)

int add_uevent_var(struct kobj_uevent_env *env, const char *format, ...)
{
	va_list args;
	int len;

	if (env->envp_idx >= (int)ARRAY_SIZE(env->envp)) {
		WARN(1, KERN_ERR "add_uevent_var: too many keys\n");
		return -ENOMEM;
	}

	va_start(args, format);
	len = vsnprintf(&env->buf[env->buflen], sizeof(env->buf) - env->buflen, format, args);
	va_end(args);

	if (len >= (int)(sizeof(env->buf) - env->buflen)) {
		WARN(1, KERN_ERR "add_uevent_var: buffer size too small\n");
		return -ENOMEM;
	}

	env->envp[env->envp_idx++] = &env->buf[env->buflen];
	env->buflen += len + 1;
	return 0;
}

/* An unbind event never carries the driver-matching alias: every MODALIAS variable goes. */
static void zap_modalias_env(struct kobj_uevent_env *env)
{
	static const char modalias_prefix[] = "MODALIAS=";
	size_t len;
	int i, j;

	for (i = 0; i < env->envp_idx;) {
		if (strncmp(env->envp[i], modalias_prefix, sizeof(modalias_prefix) - 1)) {
			i++;
			continue;
		}

		len = strlen(env->envp[i]) + 1;

		if (i != env->envp_idx - 1) {
			memmove(env->envp[i], env->envp[i + 1], env->buflen - (env->envp[i + 1] - env->envp[0]));
			for (j = i; j < env->envp_idx - 1; j++)
				env->envp[j] = env->envp[j + 1] - len;
		}

		env->envp_idx--;
		env->buflen -= len;
	}
}

int kobject_uevent_env(struct kobject *kobj, enum kobject_action action, char *envp_ext[])
{
	struct kobj_uevent_env *env;
	const char *action_string = kobject_actions[action];
	const char *devpath = nullptr;
	const char *subsystem;
	struct kobject *top_kobj;
	struct kset *kset;
	const struct kset_uevent_ops *uevent_ops;
	int i = 0;
	int retval = 0;

	/* Marked at once, whatever happens to the event. */
	if (action == KOBJ_REMOVE)
		kobj->state_remove_uevent_sent = 1;

	kobj_debug("kobject: '%s' (%p): %s\n", kobject_name(kobj), kobj, __func__);

	/* The kset: the first up the parent chain. */
	top_kobj = kobj;
	while (!top_kobj->kset && top_kobj->parent)
		top_kobj = top_kobj->parent;

	if (!top_kobj->kset) {
		kobj_debug("kobject: '%s' (%p): %s: attempted to send uevent without kset!\n", kobject_name(kobj),
			   kobj, __func__);
		return -EINVAL;
	}

	kset = top_kobj->kset;
	uevent_ops = kset->uevent_ops;

	if (kobj->uevent_suppress) {
		kobj_debug("kobject: '%s' (%p): %s: uevent_suppress caused the event to drop!\n", kobject_name(kobj),
			   kobj, __func__);
		return 0;
	}
	if (uevent_ops && uevent_ops->filter && !uevent_ops->filter(kobj)) {
		kobj_debug("kobject: '%s' (%p): %s: filter function caused the event to drop!\n", kobject_name(kobj),
			   kobj, __func__);
		return 0;
	}

	if (uevent_ops && uevent_ops->name)
		subsystem = uevent_ops->name(kobj);
	else
		subsystem = kobject_name(&kset->kobj);
	if (!subsystem) {
		kobj_debug("kobject: '%s' (%p): %s: unset subsystem caused the event to drop!\n", kobject_name(kobj),
			   kobj, __func__);
		return 0;
	}

	env = (struct kobj_uevent_env *)kzalloc(sizeof(struct kobj_uevent_env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	devpath = kobject_get_path(kobj, GFP_KERNEL);
	if (!devpath) {
		retval = -ENOENT;
		goto exit;
	}

	retval = add_uevent_var(env, "ACTION=%s", action_string);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "DEVPATH=%s", devpath);
	if (retval)
		goto exit;
	retval = add_uevent_var(env, "SUBSYSTEM=%s", subsystem);
	if (retval)
		goto exit;

	if (envp_ext) {
		for (i = 0; envp_ext[i]; i++) {
			retval = add_uevent_var(env, "%s", envp_ext[i]);
			if (retval)
				goto exit;
		}
	}

	if (uevent_ops && uevent_ops->uevent) {
		retval = uevent_ops->uevent(kobj, env);
		if (retval) {
			kobj_debug("kobject: '%s' (%p): %s: uevent() returned %d\n", kobject_name(kobj), kobj,
				   __func__, retval);
			goto exit;
		}
	}

	switch (action) {
	case KOBJ_ADD:
		kobj->state_add_uevent_sent = 1;
		break;
	case KOBJ_UNBIND:
		zap_modalias_env(env);
		break;
	default:
		break;
	}

	{
		mutex_guard g(&uevent_sock_mutex);

		/* The number stays consumed even when the event then fails. */
		retval = add_uevent_var(env, "SEQNUM=%llu", (unsigned long long)++uevent_seqnum);
		/*
		 * Delivery goes to the hot-plug netlink socket of each network
		 * namespace; there are no namespaces or sockets yet, so no
		 * listener receives it, which is not an error.
		 */
	}

exit:
	kfree(devpath);
	kfree(env);
	return retval;
}

int kobject_uevent(struct kobject *kobj, enum kobject_action action)
{
	return kobject_uevent_env(kobj, action, nullptr);
}

static int kobject_action_type(const char *buf, size_t count, enum kobject_action *type, const char **args)
{
	size_t count_first;
	const char *args_start;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	args_start = strnchr(buf, count, ' ');
	if (args_start) {
		count_first = args_start - buf;
		args_start = args_start + 1;
	} else {
		count_first = count;
	}

	/*
	 * The action must equal one of the names exactly: lengths first, so
	 * a text with a zero byte inside never reads past a shorter name.
	 */
	for (unsigned int action = 0; action < ARRAY_SIZE(kobject_actions); action++) {
		if (strlen(kobject_actions[action]) != count_first)
			continue;
		if (memcmp(kobject_actions[action], buf, count_first) != 0)
			continue;
		if (args)
			*args = args_start;
		*type = (enum kobject_action)action;
		return 0;
	}
	return -EINVAL;
}

/* The text after the UUID: " KEY=VALUE" pairs of ASCII letters and digits. */
static const char *action_arg_word_end(const char *buf, const char *buf_end, char delim)
{
	const char *next = buf;

	/* ASCII letters and digits only: the platform's letter table also holds Latin-1 letters. */
	while (next <= buf_end && *next != delim) {
		unsigned char c = *next++;

		if (!isascii(c) || !isalnum(c))
			return nullptr;
	}

	if (next == buf)
		return nullptr;
	return next;
}

static int kobject_action_args(const char *buf, size_t count, struct kobj_uevent_env **ret_env)
{
	struct kobj_uevent_env *env = nullptr;
	const char *next, *buf_end, *key;
	int key_len;
	int r = -EINVAL;

	if (count && (buf[count - 1] == '\n' || buf[count - 1] == '\0'))
		count--;
	if (!count)
		return -EINVAL;

	env = (struct kobj_uevent_env *)kzalloc(sizeof(*env), GFP_KERNEL);
	if (!env)
		return -ENOMEM;

	/* The first argument is the UUID. */
	if (count < UUID_STRING_LEN || !uuid_is_valid(buf) || add_uevent_var(env, "SYNTH_UUID=%.*s", UUID_STRING_LEN, buf))
		goto out;

	buf += UUID_STRING_LEN;
	count -= UUID_STRING_LEN;
	if (!count)
		goto out_ok;

	buf_end = buf + count - 1;
	/* The rest: " KEY=VALUE" pairs. */
	while (buf <= buf_end) {
		if (*buf != ' ')
			goto out;
		buf++;
		if (buf > buf_end)
			goto out;

		next = action_arg_word_end(buf, buf_end, '=');
		if (!next || next > buf_end || *next != '=')
			goto out;
		key = buf;
		key_len = next - buf;

		buf = ++next;
		if (buf > buf_end)
			goto out;

		next = action_arg_word_end(buf, buf_end, ' ');
		if (!next)
			goto out;

		if (add_uevent_var(env, "SYNTH_ARG_%.*s=%.*s", key_len, key, (int)(next - buf), buf))
			goto out;

		buf = next;
	}

out_ok:
	*ret_env = env;
	return 0;
out:
	kfree(env);
	return r;
}

int kobject_synth_uevent(struct kobject *kobj, const char *buf, size_t count)
{
	char *no_uuid_envp[] = { (char *)"SYNTH_UUID=0", nullptr };
	enum kobject_action action;
	const char *action_args;
	struct kobj_uevent_env *env;
	const char *msg = nullptr, *devpath;
	int r;

	r = kobject_action_type(buf, count, &action, &action_args);
	if (r) {
		msg = "unknown uevent action string";
		goto out;
	}

	if (!action_args) {
		r = kobject_uevent_env(kobj, action, no_uuid_envp);
		goto out;
	}

	r = kobject_action_args(action_args, count - (action_args - buf), &env);
	if (r == -EINVAL) {
		msg = "incorrect uevent action arguments";
		goto out;
	}
	if (r)
		goto out;

	r = kobject_uevent_env(kobj, action, env->envp);
	kfree(env);

out:
	if (r) {
		devpath = kobject_get_path(kobj, GFP_KERNEL);
		pr_warn("synth uevent: %s: %s\n", devpath ? devpath : "unknown device",
			msg ? msg : "failed to send uevent");
		kfree(devpath);
	}
	return r;
}
