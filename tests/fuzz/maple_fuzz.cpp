/*
 * The maple tree driven by fuzzed operation sequences (range stores,
 * erases, inserts, loads, walks and searches, bulk runs of fixed ranges,
 * gap searches) in each of its four flag modes, against the plain
 * reference model of the host tests. After every step the tree's full
 * structural check runs and its ranges must equal the model's.
 */
#include <vatok/errno.h>
#include <vatok/maple_tree.h>

#include "../host/maple/maple_check.h"
#include "fuzz_common.h"

using namespace maple_test;

namespace {

const unsigned int modes[] = { 0, MT_FLAGS_ALLOC_RANGE, MT_FLAGS_USE_RCU, MT_FLAGS_ALLOC_RANGE | MT_FLAGS_USE_RCU };

unsigned long pick_last(FuzzedDataProvider &fdp, unsigned long first)
{
	unsigned long len = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<unsigned long>(0, 15)
					      : fdp.ConsumeIntegralInRange<unsigned long>(0, 4095);
	return first > ULONG_MAX - len ? ULONG_MAX : first + len;
}

void check_step(struct maple_tree *mt, const model &ref, int step)
{
	std::vector<range> got;
	std::string err = check_tree(mt, &got);
	if (!err.empty()) {
		fprintf(stderr, "step %d: %s\n", step, err.c_str());
		fuzz::fail("tree check");
	}
	FUZZ_CHECK(got == ref.ranges(), "tree ranges differ from the model");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	ensure_init();
	struct maple_tree mt;
	mt_init_flags(&mt, modes[fdp.ConsumeIntegralInRange(0, 3)]);
	model ref;
	unsigned long next_val = 1;
	const bool verbose = getenv("FUZZ_VERBOSE") != nullptr;

	for (int step = 0; fdp.remaining_bytes() && step < 20000; step++) {
		int op = fdp.ConsumeIntegralInRange(0, 7);
		unsigned long first = fuzz::pick_index(fdp, 255, 65535);
		unsigned long last = pick_last(fdp, first);
		if (verbose)
			fprintf(stderr, "step %d: op %d [%lu, %lu]\n", step, op, first, last);
		switch (op) {
		case 0:
		case 1: {
			void *entry = fdp.ConsumeIntegralInRange(0, 4) == 0 ? nullptr : val(next_val++);
			FUZZ_CHECK(mtree_store_range(&mt, first, last, entry, GFP_KERNEL) == 0, "store failed");
			ref.store(first, last, entry);
			break;
		}
		case 2: {
			range r = ref.find(first);
			FUZZ_CHECK(mtree_erase(&mt, first) == r.entry, "erase returned another entry");
			if (r.entry)
				ref.store(r.first, r.last, nullptr);
			break;
		}
		case 3: {
			bool free_range = ref.is_free(first, last);
			void *entry = val(next_val++);
			int ret = mtree_insert_range(&mt, first, last, entry, GFP_KERNEL);
			FUZZ_CHECK(ret == (free_range ? 0 : -EEXIST), "insert verdict");
			if (!ret)
				ref.store(first, last, entry);
			break;
		}
		case 4: {
			FUZZ_CHECK(mtree_load(&mt, first) == ref.load(first), "load");
			MA_STATE(mas, &mt, first, first);
			rcu_read_lock();
			void *e = mas_walk(&mas);
			rcu_read_unlock();
			range r = ref.find(first);
			FUZZ_CHECK(e == r.entry, "walk entry");
			if (!ref.empty() || mt.ma_root)
				FUZZ_CHECK(mas.index == r.first && mas.last == r.last, "walk range");
			break;
		}
		case 5: {
			unsigned long index = first;
			void *e = mt_find(&mt, &index, last);
			/* The first entry at or after first, up to last. */
			void *want = ref.find(first).entry;
			if (!want) {
				auto it = ref.map_.upper_bound(first);
				if (it != ref.map_.end() && it->first <= last)
					want = it->second.second;
			}
			FUZZ_CHECK(e == want, "mt_find entry");
			break;
		}
		case 6: {
			/* A run of fixed ten-index ranges, the shape long-lived maps have. */
			int count = fdp.ConsumeIntegralInRange(1, 300);
			unsigned long stride = fdp.ConsumeIntegralInRange<unsigned long>(11, 64);
			for (int i = 0; i < count; i++) {
				unsigned long a = first + i * stride;
				if (a < first || a > ULONG_MAX - 9)
					break;
				void *entry = val(next_val++);
				FUZZ_CHECK(mtree_store_range(&mt, a, a + 9, entry, GFP_KERNEL) == 0, "store failed");
				ref.store(a, a + 9, entry);
			}
			break;
		}
		default:
			if (mt_is_alloc(&mt)) {
				unsigned long span = fdp.ConsumeIntegralInRange<unsigned long>(1, 3000);
				MA_STATE(mas, &mt, 0, 0);
				mtree_lock(&mt);
				int ret = mas_empty_area(&mas, first, last, span);
				mtree_unlock(&mt);
				if (ret == 0) {
					FUZZ_CHECK(mas.index >= first && mas.last == mas.index + span - 1 && mas.last <= last,
						   "empty area outside the bounds");
					FUZZ_CHECK(ref.is_free(mas.index, mas.last), "empty area holds an entry");
				}
			}
			break;
		}
		check_step(&mt, ref, step);
	}
	mtree_destroy(&mt);
	return 0;
}
