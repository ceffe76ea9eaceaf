/*
 * String helpers that lean on other subsystems: quotable copies of a
 * task's command line and of a file's path, device-managed string arrays,
 * and integer lists read from user memory. Kept apart from the escaping
 * helpers so that printing an escaped string pulls none of them in.
 */
#include <vatok/bug.h>
#include <vatok/cmdline.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/string_helpers.h>
#include <vatok/uaccess.h>

/* Services of the memory allocators, the file layer and the device model. */
int get_cmdline(struct task_struct *task, char *buffer, int buflen);
char *file_path(struct file *file, char *buf, int buflen);
int devm_add_action(struct device *dev, void (*action)(void *), void *data);

/* Form feed, newline, carriage return, tab, vertical tab, bell, escape, backslash, double quote. */
static const char quotable_set[] = "\f\n\r\t\v\a\e\\\"";

char *kstrdup_quotable(const char *src, gfp_t gfp)
{
	size_t slen, dlen;
	char *dst;
	const int flags = ESCAPE_HEX;

	if (!src)
		return nullptr;
	slen = strlen(src);

	dlen = string_escape_mem(src, slen, nullptr, 0, flags, quotable_set);
	dst = (char *)kmalloc(dlen + 1, gfp);
	if (!dst)
		return nullptr;

	WARN_ON(string_escape_mem(src, slen, dst, dlen, flags, quotable_set) != (int)dlen);
	dst[dlen] = '\0';
	return dst;
}

char *kstrdup_quotable_cmdline(struct task_struct *task, gfp_t gfp)
{
	char *buffer, *quoted;
	int i, res;

	buffer = (char *)kmalloc(4096, GFP_KERNEL);
	if (!buffer)
		return nullptr;

	res = get_cmdline(task, buffer, 4096 - 1);
	buffer[res] = '\0';

	/* Drop trailing NULs; the ones between arguments become spaces. */
	while (--res >= 0 && buffer[res] == '\0')
		;
	for (i = 0; i <= res; i++)
		if (buffer[i] == '\0')
			buffer[i] = ' ';

	quoted = kstrdup_quotable(buffer, gfp);
	kfree(buffer);
	return quoted;
}

char *kstrdup_quotable_file(struct file *file, gfp_t gfp)
{
	char *temp, *pathname;

	if (!file)
		return kstrdup("<unknown>", gfp);

	/* A full path plus " (deleted)". */
	temp = (char *)kmalloc(4096 + 11, GFP_KERNEL);
	if (!temp)
		return kstrdup("<no_memory>", gfp);

	pathname = file_path(file, temp, 4096 + 11);
	if (IS_ERR(pathname))
		pathname = kstrdup("<too_long>", gfp);
	else
		pathname = kstrdup_quotable(pathname, gfp);

	kfree(temp);
	return pathname;
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	char **names;
	size_t i;

	names = (char **)kcalloc(n + 1, sizeof(char *), gfp);
	if (!names)
		return nullptr;

	for (i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

struct strarray {
	char **array;
	size_t n;
};

static void devm_kfree_strarray(void *res)
{
	struct strarray *array = (struct strarray *)res;

	kfree_strarray(array->array, array->n);
	kfree(array);
}

char **devm_kasprintf_strarray(struct device *dev, const char *prefix, size_t n)
{
	struct strarray *ptr;

	ptr = (struct strarray *)kmalloc(sizeof(*ptr), GFP_KERNEL);
	if (!ptr)
		return (char **)ERR_PTR(-ENOMEM);

	ptr->array = kasprintf_strarray(GFP_KERNEL, prefix, n);
	if (!ptr->array) {
		kfree(ptr);
		return (char **)ERR_PTR(-ENOMEM);
	}
	ptr->n = n;

	if (devm_add_action(dev, devm_kfree_strarray, ptr)) {
		devm_kfree_strarray(ptr);
		return (char **)ERR_PTR(-ENOMEM);
	}
	return ptr->array;
}

int parse_int_array_user(const char __user *from, size_t count, int **array)
{
	int *ints, nints;
	char *buf;
	int ret = 0;

	buf = (char *)memdup_user_nul(from, count);
	if (IS_ERR(buf))
		return PTR_ERR(buf);

	get_options(buf, 0, &nints);
	if (!nints) {
		ret = -ENOENT;
		goto free_buf;
	}

	ints = (int *)kcalloc(nints + 1, sizeof(*ints), GFP_KERNEL);
	if (!ints) {
		ret = -ENOMEM;
		goto free_buf;
	}

	get_options(buf, nints + 1, ints);
	*array = ints;

free_buf:
	kfree(buf);
	return ret;
}
