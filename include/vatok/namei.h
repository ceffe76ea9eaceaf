/* Names from callers and the lookup entry points over them. */
#ifndef _VATOK_NAMEI_H
#define _VATOK_NAMEI_H

#include <vatok/atomic.h>
#include <vatok/types.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

struct path;
struct audit_names;

/* The caller's working directory, in place of a directory descriptor. */
#define AT_FDCWD (-100)

#define LOOKUP_FOLLOW 0x0001
#define LOOKUP_DIRECTORY 0x0002
#define LOOKUP_AUTOMOUNT 0x0004
#define LOOKUP_EMPTY 0x4000

/* A path name copied in, kept with its reference count. */
struct filename {
	const char *name;
	const char __user *uptr;
	atomic_t refcnt;
	struct audit_names *aname;
	const char iname[];
};

struct filename *getname_kernel(const char *name);
void putname(struct filename *name);
int filename_lookup(int dfd, struct filename *name, unsigned flags, struct path *path, struct path *root);
void path_put(const struct path *path);
void path_get(const struct path *path);

#endif /* _VATOK_NAMEI_H */
