/*
 * What every namespace carries for the namespace files (its inode number,
 * its reference count and its operations), and the operations table that
 * setns and the namespace files use.
 */
#ifndef _VATOK_NS_COMMON_H
#define _VATOK_NS_COMMON_H

#include <vatok/refcount.h>
#include <vatok/types.h>

struct proc_ns_operations;
struct task_struct;
struct user_namespace;
struct nsproxy;
struct cred;

struct ns_common {
	void *stashed;
	const struct proc_ns_operations *ops;
	unsigned int inum;
	refcount_t count;
};

/* The set of namespaces and credentials a setns is building. */
struct nsset {
	unsigned int flags;
	struct nsproxy *nsproxy;
	struct cred *cred;
};

struct proc_ns_operations {
	const char *name;
	int type;
	struct ns_common *(*get)(struct task_struct *task);
	void (*put)(struct ns_common *ns);
	int (*install)(struct nsset *nsset, struct ns_common *ns);
	struct user_namespace *(*owner)(struct ns_common *ns);
	struct ns_common *(*get_parent)(struct ns_common *ns);
};

/* Fixed inode numbers of the initial namespaces. */
#define PROC_USER_INIT_INO 0xEFFFFFFDU
#define PROC_UTS_INIT_INO 0xEFFFFFFEU

/* Inode numbers of the namespace file system: 0 or a negative error. */
int proc_alloc_inum(unsigned int *inum);
void proc_free_inum(unsigned int inum);

#endif /* _VATOK_NS_COMMON_H */
