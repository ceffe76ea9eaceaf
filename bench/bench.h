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

/*
 * Adds a figure to this run's part of build/bench/results.json (see
 * bench/results.py), when $VATOK_BENCH_PARTS names the directory.
 */
inline void record(const std::string &name, double value, const char *unit, const char *better)
{
	const char *dir = getenv("VATOK_BENCH_PARTS");
	if (!dir || !*dir)
		return;
	std::string quoted;
	for (char c : name) {
		if (c == '"' || c == '\\')
			quoted += '\\';
		quoted += c;
	}
	std::string path = std::string(dir) + "/host.jsonl";
	if (FILE *f = fopen(path.c_str(), "a")) {
		fprintf(f, "{\"group\": \"host\", \"name\": \"%s\", \"value\": %.6g, \"unit\": \"%s\", \"better\": \"%s\"}\n",
			quoted.c_str(), value, unit, better);
		fclose(f);
	}
}

inline void report(const char *what, unsigned long entries, rate mine, const char *peer, rate theirs)
{
	std::string label = std::string(what) + " (" + std::to_string(entries) + " entries)";
	double a = mine.per_second(), b = theirs.per_second();
	printf("%-34s %14.0f   %-22s %14.0f   %5.2fx\n", label.c_str(), a, peer, b, b > 0 ? a / b : 0.0);
	fflush(stdout);
	record(label, a, "ops/s", "higher");
	record(label + " vs " + peer, b > 0 ? a / b : 0.0, "ratio", "higher");
}

} // namespace bench

#endif
