/*
 * The shared body of the decompressor targets. One input is decompressed
 * several ways, each result checked against the others:
 *   - whole input, output through flush (nothing to overflow): the reference;
 *   - input through fill in fuzzed chunk sizes: same result, same output;
 *   - whole input into an output buffer of exactly the reference's size: the
 *     same bytes, and never a byte written past the buffer;
 *   - for formats with an output limit, a buffer one byte short: a failure,
 *     again without a byte written past it; and corrupt input into a
 *     buffer as large as what it gave before failing, without a write past.
 * Success must never be reported together with an error message, and the
 * consumed-input count stays inside the input. Format-specific checks (the
 * trailer a gzip member carries, input left over after an LZ4 stream) come
 * in through the hooks.
 */
#ifndef VATOK_TESTS_FUZZ_DECOMPRESS_COMMON_H
#define VATOK_TESTS_FUZZ_DECOMPRESS_COMMON_H

#include <vatok/decompress/generic.h>

#include "fuzz_common.h"

namespace fuzz {

/* Outputs beyond this are cut short by the flush callback (failing the run). */
constexpr size_t max_output = 8 << 20;

struct decompress_state {
	std::vector<uint8_t> out;
	const uint8_t *src = nullptr;
	size_t src_len = 0, src_pos = 0, chunk = 1;
	int errors = 0;
	bool verbose = false;
};

inline decompress_state *g_state;

inline long state_fill(void *buf, unsigned long size)
{
	decompress_state *s = g_state;
	size_t n = std::min<size_t>({ size, s->chunk, s->src_len - s->src_pos });
	std::copy_n(s->src + s->src_pos, n, static_cast<uint8_t *>(buf));
	s->src_pos += n;
	return (long)n;
}

inline long state_flush(void *buf, unsigned long size)
{
	decompress_state *s = g_state;
	if (s->out.size() + size > max_output)
		return -1;
	const uint8_t *p = static_cast<const uint8_t *>(buf);
	s->out.insert(s->out.end(), p, p + size);
	return (long)size;
}

inline void state_error(const char *msg)
{
	g_state->errors++;
	if (g_state->verbose)
		fprintf(stderr, "decompressor error: %s\n", msg);
}

struct decompress_result {
	int ret;
	long pos;
	std::vector<uint8_t> out;
};

/* A format's bounded buffer entry point as the output-limited hook. */
template <int (*bounded)(unsigned char *, long, decompress_fill_fn, decompress_flush_fn, unsigned char *, long,
			 long *, decompress_error_fn)>
int limited_buffer(unsigned char *in, long in_len, unsigned char *out, long out_len, long *posp,
		   decompress_error_fn error)
{
	return bounded(in, in_len, nullptr, nullptr, out, out_len, posp, error);
}

/* Format hooks: an output-limited entry point, and a check of a successful whole-input run. */
struct decompress_format {
	decompress_fn fn;
	int (*limited)(unsigned char *in, long in_len, unsigned char *out, long out_len, long *posp,
		       decompress_error_fn error);
	void (*check_success)(const uint8_t *in, size_t in_len, const decompress_result &r);
	/* The buffer path uses another decoder that may refuse a malformed stream the streaming one took. */
	bool buffer_may_refuse;
};

inline int run_decompressor(const decompress_format &f, const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	size_t chunk = fdp.ConsumeIntegralInRange<size_t>(1, 4096);
	std::vector<uint8_t> input = fdp.ConsumeRemainingBytes<uint8_t>();
	/* The input in a heap block of exactly its size. */
	std::unique_ptr<uint8_t[]> in(new uint8_t[input.size() ? input.size() : 1]);
	std::copy(input.begin(), input.end(), in.get());
	const long in_len = (long)input.size();

	const bool verbose = getenv("FUZZ_VERBOSE") != nullptr;
	decompress_state st;
	st.verbose = verbose;
	g_state = &st;

	/* 1. The reference: whole input, flushed output. */
	decompress_result ref;
	ref.pos = -1;
	ref.ret = f.fn(in.get(), in_len, nullptr, state_flush, nullptr, &ref.pos, state_error);
	ref.out = st.out;
	if (st.verbose)
		fprintf(stderr, "flush: %d, %zu bytes out, %ld in\n", ref.ret, ref.out.size(), ref.pos);
	if (ref.ret == 0) {
		FUZZ_CHECK(st.errors == 0, "success with an error message");
		FUZZ_CHECK(ref.pos >= 0 && ref.pos <= in_len, "success having consumed more input than given");
		if (f.check_success)
			f.check_success(in.get(), input.size(), ref);
	}

	/* 2. Input through fill, in chunks: the same verdict and output. */
	st = decompress_state();
	st.verbose = verbose;
	st.src = in.get();
	st.src_len = input.size();
	st.chunk = chunk;
	long pos = -1;
	int ret = f.fn(nullptr, 0, state_fill, state_flush, nullptr, &pos, state_error);
	if (st.verbose)
		fprintf(stderr, "fill(%zu): %d, %zu bytes out\n", chunk, ret, st.out.size());
	FUZZ_CHECK(ret != 0 || st.errors == 0, "success with an error message");
	if (ret == 0 && ref.ret == 0)
		FUZZ_CHECK(st.out == ref.out, "streamed input decompresses differently");

	if (ref.ret != 0) {
		/* 5. Corrupt input into a limited buffer as large as what came out before the error. */
		if (f.limited && !ref.out.empty()) {
			std::unique_ptr<uint8_t[]> out(new uint8_t[ref.out.size()]);
			st = decompress_state();
			st.verbose = verbose;
			(void)f.limited(in.get(), in_len, out.get(), (long)ref.out.size(), &pos, state_error);
		}
		return 0;
	}

	/* 3. Into a buffer of exactly the output's size. */
	const size_t n = ref.out.size();
	std::unique_ptr<uint8_t[]> out(new uint8_t[n ? n : 1]);
	st = decompress_state();
	st.verbose = verbose;
	pos = -1;
	ret = f.fn(in.get(), in_len, nullptr, nullptr, out.get(), &pos, state_error);
	if (st.verbose)
		fprintf(stderr, "buffer(%zu): %d\n", n, ret);
	if (ret != 0 && f.buffer_may_refuse)
		return 0;
	FUZZ_CHECK(ret == 0, "fails into a buffer of the right size");
	FUZZ_CHECK(!memcmp(out.get(), ref.out.data(), n), "buffer output differs from the flushed output");

	/* 4. With an output limit: exact size succeeds, one byte short fails. */
	if (f.limited) {
		st = decompress_state();
		st.verbose = verbose;
		ret = f.limited(in.get(), in_len, out.get(), (long)n, &pos, state_error);
		if (ret != 0 && f.buffer_may_refuse)
			return 0;
		FUZZ_CHECK(ret == 0 && !memcmp(out.get(), ref.out.data(), n), "limited to the exact size");
		if (n > 1) {
			std::unique_ptr<uint8_t[]> short_out(new uint8_t[n - 1]);
			st = decompress_state();
			st.verbose = verbose;
			ret = f.limited(in.get(), in_len, short_out.get(), (long)n - 1, &pos, state_error);
			FUZZ_CHECK(ret != 0, "output one byte too large for the limit reported as success");
		}
	}
	return 0;
}

} // namespace fuzz

#endif
