/*
 * User namespaces, their ID maps and the per-(namespace, user) counts.
 * A namespace translates its own user, group and project IDs to those of
 * its parent through three maps written once; the kernel IDs are those of
 * the initial namespace. Every count of a user is charged up the chain of
 * namespaces, with a limit at each level.
 */
#ifndef _VATOK_USER_NAMESPACE_H
#define _VATOK_USER_NAMESPACE_H

#include <vatok/atomic.h>
#include <vatok/list.h>
#include <vatok/ns_common.h>
#include <vatok/rwsem.h>
#include <vatok/types.h>
#include <vatok/uidgid.h>
#include <vatok/workqueue.h>

#define UID_GID_MAP_MAX_BASE_EXTENTS 5
#define UID_GID_MAP_MAX_EXTENTS 340

struct uid_gid_extent {
	u32 first;
	u32 lower_first;
	u32 count;
};

struct uid_gid_map {
	u32 nr_extents;
	union {
		struct uid_gid_extent extent[UID_GID_MAP_MAX_BASE_EXTENTS];
		struct {
			struct uid_gid_extent *forward;
			struct uid_gid_extent *reverse;
		};
	};
};

#define USERNS_SETGROUPS_ALLOWED 1UL
#define USERNS_INIT_FLAGS USERNS_SETGROUPS_ALLOWED

/* Deepest nesting: a namespace may be created only in a parent of this level or less. */
#define USERNS_MAX_PARENT_LEVEL 32

enum ucount_type {
	UCOUNT_USER_NAMESPACES,
	UCOUNT_PID_NAMESPACES,
	UCOUNT_UTS_NAMESPACES,
	UCOUNT_IPC_NAMESPACES,
	UCOUNT_NET_NAMESPACES,
	UCOUNT_MNT_NAMESPACES,
	UCOUNT_CGROUP_NAMESPACES,
	UCOUNT_TIME_NAMESPACES,
	UCOUNT_INOTIFY_INSTANCES,
	UCOUNT_INOTIFY_WATCHES,
	UCOUNT_FANOTIFY_GROUPS,
	UCOUNT_FANOTIFY_MARKS,
	UCOUNT_COUNTS,
};

enum rlimit_type {
	UCOUNT_RLIMIT_NPROC,
	UCOUNT_RLIMIT_MSGQUEUE,
	UCOUNT_RLIMIT_SIGPENDING,
	UCOUNT_RLIMIT_MEMLOCK,
	UCOUNT_RLIMIT_COUNTS,
};

struct key;
struct ctl_table;
struct ctl_table_header;

/* The sysctl set of one namespace's user/ directory. */
struct ctl_table_set {
	int (*is_seen)(struct ctl_table_set *set);
	struct ctl_table *table;
	struct user_namespace *owner;
};

struct user_namespace {
	struct uid_gid_map uid_map;
	struct uid_gid_map gid_map;
	struct uid_gid_map projid_map;
	struct user_namespace *parent;
	int level;
	kuid_t owner;
	kgid_t group;
	struct ns_common ns;
	unsigned long flags;
	bool parent_could_setfcap;
	struct list_head keyring_name_list;
	struct key *user_keyring_register;
	struct rw_semaphore keyring_sem;
	struct work_struct work;
	struct ctl_table_set set;
	struct ctl_table_header *sysctls;
	struct ucounts *ucounts;
	long ucount_max[UCOUNT_COUNTS];
	long rlimit_max[UCOUNT_RLIMIT_COUNTS];
};

struct ucounts {
	struct hlist_node node;
	struct user_namespace *ns;
	kuid_t uid;
	atomic_t count;
	atomic_long_t ucount[UCOUNT_COUNTS];
	atomic_long_t rlimit[UCOUNT_RLIMIT_COUNTS];
};

extern struct user_namespace init_user_ns;
extern struct ucounts init_ucounts;
extern const struct proc_ns_operations userns_operations;

static inline struct user_namespace *get_user_ns(struct user_namespace *ns)
{
	if (ns != &init_user_ns)
		refcount_inc(&ns->ns.count);
	return ns;
}

void __put_user_ns(struct user_namespace *ns);

static inline void put_user_ns(struct user_namespace *ns)
{
	if (ns && ns != &init_user_ns && refcount_dec_and_test(&ns->ns.count))
		__put_user_ns(ns);
}

/* Map translation (lock-free: a map is visible only once complete). */
u32 map_id_range_down(struct uid_gid_map *map, u32 id, u32 count);
u32 map_id_down(struct uid_gid_map *map, u32 id);
u32 map_id_up(struct uid_gid_map *map, u32 id);

/*
 * Parses a map text (NUL-terminated, without the size limit check) into
 * new_map: the extents as written, the large arrays allocated from the 6th
 * extent on. 0 or -EINVAL/-ENOMEM; on failure new_map owns nothing.
 */
int parse_id_map(char *kbuf, struct uid_gid_map *new_map);
/* Sorts a large map into forward and reverse order: 0 or -ENOMEM. */
int sort_idmaps(struct uid_gid_map *map);
/* Frees the arrays of a map with more than five extents. */
void free_id_map(struct uid_gid_map *map);

struct cred;
struct file;
struct seq_file;

int create_user_ns(struct cred *new_);
int unshare_userns(unsigned long unshare_flags, struct cred **new_cred);
bool in_userns(const struct user_namespace *ancestor, const struct user_namespace *child);
bool current_in_userns(const struct user_namespace *target_ns);
bool userns_may_setgroups(const struct user_namespace *ns);
struct ns_common *ns_get_owner(struct ns_common *ns);

/*
 * The write handlers of the map files, as the proc file system calls
 * them: ns is the namespace the file belongs to, opener the credentials
 * the file was opened with. The number of bytes taken or an error.
 */
ssize_t proc_uid_map_write(struct user_namespace *ns, const struct cred *opener,
			   const char __attribute__((noderef)) *buf, size_t size, loff_t *ppos);
ssize_t proc_gid_map_write(struct user_namespace *ns, const struct cred *opener,
			   const char __attribute__((noderef)) *buf, size_t size, loff_t *ppos);
ssize_t proc_projid_map_write(struct user_namespace *ns, const struct cred *opener,
			      const char __attribute__((noderef)) *buf, size_t size, loff_t *ppos);
/* The same on a kernel copy of the text. */
ssize_t map_write_kernel(struct user_namespace *ns, const struct cred *opener, const char *buf, size_t count,
			 loff_t *ppos, int cap_setid, struct uid_gid_map *map, struct uid_gid_map *parent_map);
/* One line of a map file for extent index pos, as seen by reader; false past the end. */
bool idmap_show_line(struct user_namespace *ns, struct user_namespace *reader, int which, loff_t pos, char *line,
		     size_t size);
/* The setgroups file: its text ("allow\n" or "deny\n"), and a write of a kernel copy. */
const char *proc_setgroups_show(struct user_namespace *ns);
ssize_t proc_setgroups_write(struct user_namespace *ns, const char *kbuf, size_t count, loff_t *ppos);
/* Moves credentials into ns as its creator would be: full capabilities there. */
void set_cred_user_ns(struct cred *cred, struct user_namespace *user_ns);
int userns_install(struct nsset *nsset, struct ns_common *ns);

/* Per-user counts. */
struct ucounts *alloc_ucounts(struct user_namespace *ns, kuid_t uid);
struct ucounts *get_ucounts(struct ucounts *ucounts);
void put_ucounts(struct ucounts *ucounts);
struct ucounts *inc_ucount(struct user_namespace *ns, kuid_t uid, enum ucount_type type);
void dec_ucount(struct ucounts *ucounts, enum ucount_type type);
long inc_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
bool dec_rlimit_ucounts(struct ucounts *ucounts, enum rlimit_type type, long v);
long inc_rlimit_get_ucounts(struct ucounts *ucounts, enum rlimit_type type);
void dec_rlimit_put_ucounts(struct ucounts *ucounts, enum rlimit_type type);
bool is_rlimit_overlimit(struct ucounts *ucounts, enum rlimit_type type, unsigned long rlimit);
bool setup_userns_sysctls(struct user_namespace *ns);
void retire_userns_sysctls(struct user_namespace *ns);

static inline long get_rlimit_value(struct ucounts *ucounts, enum rlimit_type type)
{
	return atomic_long_read(&ucounts->rlimit[type]);
}

/* The user/ sysctl table of a namespace: the permission a task sees on an entry. */
int user_table_permissions(struct ctl_table_set *set, struct ctl_table *table);
int user_set_is_seen(struct ctl_table_set *set);

#endif /* _VATOK_USER_NAMESPACE_H */
