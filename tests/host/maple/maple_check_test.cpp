/* The maple-tree checker and reference model shared by the maple tests. */
#include "maple_check.h"
#include <sstream>

namespace maple_test {

void ensure_init()
{
	static std::once_flag once;
	std::call_once(once, [] {
		if (!maple_node_cache)
			maple_tree_init();
	});
}

void model::store(unsigned long first, unsigned long last, void *entry)
{
	/* Cut every overlapping range down to its parts outside [first, last]. */
	auto it = map_.upper_bound(first);
	if (it != map_.begin())
		--it;
	while (it != map_.end() && it->first <= last) {
		unsigned long s = it->first, e = it->second.first;
		void *v = it->second.second;
		if (e < first) {
			++it;
			continue;
		}
		it = map_.erase(it);
		if (s < first)
			map_[s] = { first - 1, v };
		if (e > last)
			map_[last + 1] = { e, v };
	}
	if (entry)
		map_[first] = { last, entry };
}

void *model::load(unsigned long index) const
{
	auto it = map_.upper_bound(index);
	if (it == map_.begin())
		return nullptr;
	--it;
	return index <= it->second.first ? it->second.second : nullptr;
}

range model::find(unsigned long index) const
{
	auto it = map_.upper_bound(index);
	unsigned long lo = 0, hi = ULONG_MAX;
	if (it != map_.end())
		hi = it->first - 1;
	if (it != map_.begin()) {
		auto p = std::prev(it);
		if (index <= p->second.first)
			return { p->first, p->second.first, p->second.second };
		lo = p->second.first + 1;
	}
	return { lo, hi, nullptr };
}

std::vector<range> model::ranges() const
{
	std::vector<range> v;
	for (auto &kv : map_)
		v.push_back({ kv.first, kv.second.first, kv.second.second });
	return v;
}

namespace {

struct checker {
	struct maple_tree *mt;
	unsigned int height;
	std::vector<range> leaves; /* every range in order, NULL ones included */
	std::string err;

	void fail(const std::string &s)
	{
		if (err.empty())
			err = s;
	}

	/* Largest gap of a subtree, computed from the leaves, for comparison with the gap entries. */
	unsigned long walk(struct maple_enode *enode, unsigned long min, unsigned long max, unsigned int depth,
			   struct maple_node *parent, unsigned char slot)
	{
		struct maple_node *node = mte_to_node(enode);
		enum maple_type type = mte_node_type(enode);
		unsigned long *pivots = ma_pivots(node, type);
		void __rcu **slots = ma_slots(node, type);
		unsigned long expect_parent, max_gap = 0;
		unsigned char end = ma_data_end(node, type, pivots, max);

		if (!err.empty())
			return 0;
		expect_parent = parent ? ((unsigned long)parent | ((unsigned long)slot << 3) | 6)
				       : ((unsigned long)mt | 1);
		if ((unsigned long)node->parent != expect_parent) {
			std::ostringstream o;
			o << "node " << node << " depth " << depth << ": parent word " << std::hex
			  << (unsigned long)node->parent << ", expected " << expect_parent;
			return fail(o.str()), 0;
		}
		if (depth == height) {
			if (type != maple_leaf_64)
				return fail("bottom node is not a leaf"), 0;
		} else {
			if (type != (mt_is_alloc(mt) ? maple_arange_64 : maple_range_64))
				return fail("internal node of the wrong type"), 0;
		}
		if (end >= mt_slots[type])
			return fail("data end beyond the node"), 0;
		if (parent && end < 1 && depth != height) {
			std::ostringstream o;
			o << "non-root internal node with a single child at depth " << depth << " [" << min << ", " << max
			  << "]";
			return fail(o.str()), 0;
		}
		if (end < mt_slots[type] - 1 && type != maple_arange_64 && ma_meta_end(node, type) != end &&
		    pivots[mt_pivots[type] - 1] == 0) {
			std::ostringstream o;
			o << "metadata end " << (int)ma_meta_end(node, type) << ", data end " << (int)end;
			return fail(o.str()), 0;
		}
		/*
		 * A pivot repeated anywhere in the node (also past the data end the
		 * node reports, or on its maximum) means an extra copy of a slot.
		 */
		for (unsigned char i = 1; i < mt_pivots[type] && pivots[i]; i++) {
			if (pivots[i] <= pivots[i - 1]) {
				std::ostringstream o;
				o << "node " << node << " slot " << (int)i << ": pivot " << pivots[i]
				  << " repeats or falls below the one before";
				return fail(o.str()), 0;
			}
		}
		unsigned long start = min;
		for (unsigned char i = 0; i <= end; i++) {
			unsigned long last = i < end ? pivots[i] : max;
			if (i < end && (pivots[i] < start || pivots[i] >= max)) {
				std::ostringstream o;
				o << "node " << node << " slot " << (int)i << ": pivot " << pivots[i] << " outside ["
				  << start << ", " << max << ")";
				return fail(o.str()), 0;
			}
			if (i == end && end < mt_pivots[type] && pivots[i] && pivots[i] != max)
				return fail("last pivot is not the node maximum"), 0;
			void *entry = slots[i];
			if (depth == height) {
				if (!entry && !leaves.empty() && !leaves.back().entry && leaves.back().last + 1 == start)
					return fail("two neighbouring NULL ranges"), 0;
				if (!entry && i == end && max != ULONG_MAX)
					return fail("leaf ends on NULL but is not the rightmost"), 0;
				leaves.push_back({ start, last, entry });
				if (!entry) {
					unsigned long g = last - start + 1;
					if (!g)
						g = ULONG_MAX;
					if (last == ULONG_MAX && i == end && i)
						g = ULONG_MAX - pivots[i - 1];
					max_gap = std::max(max_gap, g);
				}
			} else {
				if (!entry || !xa_is_node(mte_mk_root((struct maple_enode *)entry)))
					return fail("internal slot without a child"), 0;
				unsigned long g = walk((struct maple_enode *)entry, start, last, depth + 1, node, i);
				if (mt_is_alloc(mt) && ma_gaps(node, type)[i] != g) {
					std::ostringstream o;
					o << "node " << node << " slot " << (int)i << " gap " << ma_gaps(node, type)[i]
					  << ", child has " << g;
					return fail(o.str()), 0;
				}
				max_gap = std::max(max_gap, g);
			}
			start = last + 1;
		}
		for (unsigned char i = end + 1; i < mt_pivots[type]; i++)
			if (pivots[i])
				return fail("stale pivot after the data end"), 0;
		if (depth != height && mt_is_alloc(mt)) {
			unsigned char off = ma_meta_gap(node, type);
			unsigned long recorded = off == MAPLE_ARANGE64_META_MAX ? 0 : ma_gaps(node, type)[off];
			if (recorded != max_gap)
				return fail("metadata gap offset does not name the largest gap"), 0;
		}
		return max_gap;
	}
};

} // namespace

std::string check_tree(struct maple_tree *mt, std::vector<range> *out)
{
	void *root = mt->ma_root;
	checker c{ mt, mt_height(mt), {}, {} };

	if (!root) {
		if (c.height)
			return "empty tree with a height";
		if (out)
			out->clear();
		return "";
	}
	if (!xa_is_node(root)) {
		if (c.height)
			return "root entry with a height";
		if (out)
			*out = { { 0, 0, root } };
		return "";
	}
	if (!c.height)
		return "node root without a height";
	c.walk(mte_safe_root(root), 0, ULONG_MAX, 1, nullptr, 0);
	if (!c.err.empty())
		return c.err;
	if (out) {
		out->clear();
		for (auto &r : c.leaves)
			if (r.entry)
				out->push_back(r);
	}
	return "";
}

} // namespace maple_test
