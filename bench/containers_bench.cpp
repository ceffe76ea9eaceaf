/*
 * Rates of the indexed containers: XArray load, store and erase, and
 * resizable hash table lookup and insert, at 1, 10^4 and 10^6 entries,
 * each beside std::unordered_map doing the same operations on the same
 * keys in the same order.
 */
#include <vatok/rhashtable.h>
#include <vatok/xarray.h>
#include <vatok_host/shim.h>

#include "bench.h"

namespace {

using bench::rate;
using bench::sink;
using bench::timed;

/* Enough operations for a stable rate, whatever the container size. */
constexpr unsigned long kOps = 2000000;

/* Runs round(), which does n operations, until kOps are done, timing it all. */
template <class Round> rate repeat(unsigned long n, Round &&round)
{
	rate r{0, 0};
	r.secs = timed([&] {
		for (; r.ops < kOps; r.ops += n)
			round();
	});
	return r;
}

/*
 * The same where each round needs untimed preparation: untimed(), then
 * round() timed. For tiny containers the clock's own cost shows.
 */
template <class Untimed, class Round> rate repeat_prepared(unsigned long n, Untimed &&untimed, Round &&round)
{
	rate r{0, 0};
	for (; r.ops < kOps; r.ops += n) {
		untimed();
		r.secs += timed(round);
	}
	return r;
}

void bench_xarray(unsigned long n)
{
	DEFINE_XARRAY(xa);
	std::unordered_map<unsigned long, void *> peer;
	std::vector<unsigned long> order(n);
	std::iota(order.begin(), order.end(), 0UL);
	std::shuffle(order.begin(), order.end(), std::mt19937_64(n));

	/* Store: fill (the first round) and overwrite. */
	unsigned long gen = 0;
	rate mine = repeat(n, [&] {
		gen++;
		for (unsigned long i : order)
			xa_store(&xa, i, xa_mk_value(i + gen), GFP_KERNEL);
	});
	gen = 0;
	rate theirs = repeat(n, [&] {
		gen++;
		for (unsigned long i : order)
			peer[i] = xa_mk_value(i + gen);
	});
	bench::report("xarray store", n, mine, "unordered_map", theirs);

	mine = repeat(n, [&] {
		for (unsigned long i : order)
			sink = sink + (unsigned long)xa_load(&xa, i);
	});
	theirs = repeat(n, [&] {
		for (unsigned long i : order) {
			auto it = peer.find(i);
			sink = sink + (unsigned long)(it == peer.end() ? nullptr : it->second);
		}
	});
	bench::report("xarray load", n, mine, "unordered_map", theirs);

	/* Erase: each round refills untimed. */
	mine = repeat_prepared(
		n,
		[&] {
			for (unsigned long i : order)
				xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		},
		[&] {
			for (unsigned long i : order)
				xa_erase(&xa, i);
		});
	theirs = repeat_prepared(
		n,
		[&] {
			for (unsigned long i : order)
				peer[i] = xa_mk_value(i);
		},
		[&] {
			for (unsigned long i : order)
				peer.erase(i);
		});
	bench::report("xarray erase", n, mine, "unordered_map", theirs);
	xa_destroy(&xa);
	vatok_host::rcu_drain();
}

struct bobj {
	u64 key;
	struct rhash_head node;
};

const struct rhashtable_params bparams = {
	.key_len = sizeof(u64),
	.key_offset = offsetof(struct bobj, key),
	.head_offset = offsetof(struct bobj, node),
	.automatic_shrinking = true,
};

void bench_rhashtable(unsigned long n)
{
	struct rhashtable ht;
	std::unordered_map<u64, bobj *> peer;
	std::vector<bobj> objs(n);
	for (unsigned long i = 0; i < n; i++)
		objs[i].key = i * 0x9e3779b97f4a7c15ULL;
	if (rhashtable_init(&ht, &bparams))
		abort();

	/* Insert: build the table from empty (growth included), emptied untimed between rounds. */
	rate mine = repeat_prepared(
		n,
		[&] {
			for (auto &o : objs)
				rhashtable_remove_fast(&ht, &o.node, bparams);
		},
		[&] {
			for (auto &o : objs)
				if (rhashtable_insert_fast(&ht, &o.node, bparams))
					abort();
		});
	rate theirs = repeat_prepared(
		n, [&] { peer = {}; },
		[&] {
			for (auto &o : objs)
				peer.emplace(o.key, &o);
		});
	bench::report("rhashtable insert", n, mine, "unordered_map", theirs);

	std::vector<u64> keys(n);
	for (unsigned long i = 0; i < n; i++)
		keys[i] = objs[i].key;
	std::shuffle(keys.begin(), keys.end(), std::mt19937_64(n));
	mine = repeat(n, [&] {
		for (u64 k : keys)
			sink = sink + (unsigned long)rhashtable_lookup_fast(&ht, &k, bparams);
	});
	theirs = repeat(n, [&] {
		for (u64 k : keys) {
			auto it = peer.find(k);
			sink = sink + (unsigned long)(it == peer.end() ? nullptr : it->second);
		}
	});
	bench::report("rhashtable lookup", n, mine, "unordered_map", theirs);
	rhashtable_destroy(&ht);
	vatok_host::rcu_drain();
}

} // namespace

int main()
{
	radix_tree_init();
	bench::header();
	for (unsigned long n : {1UL, 10000UL, 1000000UL}) {
		bench_xarray(n);
		bench_rhashtable(n);
	}
	return 0;
}
