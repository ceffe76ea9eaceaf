/*
 * The module order and blob layout, computed once at start-up from the
 * module table and the "lsm=" / "security=" options. Kept apart from the
 * hook lists so that the rules can be driven with any table.
 */
#ifndef _SECURITY_LSM_ORDER_H
#define _SECURITY_LSM_ORDER_H

#include <vatok/lsm_hooks.h>

struct lsm_order_state {
	struct lsm_info *table;		/* the ordinary module table */
	struct lsm_info *table_end;
	struct lsm_info **ordered;	/* room for every record and the terminator */
	int last;
	const struct lsm_info *exclusive;
	bool debug;
	const char *chosen_lsm_order;	/* "lsm=" */
	const char *chosen_major_lsm;	/* "security=" */
	struct lsm_blob_sizes *sizes;	/* running totals */
};

extern int lsm_enabled_true;
extern int lsm_enabled_false;
extern const char builtin_lsm_order[];

bool is_enabled(const struct lsm_info *lsm);
void set_enabled(struct lsm_info *lsm, bool enabled);
void lsm_set_blob_sizes(struct lsm_blob_sizes *needed, struct lsm_blob_sizes *sizes);

/*
 * Builds the order into s->ordered (allocated here; the boot stops when it
 * cannot be), decides every module's enable state and fixes the blob
 * offsets of the allowed ones. The caller prints the totals, starts the
 * modules and frees s->ordered.
 */
void lsm_build_order(struct lsm_order_state *s);
void lsm_prepare(struct lsm_order_state *s, struct lsm_info *lsm);
void ordered_lsm_parse(struct lsm_order_state *s, const char *order, const char *origin);

/* Appends a name to a comma-separated list: 0 or -ENOMEM. */
int lsm_append(const char *name, char **result);

#endif /* _SECURITY_LSM_ORDER_H */
