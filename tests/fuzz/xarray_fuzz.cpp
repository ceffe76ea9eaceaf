/*
 * The XArray driven by fuzzed stores, erases, compare-and-exchanges, mark
 * changes, loads and searches against an ordered map and mark sets. After
 * every step a structural check walks the nodes: shift, offset and parent
 * of each node, its count of used slots and of value entries, the marks of
 * every slot summarising its child, and the array's own mark flags.
 */
#include <vatok/bitops.h>
#include <vatok/radix-tree.h>
#include <vatok/xarray.h>

#include "fuzz_common.h"

namespace {

using model = std::map<unsigned long, unsigned long>;
constexpr int nr_marks = 3;

void *V(unsigned long v)
{
	return xa_mk_value(v);
}

/* Returns whether any slot below holds mark m; records the first fault in err. */
void check_node(struct xarray *xa, struct xa_node *node, struct xa_node *parent, unsigned int offset,
		unsigned int shift, bool any[nr_marks], std::string &err)
{
	if (node->shift != shift)
		err = "node shift";
	if (node->offset != offset)
		err = "node offset";
	if (node->parent != parent)
		err = "node parent";
	if (node->array != xa)
		err = "node array";
	unsigned int count = 0, values = 0;
	for (unsigned int i = 0; i < XA_CHUNK_SIZE; i++) {
		void *e = node->slots[i];
		bool child_any[nr_marks] = {};
		if (e) {
			count++;
			if (xa_is_value(e))
				values++;
		}
		if (xa_is_node(e)) {
			if (!shift)
				err = "node below a leaf";
			else
				check_node(xa, xa_to_node(e), node, i, shift - XA_CHUNK_SHIFT, child_any, err);
		}
		for (int m = 0; m < nr_marks; m++) {
			bool bit = test_bit(i, node->marks[m]);
			if (bit && !e)
				err = "mark on an empty slot";
			if (xa_is_node(e) && bit != child_any[m])
				err = "node mark does not summarise its child";
			any[m] |= bit;
		}
	}
	if (count != node->count)
		err = "node count";
	if (values != node->nr_values)
		err = "node value count";
	if (!count)
		err = "empty node left in the tree";
}

std::string check_array(struct xarray *xa)
{
	std::string err;
	bool any[nr_marks] = {};
	void *head = xa->xa_head;
	if (xa_is_node(head)) {
		struct xa_node *node = xa_to_node(head);
		check_node(xa, node, nullptr, 0, node->shift, any, err);
	}
	for (int m = 0; m < nr_marks; m++)
		if (xa_is_node(head) && xa_marked(xa, (xa_mark_t)m) != any[m])
			err = "array mark flag";
	return err;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool once = (radix_tree_init(), true);
	(void)once;
	FuzzedDataProvider fdp(data, size);
	struct xarray xa;
	xa_init(&xa);
	model ref;
	std::set<unsigned long> marked[nr_marks];

	for (int step = 0; fdp.remaining_bytes() && step < 5000; step++) {
		int op = fdp.ConsumeIntegralInRange(0, 7);
		unsigned long index = fuzz::pick_index(fdp, 63, 1 << 14);
		xa_mark_t mark = (xa_mark_t)fdp.ConsumeIntegralInRange(0, nr_marks - 1);
		auto it = ref.find(index);
		void *cur = it == ref.end() ? nullptr : V(it->second);
		switch (op) {
		case 0:
		case 1: {
			unsigned long v = fdp.ConsumeIntegralInRange<unsigned long>(0, LONG_MAX);
			FUZZ_CHECK(xa_store(&xa, index, V(v), GFP_KERNEL) == cur, "store returned another entry");
			ref[index] = v;
			break;
		}
		case 2:
			FUZZ_CHECK(xa_erase(&xa, index) == cur, "erase returned another entry");
			ref.erase(index);
			for (auto &s : marked)
				s.erase(index);
			break;
		case 3: {
			/* Exchange only when the expected entry is there. */
			void *old = fdp.ConsumeBool() ? cur : nullptr;
			unsigned long v = fdp.ConsumeIntegralInRange<unsigned long>(0, LONG_MAX);
			FUZZ_CHECK(xa_cmpxchg(&xa, index, old, V(v), GFP_KERNEL) == cur, "cmpxchg result");
			if (old == cur)
				ref[index] = v;
			break;
		}
		case 4:
			xa_set_mark(&xa, index, mark);
			if (cur)
				marked[mark].insert(index);
			break;
		case 5:
			xa_clear_mark(&xa, index, mark);
			marked[mark].erase(index);
			break;
		case 6:
			FUZZ_CHECK(xa_load(&xa, index) == cur, "load");
			FUZZ_CHECK(xa_get_mark(&xa, index, mark) == (marked[mark].count(index) != 0), "get mark");
			break;
		default: {
			unsigned long max = fuzz::pick_index(fdp, 63, 1 << 14);
			bool by_mark = fdp.ConsumeBool();
			bool after = fdp.ConsumeBool() && index != ULONG_MAX;
			unsigned long i = index;
			void *e = after ? xa_find_after(&xa, &i, max, by_mark ? mark : XA_PRESENT)
					: xa_find(&xa, &i, max, by_mark ? mark : XA_PRESENT);
			unsigned long from = after ? index + 1 : index;
			void *want = nullptr;
			unsigned long want_index = 0;
			if (by_mark) {
				auto m = marked[mark].lower_bound(from);
				if (m != marked[mark].end() && *m <= max && from <= max) {
					want = V(ref[*m]);
					want_index = *m;
				}
			} else {
				auto r = ref.lower_bound(from);
				if (r != ref.end() && r->first <= max && from <= max) {
					want = V(r->second);
					want_index = r->first;
				}
			}
			FUZZ_CHECK(e == want, "find entry");
			if (e)
				FUZZ_CHECK(i == want_index, "find index");
			break;
		}
		}
		std::string err = check_array(&xa);
		if (!err.empty())
			fuzz::fail("array check", err.c_str());
	}

	/* A full walk matches the model. */
	unsigned long index;
	void *entry;
	auto it = ref.begin();
	xa_for_each(&xa, index, entry) {
		FUZZ_CHECK(it != ref.end() && index == it->first && entry == V(it->second), "walk");
		++it;
	}
	FUZZ_CHECK(it == ref.end(), "walk ended early");
	xa_destroy(&xa);
	return 0;
}
