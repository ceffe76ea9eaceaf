/*
 * The red-black tree driven by fuzzed insertions (duplicate keys
 * included), erasures, node replacements and walks against an ordered
 * multiset, with colours, black heights, parent links and the cached
 * leftmost node checked after every step, and the in-order walks in both
 * directions and the post-order walk compared with the model.
 */
#include <vatok/rbtree.h>

#include "../host/trees/rb_check.h"
#include "fuzz_common.h"

namespace {

struct item {
	struct rb_node rb;
	unsigned long key;
	int id;
};

bool item_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct item, rb)->key < rb_entry(b, const struct item, rb)->key;
}

unsigned long key_of(const struct rb_node *n)
{
	return rb_entry(n, const struct item, rb)->key;
}

void check(struct rb_root_cached *root, const std::multiset<unsigned long> &model)
{
	std::string err = rb_test::check_tree(&root->rb_root);
	if (!err.empty())
		fuzz::fail("tree check", err.c_str());
	FUZZ_CHECK(root->rb_leftmost == rb_first(&root->rb_root), "cached leftmost");
	auto it = model.begin();
	for (struct rb_node *n = rb_first_cached(root); n; n = rb_next(n), ++it)
		FUZZ_CHECK(it != model.end() && key_of(n) == *it, "in-order walk");
	FUZZ_CHECK(it == model.end(), "walk ended early");
	auto rit = model.rbegin();
	for (struct rb_node *n = rb_last(&root->rb_root); n; n = rb_prev(n), ++rit)
		FUZZ_CHECK(rit != model.rend() && key_of(n) == *rit, "reverse walk");
	size_t post = 0;
	for (struct rb_node *n = rb_first_postorder(&root->rb_root); n; n = rb_next_postorder(n))
		post++;
	FUZZ_CHECK(post == model.size(), "post-order count");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::multiset<unsigned long> model;
	std::vector<std::unique_ptr<item>> live;
	int next_id = 0;

	for (int step = 0; fdp.remaining_bytes() && step < 5000; step++) {
		switch (fdp.ConsumeIntegralInRange(0, 3)) {
		case 0:
		case 1: {
			auto it = std::make_unique<item>();
			it->key = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<unsigned long>(0, 63)
						    : fdp.ConsumeIntegral<unsigned long>();
			it->id = next_id++;
			bool leftmost = model.empty() || it->key < *model.begin();
			struct rb_node *ret = rb_add_cached(&it->rb, &root, item_less);
			FUZZ_CHECK((ret == &it->rb) == leftmost, "rb_add_cached leftmost result");
			model.insert(it->key);
			live.push_back(std::move(it));
			break;
		}
		case 2: {
			if (live.empty())
				break;
			size_t i = fdp.ConsumeIntegralInRange<size_t>(0, live.size() - 1);
			rb_erase_cached(&live[i]->rb, &root);
			model.erase(model.find(live[i]->key));
			live[i] = std::move(live.back());
			live.pop_back();
			break;
		}
		default: {
			/* A replacement with the same key takes the node's place and colour. */
			if (live.empty())
				break;
			size_t i = fdp.ConsumeIntegralInRange<size_t>(0, live.size() - 1);
			auto repl = std::make_unique<item>();
			repl->key = live[i]->key;
			repl->id = next_id++;
			bool was_leftmost = root.rb_leftmost == &live[i]->rb;
			rb_replace_node(&live[i]->rb, &repl->rb, &root.rb_root);
			if (was_leftmost)
				root.rb_leftmost = &repl->rb;
			live[i] = std::move(repl);
			break;
		}
		}
		check(&root, model);
	}
	return 0;
}
