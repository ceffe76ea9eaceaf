/*
 * Rates of the indexed containers: XArray load, store and erase, and
 * resizable hash table lookup and insert, at 1, 10^4 and 10^6 entries.
 */
#include <vatok/rhashtable.h>
#include <vatok/xarray.h>
#include <vatok_host/shim.h>

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start)
{
	return std::chrono::duration<double>(bench_clock::now() - start).count();
}

void report(const char *what, unsigned long entries, unsigned long ops, double secs)
{
	printf("%s (%lu entries): %.0f ops/s\n", what, entries, ops / secs);
}

/* Enough operations for a stable rate, whatever the container size. */
constexpr unsigned long kOps = 2000000;

volatile unsigned long sink;

void bench_xarray(unsigned long n)
{
	DEFINE_XARRAY(xa);
	std::vector<unsigned long> order(n);
	std::iota(order.begin(), order.end(), 0UL);
	std::shuffle(order.begin(), order.end(), std::mt19937_64(n));

	/* Store: fill the array (again and again for small sizes). */
	unsigned long ops = 0;
	auto start = bench_clock::now();
	while (ops < kOps) {
		for (unsigned long i : order)
			xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		ops += n;
		if (ops < kOps)
			for (unsigned long i : order)
				xa_store(&xa, i, xa_mk_value(i + 1), GFP_KERNEL);
		ops += n;
	}
	report("xarray store", n, ops, seconds_since(start));

	ops = 0;
	start = bench_clock::now();
	while (ops < kOps) {
		for (unsigned long i : order)
			sink += (unsigned long)xa_load(&xa, i);
		ops += n;
	}
	report("xarray load", n, ops, seconds_since(start));

	/* Erase: each round refills untimed. */
	ops = 0;
	double secs = 0;
	while (ops < kOps) {
		for (unsigned long i : order)
			xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
		start = bench_clock::now();
		for (unsigned long i : order)
			xa_erase(&xa, i);
		secs += seconds_since(start);
		ops += n;
	}
	report("xarray erase", n, ops, secs);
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
	std::vector<bobj> objs(n);
	for (unsigned long i = 0; i < n; i++)
		objs[i].key = i * 0x9e3779b97f4a7c15ULL;
	if (rhashtable_init(&ht, &bparams))
		abort();

	/* Insert: build the table from empty (growth included), emptied untimed between rounds. */
	unsigned long ops = 0;
	double secs = 0;
	while (ops < kOps) {
		auto start = bench_clock::now();
		for (auto &o : objs)
			if (rhashtable_insert_fast(&ht, &o.node, bparams))
				abort();
		secs += seconds_since(start);
		ops += n;
		if (ops < kOps)
			for (auto &o : objs)
				rhashtable_remove_fast(&ht, &o.node, bparams);
	}
	report("rhashtable insert", n, ops, secs);

	std::vector<u64> keys(n);
	for (unsigned long i = 0; i < n; i++)
		keys[i] = objs[i].key;
	std::shuffle(keys.begin(), keys.end(), std::mt19937_64(n));
	ops = 0;
	auto start = bench_clock::now();
	while (ops < kOps) {
		for (u64 k : keys)
			sink += (unsigned long)rhashtable_lookup_fast(&ht, &k, bparams);
		ops += n;
	}
	report("rhashtable lookup", n, ops, seconds_since(start));
	rhashtable_destroy(&ht);
	vatok_host::rcu_drain();
}

} // namespace

int main()
{
	radix_tree_init();
	for (unsigned long n : {1UL, 10000UL, 1000000UL}) {
		bench_xarray(n);
		bench_rhashtable(n);
	}
	return 0;
}
