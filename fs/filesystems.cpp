/*
 * The registry of file-system types: registration in order, lookup by
 * name (with module loading and subtypes), /proc/filesystems, the sysfs
 * call and the list of disk types tried for the root.
 */
#include <asm/syscall_wrapper.h>
#include <vatok/bug.h>
#include <vatok/err.h>
#include <vatok/fs.h>
#include <vatok/fs_parser.h>
#include <vatok/module.h>
#include <vatok/printk.h>
#include <vatok/rwlock.h>
#include <vatok/seq_file.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

#include "internal.h"

static struct file_system_type *file_systems;
static DEFINE_RWLOCK(file_systems_lock);

struct file_system_type *file_systems_head(void)
{
	return file_systems;
}

struct file_system_type *get_filesystem(struct file_system_type *fs)
{
	/* The caller already holds a reference on the module: this one cannot fail. */
	(void)try_module_get(fs->owner);
	return fs;
}

void put_filesystem(struct file_system_type *fs)
{
	module_put(fs->owner);
}

static struct file_system_type **find_filesystem(const char *name, unsigned len)
{
	struct file_system_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

int register_filesystem(struct file_system_type *fs)
{
	struct file_system_type **p;

	if (fs->parameters && !fs_validate_description(fs->name, fs->parameters))
		return -EINVAL;

	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_lock(&file_systems_lock);
	p = find_filesystem(fs->name, (unsigned)strlen(fs->name));
	if (*p) {
		write_unlock(&file_systems_lock);
		return -EBUSY;
	}
	*p = fs;
	write_unlock(&file_systems_lock);
	return 0;
}

int unregister_filesystem(struct file_system_type *fs)
{
	struct file_system_type **tmp;

	write_lock(&file_systems_lock);
	tmp = &file_systems;
	while (*tmp) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			synchronize_rcu();
			return 0;
		}
		tmp = &(*tmp)->next;
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

struct file_system_type *__get_fs_type(const char *name, int len)
{
	struct file_system_type *fs;

	read_lock(&file_systems_lock);
	fs = *(find_filesystem(name, (unsigned)len));
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}

struct file_system_type *get_fs_type(const char *name)
{
	struct file_system_type *fs;
	const char *dot = strchr(name, '.');
	int len = dot ? (int)(dot - name) : (int)strlen(name);

	fs = __get_fs_type(name, len);
	if (!fs) {
		static bool warned;

		if (__request_module(true, "fs-%.*s", len, name))
			return nullptr;
		fs = __get_fs_type(name, len);
		if (!fs) {
			if (!warned) {
				warned = true;
				pr_warn("request_module fs-%.*s succeeded, but still no fs?\n", len, name);
			}
			return nullptr;
		}
	}
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int list_bdev_fs_names(char *buf, size_t size)
{
	struct file_system_type *p;
	size_t len;
	int count = 0;

	read_lock(&file_systems_lock);
	for (p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FS_REQUIRES_DEV))
			continue;
		len = strlen(p->name) + 1;
		if (len > size) {
			pr_warn("%s: truncating file system list\n", __func__);
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	read_unlock(&file_systems_lock);
	return count;
}

int filesystems_proc_show(struct seq_file *m, void *v)
{
	struct file_system_type *tmp;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next)
		seq_printf(m, "%s\t%s\n", (tmp->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", tmp->name);
	read_unlock(&file_systems_lock);
	return 0;
}

/* The longest type name the sysfs call copies in. */
#define FS_NAME_MAX 4096

static int fs_index(const char __user *__name)
{
	struct file_system_type *tmp;
	char *name;
	int err, index;

	name = strndup_user(__name, FS_NAME_MAX);
	if (IS_ERR(name))
		return (int)PTR_ERR(name);

	err = -EINVAL;
	read_lock(&file_systems_lock);
	for (tmp = file_systems, index = 0; tmp; tmp = tmp->next, index++) {
		if (strcmp(tmp->name, name) == 0) {
			err = index;
			break;
		}
	}
	read_unlock(&file_systems_lock);
	kfree(name);
	return err;
}

static int fs_name(unsigned int index, char __user *buf)
{
	struct file_system_type *tmp;
	int len, res = 0;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next, index--) {
		if (index == 0) {
			if (!try_module_get(tmp->owner))
				tmp = nullptr;
			break;
		}
	}
	read_unlock(&file_systems_lock);
	if (!tmp)
		return -EINVAL;

	len = (int)strlen(tmp->name) + 1;
	if (copy_to_user(buf, tmp->name, (unsigned long)len))
		res = -EFAULT;
	put_filesystem(tmp);
	return res;
}

static int fs_maxindex(void)
{
	struct file_system_type *tmp;
	int index = 0;

	read_lock(&file_systems_lock);
	for (tmp = file_systems; tmp; tmp = tmp->next)
		index++;
	read_unlock(&file_systems_lock);
	return index;
}

long do_sysfs(int option, unsigned long arg1, unsigned long arg2)
{
	switch (option) {
	case 1:
		return fs_index((const char __user *)arg1);
	case 2:
		return fs_name((unsigned int)arg1, (char __user *)arg2);
	case 3:
		return fs_maxindex();
	default:
		return -EINVAL;
	}
}

SYSCALL_DEFINE3(sysfs, int, option, unsigned long, arg1, unsigned long, arg2)
{
	return do_sysfs(option, arg1, arg2);
}
