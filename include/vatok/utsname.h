/*
 * The system identity that uname reports, one record per UTS namespace,
 * read under uts_sem and written under it as a writer.
 */
#ifndef _VATOK_UTSNAME_H
#define _VATOK_UTSNAME_H

#include <vatok/ns_common.h>
#include <vatok/types.h>

#define __OLD_UTS_LEN 8
#define __NEW_UTS_LEN 64

struct oldold_utsname {
	char sysname[9];
	char nodename[9];
	char release[9];
	char version[9];
	char machine[9];
};

struct old_utsname {
	char sysname[65];
	char nodename[65];
	char release[65];
	char version[65];
	char machine[65];
};

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};

static_assert(sizeof(struct new_utsname) == 390, "new_utsname is 390 bytes");
static_assert(sizeof(struct old_utsname) == 325, "old_utsname is 325 bytes");
static_assert(sizeof(struct oldold_utsname) == 45, "oldold_utsname is 45 bytes");

struct user_namespace;
struct ucounts;

struct uts_namespace {
	struct new_utsname name;
	struct user_namespace *user_ns;
	struct ucounts *ucounts;
	struct ns_common ns;
};

extern struct uts_namespace init_uts_ns;
extern const struct proc_ns_operations utsns_operations;
extern struct rw_semaphore uts_sem;

/* The sysctl files that show the strings; the index is what uts_proc_notify takes. */
enum uts_proc {
	UTS_PROC_ARCH,
	UTS_PROC_OSTYPE,
	UTS_PROC_OSRELEASE,
	UTS_PROC_VERSION,
	UTS_PROC_HOSTNAME,
	UTS_PROC_DOMAINNAME,
};

void uts_proc_notify(enum uts_proc proc);

struct ctl_table;
/* Sysctl handler of the six kernel/ strings, acting on the caller's namespace. */
int proc_do_uts_string(struct ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);

static inline void get_uts_ns(struct uts_namespace *ns)
{
	refcount_inc(&ns->ns.count);
}

void free_uts_ns(struct uts_namespace *ns);

static inline void put_uts_ns(struct uts_namespace *ns)
{
	if (refcount_dec_and_test(&ns->ns.count))
		free_uts_ns(ns);
}

struct uts_namespace *copy_utsname(unsigned long flags, struct user_namespace *user_ns,
				   struct uts_namespace *old_ns);
void uts_ns_init(void);

/* The running task's UTS strings (hold uts_sem). */
struct new_utsname *utsname(void);
struct new_utsname *init_utsname(void);

#endif /* _VATOK_UTSNAME_H */
