/*
 * How the in-kernel benchmarks measure. A figure is taken in rounds of at
 * least KTEST_BENCH_ROUND_MS of time-stamp counter each (the operation
 * count grows until one round is that long), KTEST_BENCH_ROUNDS of them,
 * and is printed per operation (x1000) as the median round with the lowest
 * and the highest, beside the same for an empty loop that the compiler
 * cannot remove: the floor under any operation, measured the same way on
 * the same processor. Under QEMU's instruction counting (-icount shift=0)
 * the counter advances by one per executed instruction, so there the
 * figures are instructions, the same on a loaded host as on an idle one.
 *
 * The line `make bench` reads:
 *   # <tag>: <what> <median> cycles, empty loop <median> cycles per
 *   iteration x1000, rounds <n> spread <lowest> <highest> floor <lowest> <highest>
 */
#ifndef _VATOK_KTEST_BENCH_H
#define _VATOK_KTEST_BENCH_H

#include <asm/tsc.h>
#include <vatok/printk.h>
#include <vatok/types.h>

#define KTEST_BENCH_ROUNDS 5
#define KTEST_BENCH_ROUND_MS 10

/* Counter ticks of n empty iterations; the asm keeps every one. */
static inline u64 ktest_bench_empty_loop(unsigned long n)
{
	u64 t0 = rdtsc();

	for (unsigned long i = 0; i < n; i++)
		asm volatile("" : "+r"(i) : : "memory");
	return rdtsc() - t0;
}

static inline void ktest_bench_sort(u64 *v, int n)
{
	for (int i = 1; i < n; i++)
		for (int j = i; j > 0 && v[j - 1] > v[j]; j--) {
			u64 t = v[j - 1];

			v[j - 1] = v[j];
			v[j] = t;
		}
}

/*
 * Measures and prints one figure. body(n) does n operations and returns
 * the counter ticks they took, or 0 when an operation failed (then nothing
 * is printed and false returned). n starts at `ops`; each operation is set
 * beside `floor_iterations` empty iterations (a bulk request of 1,024
 * pages beside 1,024 iterations).
 */
template <class Body>
static bool ktest_bench_figure(const char *tag, const char *what, unsigned long ops, unsigned long floor_iterations,
			       Body &&body)
{
	u64 round_ticks = (u64)(tsc_khz ? tsc_khz : 1000000) * KTEST_BENCH_ROUND_MS;
	u64 per_op[KTEST_BENCH_ROUNDS], floor[KTEST_BENCH_ROUNDS];
	unsigned long n = ops ? ops : 1;

	for (;;) {
		u64 ticks = body(n);

		if (!ticks)
			return false;
		if (ticks >= round_ticks)
			break;
		/* Aim a quarter above the round length, at most 64 times the count at once. */
		u64 want = round_ticks + round_ticks / 4;
		n = ticks * 64 <= want ? n * 64 : (unsigned long)(want * n / ticks) + 1;
	}
	for (int r = 0; r < KTEST_BENCH_ROUNDS; r++) {
		u64 ticks = body(n);

		if (!ticks)
			return false;
		per_op[r] = ticks * 1000 / n;
		floor[r] = ktest_bench_empty_loop(n * floor_iterations) * 1000 / n;
	}
	ktest_bench_sort(per_op, KTEST_BENCH_ROUNDS);
	ktest_bench_sort(floor, KTEST_BENCH_ROUNDS);
	printk("# %s: %s %llu cycles, empty loop %llu cycles per iteration x1000, rounds %d spread %llu %llu floor %llu %llu\n",
	       tag, what, per_op[KTEST_BENCH_ROUNDS / 2], floor[KTEST_BENCH_ROUNDS / 2], KTEST_BENCH_ROUNDS, per_op[0],
	       per_op[KTEST_BENCH_ROUNDS - 1], floor[0], floor[KTEST_BENCH_ROUNDS - 1]);
	return true;
}

#endif /* _VATOK_KTEST_BENCH_H */
