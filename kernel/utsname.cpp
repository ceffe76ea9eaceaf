/*
 * Host identity per UTS namespace: the uname, host-name and domain-name
 * system calls, the namespace copies made by clone and unshare, and the
 * sysctl handler of the six kernel/ strings. All strings of all
 * namespaces are read under uts_sem and written under it as a writer.
 */
#include <vatok/capability.h>
#include <vatok/cred.h>
#include <vatok/ctype.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/kernel.h>
#include <vatok/nsproxy.h>
#include <vatok/panic.h>
#include <vatok/random.h>
#include <vatok/rwsem.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/syscalls_cred.h>
#include <vatok/sysctl.h>
#include <vatok/uaccess.h>
#include <vatok/user_namespace.h>
#include <vatok/utsname.h>

#define CF_NEWUTS 0x04000000UL
#define UNAME26 0x0020000
#define PER_MASK 0x00ff
#define PER_VATOK32 0x0008


DECLARE_RWSEM(uts_sem);

struct nsproxy init_nsproxy = {
	.count = REFCOUNT_INIT(1),
	.uts_ns = &init_uts_ns,
};

static struct kmem_cache *uts_ns_cache __ro_after_init;

struct new_utsname *utsname(void)
{
	return &get_current()->nsproxy->uts_ns->name;
}

struct new_utsname *init_utsname(void)
{
	return &init_uts_ns.name;
}

static struct ns_common *utsns_get(struct task_struct *task);
static void utsns_put(struct ns_common *ns);
static int utsns_install(struct nsset *nsset, struct ns_common *new_);
static struct user_namespace *utsns_owner(struct ns_common *ns);

const struct proc_ns_operations utsns_operations = {
	.name = "uts",
	.type = (int)CF_NEWUTS,
	.get = utsns_get,
	.put = utsns_put,
	.install = utsns_install,
	.owner = utsns_owner,
};

static inline struct uts_namespace *to_uts_ns(struct ns_common *ns)
{
	return container_of(ns, struct uts_namespace, ns);
}

static struct uts_namespace *clone_uts_ns(struct user_namespace *user_ns, struct uts_namespace *old_ns)
{
	struct uts_namespace *ns;
	struct ucounts *ucounts;
	int err;

	ucounts = inc_ucount(user_ns, current_euid(), UCOUNT_UTS_NAMESPACES);
	if (!ucounts)
		return (struct uts_namespace *)ERR_PTR(-ENOSPC);

	err = -ENOMEM;
	ns = (struct uts_namespace *)kmem_cache_zalloc(uts_ns_cache, GFP_KERNEL);
	if (!ns)
		goto fail_dec;
	err = proc_alloc_inum(&ns->ns.inum);
	if (err)
		goto fail_free;
	refcount_set(&ns->ns.count, 1);
	ns->ucounts = ucounts;
	ns->ns.ops = &utsns_operations;
	{
		rwsem_read_guard g(&uts_sem);

		memcpy(&ns->name, &old_ns->name, sizeof(ns->name));
	}
	ns->user_ns = get_user_ns(user_ns);
	return ns;

fail_free:
	kmem_cache_free(uts_ns_cache, ns);
fail_dec:
	dec_ucount(ucounts, UCOUNT_UTS_NAMESPACES);
	return (struct uts_namespace *)ERR_PTR(err);
}

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns)
{
	struct uts_namespace *new_ns;

	get_uts_ns(old_ns);
	if (!(flags & CF_NEWUTS))
		return old_ns;
	new_ns = clone_uts_ns(user_ns, old_ns);
	put_uts_ns(old_ns);
	return new_ns;
}

void free_uts_ns(struct uts_namespace *ns)
{
	dec_ucount(ns->ucounts, UCOUNT_UTS_NAMESPACES);
	put_user_ns(ns->user_ns);
	proc_free_inum(ns->ns.inum);
	kmem_cache_free(uts_ns_cache, ns);
}

static struct ns_common *utsns_get(struct task_struct *task)
{
	struct uts_namespace *ns = nullptr;
	struct nsproxy *nsproxy = task->nsproxy;

	if (nsproxy) {
		ns = nsproxy->uts_ns;
		get_uts_ns(ns);
	}
	return ns ? &ns->ns : nullptr;
}

static void utsns_put(struct ns_common *ns)
{
	put_uts_ns(to_uts_ns(ns));
}

static int utsns_install(struct nsset *nsset, struct ns_common *new_)
{
	struct nsproxy *nsproxy = nsset->nsproxy;
	struct uts_namespace *ns = to_uts_ns(new_);

	if (!ns_capable(ns->user_ns, CAP_SYS_ADMIN) || !ns_capable(nsset->cred->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	get_uts_ns(ns);
	put_uts_ns(nsproxy->uts_ns);
	nsproxy->uts_ns = ns;
	return 0;
}

static struct user_namespace *utsns_owner(struct ns_common *ns)
{
	return to_uts_ns(ns)->user_ns;
}

void __init uts_ns_init(void)
{
	init_uts_ns.user_ns = &init_user_ns;
	init_uts_ns.ns.ops = &utsns_operations;
	uts_ns_cache = kmem_cache_create_usercopy("uts_namespace", sizeof(struct uts_namespace), 0, SLAB_PANIC,
						  offsetof(struct uts_namespace, name), sizeof_field(struct uts_namespace, name),
						  nullptr);
	if (!uts_ns_cache)
		panic("cannot create the uts_namespace cache\n");
}

extern const char vatok_release[];

/*
 * With UNAME26 the release reads 2.6.(60 + minor) followed by the
 * release's suffix, for programs that only know two-digit versions.
 */
static int override_release(char __user *release, size_t len)
{
	const char *rest = vatok_release;
	char buf[65] = { 0 };
	unsigned minor = 0;
	size_t i, copy;
	int ndots = 0;

	if (!(get_current()->personality & UNAME26))
		return 0;
	for (i = 0; i < __NEW_UTS_LEN && rest[i]; i++) {
		if (rest[i] == '.' && ++ndots >= 3)
			break;
		if (!isdigit(rest[i]) && rest[i] != '.')
			break;
		if (ndots == 1 && isdigit(rest[i]))
			minor = minor * 10 + (unsigned)(rest[i] - '0');
	}
	copy = clamp_t(size_t, len, 1, sizeof(buf));
	copy = (size_t)scnprintf(buf, copy, "2.6.%u%s", minor + 60, rest + i);
	return copy_to_user(release, buf, copy + 1) ? -EFAULT : 0;
}

/* A 32-bit personality sees an i686 machine. */
static int override_architecture(char __user *machine)
{
	static const char i686[7] = "i686";

	if ((get_current()->personality & PER_MASK) != PER_VATOK32)
		return 0;
	return copy_to_user(machine, i686, sizeof(i686)) ? -EFAULT : 0;
}

long sys_newuname(struct new_utsname __user *name)
{
	struct new_utsname tmp;

	{
		rwsem_read_guard g(&uts_sem);

		memcpy(&tmp, utsname(), sizeof(tmp));
	}
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (override_release(name->release, sizeof(tmp.release)))
		return -EFAULT;
	if (override_architecture(name->machine))
		return -EFAULT;
	return 0;
}

long sys_uname(struct old_utsname __user *name)
{
	struct old_utsname tmp;

	if (!name)
		return -EFAULT;
	{
		rwsem_read_guard g(&uts_sem);

		memcpy(&tmp, utsname(), sizeof(tmp));
	}
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (override_release(name->release, sizeof(tmp.release)))
		return -EFAULT;
	if (override_architecture(name->machine))
		return -EFAULT;
	return 0;
}

long sys_olduname(struct oldold_utsname __user *name)
{
	struct oldold_utsname tmp;

	if (!name)
		return -EFAULT;
	memset(&tmp, 0, sizeof(tmp));
	{
		rwsem_read_guard g(&uts_sem);

		memcpy(&tmp.sysname, &utsname()->sysname, __OLD_UTS_LEN);
		memcpy(&tmp.nodename, &utsname()->nodename, __OLD_UTS_LEN);
		memcpy(&tmp.release, &utsname()->release, __OLD_UTS_LEN);
		memcpy(&tmp.version, &utsname()->version, __OLD_UTS_LEN);
		memcpy(&tmp.machine, &utsname()->machine, __OLD_UTS_LEN);
	}
	if (copy_to_user(name, &tmp, sizeof(tmp)))
		return -EFAULT;
	if (override_architecture(name->machine))
		return -EFAULT;
	if (override_release(name->release, sizeof(tmp.release)))
		return -EFAULT;
	return 0;
}

static DEFINE_CTL_TABLE_POLL(hostname_poll);
static DEFINE_CTL_TABLE_POLL(domainname_poll);

static struct ctl_table uts_kern_table[] = {
	{ .procname = "arch", .data = init_uts_ns.name.machine, .maxlen = sizeof(init_uts_ns.name.machine),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "ostype", .data = init_uts_ns.name.sysname, .maxlen = sizeof(init_uts_ns.name.sysname),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "osrelease", .data = init_uts_ns.name.release, .maxlen = sizeof(init_uts_ns.name.release),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "version", .data = init_uts_ns.name.version, .maxlen = sizeof(init_uts_ns.name.version),
	  .mode = 0444, .proc_handler = proc_do_uts_string },
	{ .procname = "hostname", .data = init_uts_ns.name.nodename, .maxlen = sizeof(init_uts_ns.name.nodename),
	  .mode = 0644, .proc_handler = proc_do_uts_string, .poll = &hostname_poll },
	{ .procname = "domainname", .data = init_uts_ns.name.domainname,
	  .maxlen = sizeof(init_uts_ns.name.domainname), .mode = 0644, .proc_handler = proc_do_uts_string,
	  .poll = &domainname_poll },
	{}
};

struct ctl_table *uts_root_table_entries(void)
{
	return uts_kern_table;
}

static void proc_sys_poll_notify(struct ctl_table_poll *poll)
{
	if (!poll)
		return;
	atomic_inc(&poll->event);
	__wake_up(&poll->wait, TASK_INTERRUPTIBLE, 0, nullptr);
}

void uts_proc_notify(enum uts_proc proc)
{
	proc_sys_poll_notify(uts_kern_table[proc].poll);
}

/* The same field as table->data, in the caller's namespace. */
static void *get_uts(struct ctl_table *table)
{
	char *which = (char *)table->data;
	struct uts_namespace *uts_ns = get_current()->nsproxy->uts_ns;

	which = (which - (char *)&init_uts_ns) + (char *)uts_ns;
	return which;
}

int proc_do_uts_string(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	struct ctl_table uts_table;
	char tmp_data[__NEW_UTS_LEN + 1];
	int r;

	memcpy(&uts_table, table, sizeof(uts_table));
	uts_table.data = tmp_data;
	{
		rwsem_read_guard g(&uts_sem);

		memcpy(tmp_data, get_uts(table), sizeof(tmp_data));
	}
	r = proc_dostring(&uts_table, write, buffer, lenp, ppos);
	if (r)
		return r;
	if (write) {
		add_device_randomness(tmp_data, sizeof(tmp_data));
		{
			rwsem_write_guard g(&uts_sem);

			memcpy(get_uts(table), tmp_data, sizeof(tmp_data));
		}
		proc_sys_poll_notify(table->poll);
	}
	return r;
}

/* Both names: the caller needs sys_admin where its UTS namespace lives. */
static long set_uts_field(char __user *name, int len, char *(*field)(struct new_utsname *), enum uts_proc which)
{
	char tmp[__NEW_UTS_LEN];

	if (!ns_capable(get_current()->nsproxy->uts_ns->user_ns, CAP_SYS_ADMIN))
		return -EPERM;
	if ((unsigned)len > __NEW_UTS_LEN)
		return -EINVAL;
	if (copy_from_user(tmp, name, (unsigned long)len))
		return -EFAULT;
	add_device_randomness(tmp, (size_t)len);
	{
		rwsem_write_guard g(&uts_sem);
		char *dst = field(utsname());

		memcpy(dst, tmp, (size_t)len);
		memset(dst + len, 0, sizeof(utsname()->nodename) - (size_t)len);
		uts_proc_notify(which);
	}
	return 0;
}

static char *nodename_of(struct new_utsname *u)
{
	return u->nodename;
}

static char *domainname_of(struct new_utsname *u)
{
	return u->domainname;
}

long sys_sethostname(char __user *name, int len)
{
	return set_uts_field(name, len, nodename_of, UTS_PROC_HOSTNAME);
}

long sys_setdomainname(char __user *name, int len)
{
	return set_uts_field(name, len, domainname_of, UTS_PROC_DOMAINNAME);
}

long sys_gethostname(char __user *name, int len)
{
	char tmp[__NEW_UTS_LEN + 1];
	size_t i;

	if (len < 0)
		return -EINVAL;
	{
		rwsem_read_guard g(&uts_sem);

		i = 1 + strlen(utsname()->nodename);
		if (i > (size_t)len)
			i = (size_t)len;
		memcpy(tmp, utsname()->nodename, i);
	}
	if (copy_to_user(name, tmp, i))
		return -EFAULT;
	return 0;
}
