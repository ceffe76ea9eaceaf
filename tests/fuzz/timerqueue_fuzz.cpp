/*
 * The timer queue driven by fuzzed additions and deletions of a fixed set
 * of timers, including calls on timers in the wrong state (adding a queued
 * timer, deleting one that is not queued), which must warn and leave the
 * queue as it was. After every step the queue holds exactly the timers the
 * model holds, in expiry order, with a sound red-black tree under it.
 */
#include <vatok/timerqueue.h>

#include "../host/trees/rb_check.h"
#include "fuzz_common.h"

namespace {

constexpr int nr_timers = 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	struct timerqueue_head head;
	struct timerqueue_node timers[nr_timers];
	timerqueue_init_head(&head);
	for (auto &t : timers)
		timerqueue_init(&t);
	std::multiset<std::pair<ktime_t, int>> model;
	bool queued[nr_timers] = {};

	for (int step = 0; fdp.remaining_bytes() && step < 2000; step++) {
		bool add = fdp.ConsumeBool();
		int i = fdp.ConsumeIntegralInRange(0, nr_timers - 1);
		if (add) {
			ktime_t expires = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<ktime_t>(0, 31)
							    : fdp.ConsumeIntegral<ktime_t>();
			if (queued[i]) {
				/* Already queued: refused, expiry and place unchanged. */
				ktime_t before = timers[i].expires;
				(void)timerqueue_add(&head, &timers[i]);
				FUZZ_CHECK(timers[i].expires == before);
			} else {
				timers[i].expires = expires;
				bool first = model.empty() || expires < model.begin()->first;
				FUZZ_CHECK(timerqueue_add(&head, &timers[i]) == first, "add: new first timer");
				model.insert({ expires, i });
				queued[i] = true;
			}
		} else {
			bool was_queued = queued[i];
			if (was_queued) {
				model.erase(model.find({ timers[i].expires, i }));
				queued[i] = false;
			}
			bool more = timerqueue_del(&head, &timers[i]);
			if (was_queued)
				FUZZ_CHECK(more == !model.empty(), "del: whether timers remain");
		}

		std::string err = rb_test::check_tree(&head.rb_root.rb_root);
		if (!err.empty())
			fuzz::fail("tree check", err.c_str());
		size_t n = 0;
		ktime_t prev = LLONG_MIN;
		for (struct timerqueue_node *t = timerqueue_getnext(&head); t; t = timerqueue_iterate_next(t), n++) {
			int id = (int)(t - timers);
			FUZZ_CHECK(id >= 0 && id < nr_timers && queued[id], "a timer in the queue that was taken out");
			FUZZ_CHECK(t->expires >= prev, "queue out of expiry order");
			prev = t->expires;
		}
		FUZZ_CHECK(n == model.size(), "queue lost or kept timers");
		for (int k = 0; k < nr_timers; k++)
			FUZZ_CHECK(timerqueue_node_queued(&timers[k]) == queued[k], "queued state");
	}
	return 0;
}
