/*
 * A task's set of namespaces. Only the UTS namespace lives here so far;
 * the others join as their subsystems arrive. Kernel threads share
 * init_nsproxy, which is never freed.
 */
#ifndef _VATOK_NSPROXY_H
#define _VATOK_NSPROXY_H

#include <vatok/refcount.h>

struct uts_namespace;

struct mnt_namespace;

struct nsproxy {
	refcount_t count;
	struct uts_namespace *uts_ns;
	struct mnt_namespace *mnt_ns;
};

extern struct nsproxy init_nsproxy;

#endif /* _VATOK_NSPROXY_H */
