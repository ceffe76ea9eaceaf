/*
 * The initial root: the in-memory "rootfs" type on which the initramfs is
 * unpacked, whether it is built on tmpfs or ramfs, and the boot options
 * that say how the real root is found.
 */
#include <vatok/fs.h>
#include <vatok/fs_context.h>
#include <vatok/init.h>
#include <vatok/kstrtox.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#include "../fs/ramfs/ramfs.h"

#define ROOT_NAME_LEN 64

static char saved_root_name[ROOT_NAME_LEN];
static int root_wait;
static char *root_mount_data;
static char *root_fs_names;
static int root_delay;
int root_mountflags = 0x8001;
static bool is_tmpfs;

static int __init root_dev_setup(char *line)
{
	strscpy(saved_root_name, line, sizeof(saved_root_name));
	return 1;
}
__setup("root=", root_dev_setup);

static int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait = 1;
	return 1;
}
__setup("rootwait", rootwait_setup);

static int __init root_data_setup(char *str)
{
	root_mount_data = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

static int __init fs_names_setup(char *str)
{
	root_fs_names = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

static int __init root_delay_setup(char *str)
{
	root_delay = (int)simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("rootdelay=", root_delay_setup);

static int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mountflags |= SB_RDONLY;
	return 1;
}
__setup("ro", readonly);

static int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mountflags &= ~SB_RDONLY;
	return 1;
}
__setup("rw", readwrite);

static int __init load_ramdisk(char *str)
{
	pr_warn("ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

/* tmpfs lands with the page cache; until then its context set-up is missing. */
int __weak shmem_init_fs_context(struct fs_context *fc)
{
	return ramfs_init_fs_context(fc);
}

static int rootfs_init_fs_context(struct fs_context *fc)
{
	if (is_tmpfs)
		return shmem_init_fs_context(fc);
	return ramfs_init_fs_context(fc);
}

struct file_system_type rootfs_fs_type = {
	.name = "rootfs",
	.init_fs_context = rootfs_init_fs_context,
	.kill_sb = kill_litter_super,
};

void __init init_rootfs(void)
{
	if (!saved_root_name[0] && !root_fs_names)
		is_tmpfs = true;
	else if (root_fs_names && strstr(root_fs_names, "tmpfs"))
		is_tmpfs = true;
}
