/*
 * Which security modules run and in which order, and where each one's
 * slice of every object blob lies. The capabilities module is placed
 * first whatever the options say; "lsm=" lists the others in order,
 * "security=" picks one of the legacy major modules; of the exclusive
 * modules only the first allowed one runs. Everything here runs once, on
 * the boot processor, before any other processor starts.
 */
#include <vatok/bug.h>
#include <vatok/errno.h>
#include <vatok/panic.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "lsm_order.h"

int lsm_enabled_true = 1;
int lsm_enabled_false = 0;

const char builtin_lsm_order[] = "lockdown,yama,loadpin,safesetid,integrity,apparmor,sevatok,smack,tomoyo,bpf";

#define init_debug(s, ...)                                   \
	do {                                                 \
		if ((s)->debug)                              \
			pr_info("LSM: " __VA_ARGS__);        \
	} while (0)

bool is_enabled(const struct lsm_info *lsm)
{
	return lsm->enabled && *lsm->enabled;
}

/* The shared cells are never written: a module's own switch reflects the final decision. */
void set_enabled(struct lsm_info *lsm, bool enabled)
{
	if (!lsm->enabled) {
		lsm->enabled = enabled ? &lsm_enabled_true : &lsm_enabled_false;
	} else if (lsm->enabled == &lsm_enabled_true) {
		if (!enabled)
			lsm->enabled = &lsm_enabled_false;
	} else if (lsm->enabled == &lsm_enabled_false) {
		if (enabled)
			lsm->enabled = &lsm_enabled_true;
	} else {
		*lsm->enabled = enabled;
	}
}

static bool exists_ordered_lsm(struct lsm_order_state *s, const struct lsm_info *lsm)
{
	for (int i = 0; i < s->last; i++)
		if (s->ordered[i] == lsm)
			return true;
	return false;
}

static void append_ordered_lsm(struct lsm_order_state *s, struct lsm_info *lsm, const char *from)
{
	if (exists_ordered_lsm(s, lsm))
		return;
	if (WARN(s->last == s->table_end - s->table, "%s: out of LSM slots!?\n", from))
		return;
	if (!lsm->enabled)
		lsm->enabled = &lsm_enabled_true;
	s->ordered[s->last++] = lsm;
	init_debug(s, "%s ordering: %s (%sabled)\n", from, lsm->name, is_enabled(lsm) ? "en" : "dis");
}

static bool lsm_allowed(struct lsm_order_state *s, const struct lsm_info *lsm)
{
	if (!is_enabled(lsm))
		return false;
	if ((lsm->flags & LSM_FLAG_EXCLUSIVE) && s->exclusive) {
		init_debug(s, "exclusive disabled: %s\n", lsm->name);
		return false;
	}
	return true;
}

static void lsm_set_blob_size(int *need, int *lbs)
{
	int offset;

	if (*need <= 0)
		return;
	offset = *lbs;
	*lbs += *need;
	*need = offset;
}

void lsm_set_blob_sizes(struct lsm_blob_sizes *needed, struct lsm_blob_sizes *sizes)
{
	if (!needed)
		return;
	lsm_set_blob_size(&needed->lbs_cred, &sizes->lbs_cred);
	lsm_set_blob_size(&needed->lbs_file, &sizes->lbs_file);
	/* The inode blob starts with the framework's RCU record. */
	if (needed->lbs_inode && sizes->lbs_inode == 0)
		sizes->lbs_inode = LSM_INODE_RCU_BYTES;
	lsm_set_blob_size(&needed->lbs_inode, &sizes->lbs_inode);
	lsm_set_blob_size(&needed->lbs_ipc, &sizes->lbs_ipc);
	lsm_set_blob_size(&needed->lbs_msg_msg, &sizes->lbs_msg_msg);
	lsm_set_blob_size(&needed->lbs_superblock, &sizes->lbs_superblock);
	lsm_set_blob_size(&needed->lbs_task, &sizes->lbs_task);
}

void lsm_prepare(struct lsm_order_state *s, struct lsm_info *lsm)
{
	bool enabled = lsm_allowed(s, lsm);

	set_enabled(lsm, enabled);
	if (!enabled)
		return;
	if ((lsm->flags & LSM_FLAG_EXCLUSIVE) && !s->exclusive) {
		init_debug(s, "exclusive chosen: %s\n", lsm->name);
		s->exclusive = lsm;
	}
	lsm_set_blob_sizes(lsm->blobs, s->sizes);
}

void ordered_lsm_parse(struct lsm_order_state *s, const char *order, const char *origin)
{
	struct lsm_info *p;
	char *sep, *name, *next;

	for (p = s->table; p < s->table_end; p++)
		if (p->order == LSM_ORDER_FIRST)
			append_ordered_lsm(s, p, "first");

	if (s->chosen_major_lsm) {
		for (p = s->table; p < s->table_end; p++) {
			if ((p->flags & LSM_FLAG_LEGACY_MAJOR) && strcmp(p->name, s->chosen_major_lsm) != 0) {
				set_enabled(p, false);
				init_debug(s, "security=%s disabled: %s\n", s->chosen_major_lsm, p->name);
			}
		}
	}

	/*
	 * Without the copy no piece could be processed and every module but the
	 * first would silently stay off: stop instead.
	 */
	sep = kstrdup(order, GFP_KERNEL);
	if (!sep)
		panic("%s - Cannot get early memory.\n", "ordered_lsm_parse");
	next = sep;
	while ((name = strsep(&next, ",")) != nullptr) {
		bool found = false;

		for (p = s->table; p < s->table_end; p++) {
			if (p->order == LSM_ORDER_MUTABLE && strcmp(p->name, name) == 0) {
				append_ordered_lsm(s, p, origin);
				found = true;
			}
		}
		if (!found)
			init_debug(s, "%s ignored: %s\n", origin, name);
	}

	if (s->chosen_major_lsm) {
		for (p = s->table; p < s->table_end; p++) {
			if (exists_ordered_lsm(s, p))
				continue;
			if (strcmp(p->name, s->chosen_major_lsm) == 0)
				append_ordered_lsm(s, p, "security=");
		}
	}

	for (p = s->table; p < s->table_end; p++) {
		if (exists_ordered_lsm(s, p))
			continue;
		set_enabled(p, false);
		init_debug(s, "%s disabled: %s\n", origin, p->name);
	}
	kfree(sep);
}

void lsm_build_order(struct lsm_order_state *s)
{
	size_t slots = (size_t)(s->table_end - s->table) + 1;

	s->ordered = (struct lsm_info **)kcalloc(slots, sizeof(*s->ordered), GFP_KERNEL);
	/* Nothing could be ordered, let alone checked: stop rather than run unprotected. */
	if (!s->ordered)
		panic("%s - Cannot get early memory.\n", "ordered_lsm_init");
	s->last = 0;

	if (s->chosen_lsm_order) {
		if (s->chosen_major_lsm) {
			pr_info("LSM: security= is ignored because it is superseded by lsm=\n");
			s->chosen_major_lsm = nullptr;
		}
		ordered_lsm_parse(s, s->chosen_lsm_order, "cmdline");
	} else {
		ordered_lsm_parse(s, builtin_lsm_order, "builtin");
	}

	for (int i = 0; i < s->last; i++)
		lsm_prepare(s, s->ordered[i]);
}

static bool match_last_lsm(const char *list, const char *lsm)
{
	const char *last;

	if (WARN_ON(!list || !lsm))
		return false;
	last = strrchr(list, ',');
	if (last)
		last++;
	else
		last = list;
	return strcmp(last, lsm) == 0;
}

int lsm_append(const char *name, char **result)
{
	char *cp;

	if (*result == nullptr) {
		*result = kstrdup(name, GFP_KERNEL);
		if (*result == nullptr)
			return -ENOMEM;
	} else {
		if (match_last_lsm(*result, name))
			return 0;
		cp = kasprintf(GFP_KERNEL, "%s,%s", *result, name);
		if (cp == nullptr)
			return -ENOMEM;
		kfree(*result);
		*result = cp;
	}
	return 0;
}
