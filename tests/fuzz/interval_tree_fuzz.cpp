/*
 * The interval tree driven by fuzzed insertions, removals and overlap
 * queries against a brute-force list: queries find exactly the overlapping
 * intervals in start order, and after every step the red-black structure
 * and every node's cached subtree maximum are checked.
 */
#include <vatok/interval_tree.h>

#include "../host/trees/rb_check.h"
#include "fuzz_common.h"

namespace {

struct ival {
	struct interval_tree_node node;
	int id;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::vector<std::unique_ptr<ival>> live;
	int next_id = 0;

	for (int step = 0; fdp.remaining_bytes() && step < 5000; step++) {
		unsigned long a = fuzz::pick_index(fdp, 255, 65535), b = fuzz::pick_index(fdp, 255, 65535);
		unsigned long lo = std::min(a, b), hi = std::max(a, b);
		switch (fdp.ConsumeIntegralInRange(0, 2)) {
		case 0: {
			auto v = std::make_unique<ival>();
			v->node.start = lo;
			v->node.last = hi;
			v->id = next_id++;
			interval_tree_insert(&v->node, &root);
			live.push_back(std::move(v));
			break;
		}
		case 1: {
			if (live.empty())
				break;
			size_t i = fdp.ConsumeIntegralInRange<size_t>(0, live.size() - 1);
			interval_tree_remove(&live[i]->node, &root);
			live[i] = std::move(live.back());
			live.pop_back();
			break;
		}
		default: {
			std::multiset<std::pair<unsigned long, int>> want, got;
			for (auto &v : live)
				if (v->node.start <= hi && v->node.last >= lo)
					want.insert({ v->node.start, v->id });
			unsigned long prev = 0;
			for (auto *n = interval_tree_iter_first(&root, lo, hi); n; n = interval_tree_iter_next(n, lo, hi)) {
				FUZZ_CHECK(n->start >= prev, "query results out of start order");
				prev = n->start;
				got.insert({ n->start, container_of(n, ival, node)->id });
			}
			FUZZ_CHECK(want == got, "query results differ from brute force");
			break;
		}
		}
		std::string err = rb_test::check_tree(&root.rb_root);
		rb_test::check_subtree_last(root.rb_root.rb_node, err);
		if (!err.empty())
			fuzz::fail("tree check", err.c_str());
		FUZZ_CHECK(root.rb_leftmost == rb_first(&root.rb_root), "cached leftmost");
	}
	return 0;
}
