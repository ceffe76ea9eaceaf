/*
 * Text search: find a pattern in a byte stream delivered block by block,
 * with an algorithm chosen by name. Algorithms are loadable modules that
 * register a ts_ops record; a prepared configuration pins the algorithm's
 * module until it is destroyed.
 */
#ifndef _VATOK_TEXTSEARCH_H
#define _VATOK_TEXTSEARCH_H

#include <vatok/compiler.h>
#include <vatok/list.h>
#include <vatok/types.h>

struct module;
struct ts_config;

/* Load the algorithm's module ("ts_<name>") when it is not registered. */
#define TS_MODULE_LOAD 1

/* What find returns when the pattern does not occur. */
#define TS_NO_MATCH (~0U)

/* Per-search state, owned by the caller. */
struct ts_state {
	unsigned int offset;	/* where the next search starts in the stream */
	char cb[48] __aligned(8); /* scratch for the block provider */
};

struct ts_ops {
	const char *name;
	/* Builds a configuration (with the algorithm's private state after it) or an error pointer. */
	struct ts_config *(*init)(const void *pattern, unsigned int len, gfp_t gfp, int flags);
	/* The stream offset of the next match, or TS_NO_MATCH. */
	unsigned int (*find)(struct ts_config *conf, struct ts_state *state);
	void (*destroy)(struct ts_config *conf);
	void *(*get_pattern)(struct ts_config *conf);
	unsigned int (*get_pattern_len)(struct ts_config *conf);
	struct module *owner;
	struct list_head list;
};

struct ts_config {
	struct ts_ops *ops;
	int flags;
	/* The next block after consumed bytes, through *dst; 0 at the end. */
	unsigned int (*get_next_block)(unsigned int consumed, const u8 **dst, struct ts_config *conf,
				       struct ts_state *state);
	/* Called after each search when set. */
	void (*finish)(struct ts_config *conf, struct ts_state *state);
};

/* The block provider's state for one linear buffer, kept in ts_state.cb. */
struct ts_linear_state {
	unsigned int len;
	const void *data;
};

int textsearch_register(struct ts_ops *ops);
int textsearch_unregister(struct ts_ops *ops);
struct ts_config *textsearch_prepare(const char *algo, const void *pattern, unsigned int len, gfp_t gfp_mask,
				     int flags);
void textsearch_destroy(struct ts_config *conf);
unsigned int textsearch_find_continuous(struct ts_config *conf, struct ts_state *state, const void *data,
					unsigned int len);
unsigned int get_linear_data(unsigned int consumed, const u8 **dst, struct ts_config *conf,
			     struct ts_state *state);

#endif /* _VATOK_TEXTSEARCH_H */
