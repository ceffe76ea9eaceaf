/*
 * Tree benchmark: a randomised session of a million operations on the
 * maple tree and on the red-black tree, each result checked against a
 * plain model (and the maple tree's full structure checked at intervals),
 * then timed runs of store, load, erase and iteration, each beside
 * std::map doing the same on the same keys in the same order.
 */
#include <vatok/rbtree.h>
#include <vatok_host/shim.h>
#include "../tests/host/maple/maple_check.h"
#include "../tests/host/maple/maple_check_test.cpp"

#include "bench.h"

using namespace maple_test;
using bench::rate;
using bench::seconds_since;
using bench::timed;
using clk = bench::clock;

static int fail(const char *what, unsigned long step)
{
	fprintf(stderr, "trees_bench: %s at step %lu\n", what, step);
	return 1;
}

static int maple_random_million(unsigned int flags)
{
	struct maple_tree mt;
	model ref;
	std::mt19937_64 rng(42 + flags);
	const unsigned long space = 1UL << 24;

	mt_init_flags(&mt, flags);
	for (unsigned long step = 0; step < 1000000; step++) {
		unsigned long first = rng() % space, op = rng() % 100;
		unsigned long last = first + ((rng() % 16 == 0) ? rng() % 50000 : rng() % 64);

		if (op < 50) {
			void *entry = (rng() % 6 == 0) ? nullptr : val(step + 1);
			if (mtree_store_range(&mt, first, last, entry, GFP_KERNEL))
				return fail("store failed", step);
			ref.store(first, last, entry);
		} else if (op < 70) {
			range r = ref.find(first);
			if (mtree_erase(&mt, first) != r.entry)
				return fail("erase returned the wrong entry", step);
			if (r.entry)
				ref.store(r.first, r.last, nullptr);
		} else {
			if (mtree_load(&mt, first) != ref.load(first))
				return fail("load mismatch", step);
		}
		if (step % 100000 == 99999) {
			std::vector<range> got;
			std::string err = check_tree(&mt, &got);
			if (!err.empty())
				return fail(err.c_str(), step);
			if (got != ref.ranges())
				return fail("contents differ from the model", step);
		}
	}
	mtree_destroy(&mt);
	return 0;
}

struct item {
	struct rb_node rb;
	unsigned long key;
};

static bool item_less(struct rb_node *a, const struct rb_node *b)
{
	return rb_entry(a, struct item, rb)->key < rb_entry(b, const struct item, rb)->key;
}

static struct item *rb_lookup(struct rb_root *root, unsigned long key)
{
	struct rb_node *n = root->rb_node;
	while (n) {
		struct item *it = rb_entry(n, struct item, rb);
		if (key < it->key)
			n = n->rb_left;
		else if (key > it->key)
			n = n->rb_right;
		else
			return it;
	}
	return nullptr;
}

static int rb_random_million()
{
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::map<unsigned long, struct item *> ref;
	std::mt19937_64 rng(7);

	for (unsigned long step = 0; step < 1000000; step++) {
		unsigned long key = rng() % 200000, op = rng() % 100;
		if (op < 50) {
			if (!ref.count(key)) {
				struct item *it = new item{ {}, key };
				rb_add_cached(&it->rb, &root, item_less);
				ref[key] = it;
			}
		} else if (op < 75) {
			auto f = ref.find(key);
			if (rb_lookup(&root.rb_root, key) != (f == ref.end() ? nullptr : f->second))
				return fail("rbtree erase lookup mismatch", step);
			if (f != ref.end()) {
				rb_erase_cached(&f->second->rb, &root);
				delete f->second;
				ref.erase(f);
			}
		} else {
			auto f = ref.find(key);
			if (rb_lookup(&root.rb_root, key) != (f == ref.end() ? nullptr : f->second))
				return fail("rbtree lookup mismatch", step);
		}
		if (step % 100000 == 99999) {
			auto it = ref.begin();
			for (struct rb_node *n = rb_first_cached(&root); n; n = rb_next(n), ++it)
				if (it == ref.end() || rb_entry(n, struct item, rb)->key != it->first)
					return fail("rbtree order differs", step);
			if (it != ref.end())
				return fail("rbtree lost nodes", step);
		}
	}
	for (auto &kv : ref)
		delete kv.second;
	return 0;
}

/* The ordered-map form of a range store: first index -> (last index, entry). */
using range_map = std::map<unsigned long, std::pair<unsigned long, void *>>;

static void *range_map_load(const range_map &m, unsigned long index)
{
	auto it = m.upper_bound(index);
	if (it == m.begin())
		return nullptr;
	--it;
	return index <= it->second.first ? it->second.second : nullptr;
}

static void maple_timed()
{
	struct maple_tree mt;
	range_map peer;
	const unsigned long n = 1000000;
	std::vector<unsigned long> keys(n);
	std::mt19937_64 rng(1);

	for (unsigned long i = 0; i < n; i++)
		keys[i] = i * 16;
	std::shuffle(keys.begin(), keys.end(), rng);
	/* Without RCU mode: the peer has no readers to keep safe either. */
	mt_init_flags(&mt, MT_FLAG_GAPS);

	rate mine{n, timed([&] {
		for (unsigned long k : keys)
			(void)mtree_store_range(&mt, k, k + 7, val(k), GFP_KERNEL);
	})};
	rate theirs{n, timed([&] {
		for (unsigned long k : keys)
			peer[k] = {k + 7, val(k)};
	})};
	bench::report("maple_tree store", n, mine, "map", theirs);

	std::shuffle(keys.begin(), keys.end(), rng);
	unsigned long hits = 0, peer_hits = 0;
	mine = {n, timed([&] {
		for (unsigned long k : keys)
			hits += mtree_load(&mt, k + 3) != nullptr;
	})};
	theirs = {n, timed([&] {
		for (unsigned long k : keys)
			peer_hits += range_map_load(peer, k + 3) != nullptr;
	})};
	bench::report("maple_tree load", n, mine, "map", theirs);

	unsigned long seen = 0, peer_seen = 0;
	mine = {n, timed([&] {
		MA_STATE(mas, &mt, 0, 0);
		rcu_read_lock();
		while (mas_find(&mas, ULONG_MAX) != nullptr)
			seen++;
		rcu_read_unlock();
	})};
	theirs = {n, timed([&] {
		for (auto &kv : peer)
			peer_seen += kv.second.second != nullptr;
	})};
	bench::report("maple_tree iterate", n, mine, "map", theirs);

	mine = {n, timed([&] {
		for (unsigned long k : keys)
			mtree_erase(&mt, k);
	})};
	theirs = {n, timed([&] {
		for (unsigned long k : keys) {
			auto it = peer.upper_bound(k);
			if (it != peer.begin() && k <= (--it)->second.first)
				peer.erase(it);
		}
	})};
	bench::report("maple_tree erase", n, mine, "map", theirs);
	mtree_destroy(&mt);
	if (hits != n || seen != n || peer_hits != n || peer_seen != n || !peer.empty())
		fprintf(stderr, "trees_bench: maple timed run saw %lu/%lu hits, %lu/%lu entries\n", hits,
			peer_hits, seen, peer_seen);
}

static void rb_timed()
{
	const unsigned long n = 1000000;
	std::vector<item> items(n);
	std::vector<unsigned long> order(n);
	struct rb_root_cached root = RB_ROOT_CACHED;
	std::map<unsigned long, item *> peer;
	std::mt19937_64 rng(2);

	for (unsigned long i = 0; i < n; i++) {
		items[i].key = i * 16;
		order[i] = i;
	}
	std::shuffle(order.begin(), order.end(), rng);

	rate mine{n, timed([&] {
		for (unsigned long i : order)
			rb_add_cached(&items[i].rb, &root, item_less);
	})};
	rate theirs{n, timed([&] {
		for (unsigned long i : order)
			peer.emplace(items[i].key, &items[i]);
	})};
	bench::report("rbtree store", n, mine, "map", theirs);

	std::shuffle(order.begin(), order.end(), rng);
	unsigned long hits = 0, peer_hits = 0;
	mine = {n, timed([&] {
		for (unsigned long i : order)
			hits += rb_lookup(&root.rb_root, i * 16) != nullptr;
	})};
	theirs = {n, timed([&] {
		for (unsigned long i : order)
			peer_hits += peer.find(i * 16) != peer.end();
	})};
	bench::report("rbtree load", n, mine, "map", theirs);

	unsigned long seen = 0, peer_seen = 0;
	mine = {n, timed([&] {
		for (struct rb_node *p = rb_first_cached(&root); p; p = rb_next(p))
			seen++;
	})};
	theirs = {n, timed([&] {
		for (auto &kv : peer)
			peer_seen += kv.second != nullptr;
	})};
	bench::report("rbtree iterate", n, mine, "map", theirs);

	mine = {n, timed([&] {
		for (unsigned long i : order)
			rb_erase_cached(&items[i].rb, &root);
	})};
	theirs = {n, timed([&] {
		for (unsigned long i : order)
			peer.erase(i * 16);
	})};
	bench::report("rbtree erase", n, mine, "map", theirs);
	if (hits != n || seen != n || peer_hits != n || peer_seen != n || !peer.empty())
		fprintf(stderr, "trees_bench: rbtree timed run saw %lu/%lu hits, %lu/%lu entries\n", hits,
			peer_hits, seen, peer_seen);
}

int main()
{
	ensure_init();
	for (unsigned int flags : { 0u, (unsigned int)(MT_FLAG_GAPS | MT_FLAG_RCU) }) {
		auto t0 = clk::now();
		if (maple_random_million(flags))
			return 1;
		printf("maple_tree random session (flags %#x): 1000000 ops checked, %.0f ops/s\n", flags,
		       1000000 / seconds_since(t0));
	}
	auto t0 = clk::now();
	if (rb_random_million())
		return 1;
	printf("rbtree random session: 1000000 ops checked, %.0f ops/s\n", 1000000 / seconds_since(t0));
	bench::header();
	maple_timed();
	rb_timed();
	vatok_host::rcu_drain();
	return 0;
}
