/*
 * Services the VFS uses from pieces still on their way, in their least
 * form: names copy in but no lookup finds anything until the path walk
 * lands. Each is weak, so the real one takes over.
 */
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/namei.h>
#include <vatok/slab.h>
#include <vatok/string.h>

__weak struct filename *getname_kernel(const char *filename)
{
	size_t len = strlen(filename) + 1;
	struct filename *result = (struct filename *)kmalloc(sizeof(*result) + len, GFP_KERNEL);

	if (!result)
		return (struct filename *)ERR_PTR(-ENOMEM);
	memcpy((char *)result->iname, filename, len);
	result->name = result->iname;
	result->uptr = nullptr;
	result->aname = nullptr;
	atomic_set(&result->refcnt, 1);
	return result;
}

__weak void putname(struct filename *name)
{
	if (IS_ERR_OR_NULL(name))
		return;
	if (atomic_dec_and_test(&name->refcnt))
		kfree(name);
}

__weak int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root)
{
	return -ENOENT;
}
