/*
 * Timing and reporting shared by the host benchmarks. Every figure of a
 * kernel container is printed beside the same operations on a C++ standard
 * library peer measured in the same run, and as the ratio of the two rates
 * (above 1: the kernel container is faster), so that figures from machines
 * of different speeds can be compared.
 */
#ifndef _VATOK_BENCH_H
#define _VATOK_BENCH_H

namespace bench {

using clock = std::chrono::steady_clock;

inline double seconds_since(clock::time_point start)
{
	return std::chrono::duration<double>(clock::now() - start).count();
}

/* Seconds that fn() takes. */
template <class Fn> double timed(Fn &&fn)
{
	auto start = clock::now();
	fn();
	return seconds_since(start);
}

/* Keeps loaded values alive without a fence or a lock per use. */
inline volatile unsigned long sink;

struct rate {
	unsigned long ops;
	double secs;
	double per_second() const { return secs > 0 ? ops / secs : 0; }
};

inline void header()
{
	printf("%-34s %14s   %-22s %14s   %s\n", "operation", "ops/s", "peer", "ops/s", "ratio");
}

inline void report(const char *what, unsigned long entries, rate mine, const char *peer, rate theirs)
{
	std::string label = std::string(what) + " (" + std::to_string(entries) + " entries)";
	double a = mine.per_second(), b = theirs.per_second();
	printf("%-34s %14.0f   %-22s %14.0f   %5.2fx\n", label.c_str(), a, peer, b, b > 0 ? a / b : 0.0);
	fflush(stdout);
}

} // namespace bench

#endif
