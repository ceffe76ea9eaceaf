/*
 * The security-module registry: one hook list per hook, each module's
 * entries for them, the module records that the build collects in two
 * linker sections, and the blob sizes each module asks for. Lists are
 * filled once at start-up and only read afterwards, without locks.
 */
#ifndef _VATOK_LSM_HOOKS_H
#define _VATOK_LSM_HOOKS_H

#include <vatok/compiler.h>
#include <vatok/list.h>
#include <vatok/security.h>
#include <vatok/types.h>

union security_list_options {
#define LSM_HOOK(RET, DEFAULT, NAME, ...) RET (*NAME)(__VA_ARGS__);
#include <vatok/lsm_hook_defs.h>
#undef LSM_HOOK
};

struct security_hook_heads {
#define LSM_HOOK(RET, DEFAULT, NAME, ...) struct hlist_head NAME;
#include <vatok/lsm_hook_defs.h>
#undef LSM_HOOK
};

static_assert(sizeof(struct security_hook_heads) == 239 * sizeof(struct hlist_head), "239 hooks");

/* One module's entry on one hook's list. */
struct security_hook_list {
	struct hlist_node list;
	struct hlist_head *head;
	union security_list_options hook;
	const char *lsm;
};

/* Bytes a module needs in each blob kind; rewritten at start-up into the module's offsets. */
struct lsm_blob_sizes {
	int lbs_cred;
	int lbs_file;
	int lbs_inode;
	int lbs_superblock;
	int lbs_ipc;
	int lbs_msg_msg;
	int lbs_task;
};

/* The inode blob begins with the framework's RCU record. */
#define LSM_INODE_RCU_BYTES 16

enum lsm_order {
	LSM_ORDER_FIRST = -1,
	LSM_ORDER_MUTABLE = 0,
};

#define LSM_FLAG_LEGACY_MAJOR 1UL
#define LSM_FLAG_EXCLUSIVE 2UL
#define LSM_INFO_LEGACY_MAJOR LSM_FLAG_LEGACY_MAJOR
#define LSM_INFO_EXCLUSIVE LSM_FLAG_EXCLUSIVE

struct lsm_info {
	const char *name;
	enum lsm_order order;
	unsigned long flags;
	int *enabled;
	int (*init)(void);
	struct lsm_blob_sizes *blobs;
};

extern struct security_hook_heads security_hook_heads;
extern struct lsm_blob_sizes blob_sizes;

extern "C" struct lsm_info __start_lsm_info[], __end_lsm_info[];
extern "C" struct lsm_info __start_early_lsm_info[], __end_early_lsm_info[];

#define DEFINE_LSM(lsm) \
	static struct lsm_info __lsm_##lsm __used __section(".lsm_info.init") __aligned(sizeof(unsigned long))
#define DEFINE_EARLY_LSM(lsm) \
	static struct lsm_info __early_lsm_##lsm __used __section(".early_lsm_info.init") __aligned(sizeof(unsigned long))

#define LSM_HOOK_INIT(HEAD, HOOK) { .head = &security_hook_heads.HEAD, .hook = { .HEAD = HOOK } }

void security_add_hooks(struct security_hook_list *hooks, int count, const char *lsm);

#endif /* _VATOK_LSM_HOOKS_H */
