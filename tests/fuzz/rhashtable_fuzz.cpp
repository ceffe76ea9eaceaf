/*
 * The resizable hash table driven by fuzzed insertions, removals, lookups
 * and walks against a plain set, on a table small enough to grow and
 * shrink (automatically, and by rehashing) as the sequence goes: every key
 * in the model is found, no other is, the element count matches, and a
 * full walk returns each key exactly once.
 */
#include <vatok/errno.h>
#include <vatok/err.h>
#include <vatok/rhashtable.h>
#include <vatok_host/shim.h>

#include "fuzz_common.h"

namespace {

struct obj {
	u32 key;
	struct rhash_head node;
};

const struct rhashtable_params params = {
	.key_len = sizeof(u32),
	.key_offset = offsetof(struct obj, key),
	.head_offset = offsetof(struct obj, node),
	.min_size = 4,
	.automatic_shrinking = true,
};

void check_walk(struct rhashtable *ht, const std::map<u32, obj *> &model)
{
	struct rhashtable_iter iter;
	std::set<u32> seen;
	rhashtable_walk_enter(ht, &iter);
	rhashtable_walk_start(&iter);
	for (;;) {
		void *p = rhashtable_walk_next(&iter);
		if (!p)
			break;
		if (IS_ERR(p)) {
			/* A resize restarted the walk: what it saw may come again. */
			FUZZ_CHECK(PTR_ERR(p) == -EAGAIN, "walk error");
			seen.clear();
			continue;
		}
		u32 key = static_cast<obj *>(p)->key;
		FUZZ_CHECK(model.count(key), "walk found a key not in the table");
		FUZZ_CHECK(seen.insert(key).second, "walk returned a key twice");
	}
	rhashtable_walk_stop(&iter);
	rhashtable_walk_exit(&iter);
	FUZZ_CHECK(seen.size() == model.size(), "walk missed keys");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	struct rhashtable ht;
	struct rhashtable_params p = params;
	p.nelem_hint = fdp.ConsumeIntegralInRange(0, 64);
	FUZZ_CHECK(rhashtable_init(&ht, &p) == 0);
	std::map<u32, obj *> model;
	std::vector<std::unique_ptr<obj>> all;

	for (int step = 0; fdp.remaining_bytes() && step < 3000; step++) {
		int op = fdp.ConsumeIntegralInRange(0, 4);
		u32 key = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<u32>(0, 255) : fdp.ConsumeIntegral<u32>();
		switch (op) {
		case 0:
		case 1: {
			all.push_back(std::make_unique<obj>());
			obj *o = all.back().get();
			o->key = key;
			int ret = rhashtable_lookup_insert_fast(&ht, &o->node, params);
			FUZZ_CHECK(ret == (model.count(key) ? -EEXIST : 0), "insert verdict");
			if (!ret)
				model[key] = o;
			break;
		}
		case 2: {
			auto it = model.find(key);
			if (it == model.end())
				break;
			FUZZ_CHECK(rhashtable_remove_fast(&ht, &it->second->node, params) == 0, "remove failed");
			model.erase(it);
			break;
		}
		case 3: {
			auto it = model.find(key);
			void *got = rhashtable_lookup_fast(&ht, &key, params);
			FUZZ_CHECK(got == (it == model.end() ? nullptr : it->second), "lookup");
			break;
		}
		default:
			check_walk(&ht, model);
			break;
		}
		FUZZ_CHECK(atomic_read(&ht.nelems) == (int)model.size(), "element count");
	}
	for (auto &kv : model)
		FUZZ_CHECK(rhashtable_lookup_fast(&ht, &kv.first, params) == kv.second, "final lookup");
	check_walk(&ht, model);
	rhashtable_destroy(&ht);
	/* Removed objects may still be seen by a resize in flight until the grace period ends. */
	vatok_host::rcu_drain();
	return 0;
}
