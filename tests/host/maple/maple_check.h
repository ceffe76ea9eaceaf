/*
 * Test helpers for the maple tree: a plain reference model (ordered map of
 * non-NULL ranges) and a full structural check of a tree (node limits,
 * pivots, metadata, parent words, gaps, leaf depth, merged NULL ranges).
 */
#ifndef _TESTS_MAPLE_CHECK_H
#define _TESTS_MAPLE_CHECK_H

#include "../../../lib/maple_tree_internal.h"

namespace maple_test {

void ensure_init();

struct range {
	unsigned long first, last;
	void *entry;
	bool operator==(const range &o) const { return first == o.first && last == o.last && entry == o.entry; }
};

/* The reference: non-NULL ranges keyed by first index. */
class model {
public:
	void store(unsigned long first, unsigned long last, void *entry);
	void *load(unsigned long index) const;
	/* The range [first, last] holding index (NULL ranges included, merged). */
	range find(unsigned long index) const;
	/* Whether [first, last] holds no entry. */
	bool is_free(unsigned long first, unsigned long last) const;
	std::vector<range> ranges() const;
	bool empty() const { return map_.empty(); }
	std::map<unsigned long, std::pair<unsigned long, void *>> map_;
};

/* Checks every structural rule; returns "" when sound, else a description. */
std::string check_tree(struct maple_tree *mt, std::vector<range> *out = nullptr);

static inline void *val(unsigned long v)
{
	return (void *)((v << 1) | 1);
}

} // namespace maple_test

#endif
