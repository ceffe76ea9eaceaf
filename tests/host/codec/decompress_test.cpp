/*
 * The boot-time decompressors against data made by the real command-line
 * tools: whole buffers, streamed input and output, truncated and garbage
 * input (a clear error, never a crash or a write past the output buffer).
 */
#include <vatok/decompress/generic.h>

#include "tool.h"

using namespace codec_test;

namespace {

std::string g_error;
int g_errors;

void on_error(const char *msg)
{
	g_error = msg;
	g_errors++;
}

const bytes *g_src;
size_t g_src_pos;

long fill_from_src(void *buf, unsigned long size)
{
	size_t n = std::min<size_t>(size, g_src->size() - g_src_pos);
	std::copy_n(g_src->begin() + g_src_pos, n, static_cast<unsigned char *>(buf));
	g_src_pos += n;
	return (long)n;
}

bytes g_out;

long flush_to_out(void *buf, unsigned long size)
{
	const unsigned char *p = static_cast<const unsigned char *>(buf);
	g_out.insert(g_out.end(), p, p + size);
	return (long)size;
}

long short_flush(void *buf, unsigned long size)
{
	return size ? (long)size - 1 : 0;
}

void reset()
{
	g_error.clear();
	g_errors = 0;
	g_out.clear();
	g_src = nullptr;
	g_src_pos = 0;
}

struct format {
	const char *label;
	const char *tool;	/* the program to look for */
	const char *cmd;	/* command line, the input file name appended */
	decompress_fn fn;
	decompress_bounded_fn bounded;
	const char *name;	/* what decompress_method calls it */
	bool checked;		/* the format carries a checksum of the data */
};

const format formats[] = {
	{ "gzip", "gzip", "gzip -9 -n -c", gunzip, __gunzip, "gzip", true },
	{ "gzip_named", "gzip", "gzip -c", gunzip, __gunzip, "gzip", true },
	{ "bzip2", "bzip2", "bzip2 -c", bunzip2, __bunzip2, "bzip2", true },
	{ "lzma", "xz", "xz --format=lzma -c", unlzma, __unlzma, "lzma", false },
	{ "xz_crc32", "xz", "xz --check=crc32 -c", unxz, __unxz, "xz", true },
	{ "xz_crc64", "xz", "xz -c", unxz, __unxz, "xz", true },
	{ "lzo", "lzop", "lzop -c", unlzo, __unlzo, "lzo", true },
	{ "lzo_crc32", "lzop", "lzop --crc32 -c", unlzo, __unlzo, "lzo", true },
	{ "lz4", "lz4", "lz4 -l -q -c", unlz4, __unlz4, "lz4", false },
	{ "zstd", "zstd", "zstd -q -c", unzstd, __unzstd, "zstd", true },
	{ "zstd_unsized", "zstd", "zstd -q --no-content-size -c", unzstd, __unzstd, "zstd", true },
};

class decompress : public ::testing::TestWithParam<format> {
protected:
	void SetUp() override
	{
		if (!have_tool(GetParam().tool))
			GTEST_SKIP() << GetParam().tool << " is not installed (scripts/setup-deps installs it)";
		plain = sample(300 * 1024, 7);
		packed = tool_output(GetParam().cmd, plain, std::string("sample-") + GetParam().label);
		ASSERT_FALSE(packed.empty()) << GetParam().cmd;
		reset();
	}

	bytes plain, packed;
};

TEST_P(decompress, whole_buffer_round_trip_and_method)
{
	const char *name = nullptr;
	EXPECT_EQ(decompress_method(packed.data(), (long)packed.size(), &name), GetParam().fn);
	EXPECT_STREQ(name, GetParam().name);

	bytes out(plain.size());
	long pos = -1;
	EXPECT_EQ(GetParam().fn(packed.data(), (long)packed.size(), nullptr, nullptr, out.data(), &pos, on_error), 0)
		<< g_error;
	EXPECT_EQ(g_errors, 0);
	EXPECT_TRUE(out == plain);
	EXPECT_EQ(pos, (long)packed.size());
}

TEST_P(decompress, streamed_with_fill_and_flush)
{
	g_src = &packed;
	long pos = -1;
	EXPECT_EQ(GetParam().fn(nullptr, 0, fill_from_src, flush_to_out, nullptr, &pos, on_error), 0) << g_error;
	EXPECT_EQ(g_errors, 0);
	EXPECT_TRUE(g_out == plain) << g_out.size() << " bytes out of " << plain.size();
	EXPECT_GT(pos, 0);
}

TEST_P(decompress, in_memory_input_flushed_output)
{
	EXPECT_EQ(GetParam().fn(packed.data(), (long)packed.size(), nullptr, flush_to_out, nullptr, nullptr, on_error),
		  0)
		<< g_error;
	EXPECT_TRUE(g_out == plain);
}

TEST_P(decompress, truncated_input_is_an_error)
{
	std::vector<size_t> cuts = { packed.size() / 2, 1 };
	/* The LZ4 legacy format ends at fewer than 4 bytes after the magic. */
	if (GetParam().fn != unlz4)
		cuts.push_back(5);
	cuts.push_back(packed.size() - 1);
	for (size_t cut : cuts) {
		SCOPED_TRACE(cut);
		reset();
		/* Exactly the input's size, on the heap: a stray byte is an ASan report. */
		bytes in(packed.begin(), packed.begin() + cut);
		bytes out(plain.size());
		EXPECT_LT(GetParam().fn(in.data(), (long)in.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0);
		EXPECT_EQ(g_errors, 1);
		EXPECT_FALSE(g_error.empty());

		reset();
		g_src = &in;
		EXPECT_LT(GetParam().fn(nullptr, 0, fill_from_src, flush_to_out, nullptr, nullptr, on_error), 0);
		EXPECT_EQ(g_errors, 1);
		EXPECT_LE(g_out.size(), plain.size());
	}
}

TEST_P(decompress, garbage_after_the_magic_is_an_error)
{
	for (unsigned seed = 1; seed <= 8; seed++) {
		SCOPED_TRACE(seed);
		reset();
		std::mt19937 rng(seed);
		bytes junk(4096 + seed * 512);
		for (auto &b : junk)
			b = (unsigned char)rng();
		/* Keep the container header, scramble what follows. */
		size_t keep = std::min<size_t>(seed <= 4 ? 2 : 16, packed.size());
		std::copy_n(packed.begin(), keep, junk.begin());
		EXPECT_LT(GetParam().fn(junk.data(), (long)junk.size(), nullptr, flush_to_out, nullptr, nullptr, on_error),
			  0);
		EXPECT_EQ(g_errors, 1);
	}
}

TEST_P(decompress, failing_flush_is_a_failure)
{
	EXPECT_LT(GetParam().fn(packed.data(), (long)packed.size(), nullptr, short_flush, nullptr, nullptr, on_error), 0);
}

/*
 * Into a heap buffer of exactly the output's size, and one byte short: no
 * front end writes past it (ASan watches), with or without a size given.
 */
TEST_P(decompress, exact_and_short_output_buffers)
{
	const char *name = nullptr;
	EXPECT_EQ(decompress_method_bounded(packed.data(), (long)packed.size(), &name), GetParam().bounded);

	/* The sample, and a short repetitive text whose last match ends near the end. */
	bytes rep;
	for (int i = 0; i < 40; i++)
		rep.insert(rep.end(), { 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h' });
	rep.insert(rep.end(), { 'x', 'y', 'z', '!', '\n' });
	const bytes *inputs[] = { &plain, &rep };
	for (const bytes *in : inputs) {
		SCOPED_TRACE(in->size());
		const bytes &want = *in;
		bytes comp = in == &plain ? packed : tool_output(GetParam().cmd, want, std::string("rep-") + GetParam().label);
		ASSERT_FALSE(comp.empty());

		reset();
		auto exact = std::make_unique<unsigned char[]>(want.size());
		EXPECT_EQ(GetParam().fn(comp.data(), (long)comp.size(), nullptr, nullptr, exact.get(), nullptr, on_error), 0)
			<< g_error;
		EXPECT_TRUE(std::equal(want.begin(), want.end(), exact.get()));

		reset();
		std::fill_n(exact.get(), want.size(), 0);
		EXPECT_EQ(GetParam().bounded(comp.data(), (long)comp.size(), nullptr, nullptr, exact.get(),
					     (long)want.size(), nullptr, on_error),
			  0)
			<< g_error;
		EXPECT_TRUE(std::equal(want.begin(), want.end(), exact.get()));

		reset();
		auto shorter = std::make_unique<unsigned char[]>(want.size() - 1);
		EXPECT_LT(GetParam().bounded(comp.data(), (long)comp.size(), nullptr, nullptr, shorter.get(),
					     (long)want.size() - 1, nullptr, on_error),
			  0);
		EXPECT_EQ(g_errors, 1);

		/* Input through fill, output into the sized buffer. */
		reset();
		g_src = &comp;
		EXPECT_EQ(GetParam().bounded(nullptr, 0, fill_from_src, nullptr, exact.get(), (long)want.size(), nullptr,
					     on_error),
			  0)
			<< g_error;
		EXPECT_TRUE(std::equal(want.begin(), want.end(), exact.get()));
	}
}

/*
 * Single flipped bits anywhere in the input, decoded into a buffer of the
 * output's size: never a write past it, and for formats that carry a
 * checksum, never success with wrong data.
 */
TEST_P(decompress, flipped_bits_are_caught)
{
	std::mt19937 rng(99);
	auto out = std::make_unique<unsigned char[]>(plain.size());
	for (int i = 0; i < 24; i++) {
		size_t at = i < 8 ? packed.size() - 1 - i : rng() % packed.size();
		unsigned bit = rng() % 8;
		SCOPED_TRACE(testing::Message() << "byte " << at << " bit " << bit);
		bytes bad = packed;
		bad[at] ^= (unsigned char)(1u << bit);
		reset();
		int rc = GetParam().bounded(bad.data(), (long)bad.size(), nullptr, nullptr, out.get(), (long)plain.size(),
					    nullptr, on_error);
		if (rc == 0 && GetParam().checked)
			EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.get())) << "corrupt input decoded as success";
		EXPECT_EQ(g_errors, rc == 0 ? 0 : 1);
	}
}

INSTANTIATE_TEST_SUITE_P(tools, decompress, ::testing::ValuesIn(formats),
			 [](const ::testing::TestParamInfo<format> &info) { return std::string(info.param.label); });

TEST(decompress_method, short_input_and_table)
{
	const unsigned char one[] = { 0x1f };
	const char *name = "x";
	EXPECT_EQ(decompress_method(one, 1, &name), nullptr);
	EXPECT_EQ(name, nullptr);

	const unsigned char bz[] = { 0x42, 0x5a, 0x68 };
	EXPECT_EQ(decompress_method(bz, 3, &name), bunzip2);
	EXPECT_STREQ(name, "bzip2");

	const unsigned char gz_old[] = { 0x1f, 0x9e };
	EXPECT_EQ(decompress_method(gz_old, 2, &name), gunzip);

	const unsigned char none[] = { 0x00, 0x00, 0x01 };
	EXPECT_EQ(decompress_method(none, 3, &name), nullptr);
	EXPECT_EQ(name, nullptr);
	EXPECT_EQ(decompress_method(bz, 2, nullptr), bunzip2);
}

TEST(gunzip, header_edge_cases)
{
	reset();
	/* 1F 9E is routed to gunzip and refused there. */
	unsigned char old[16] = { 0x1f, 0x9e, 0x08 };
	unsigned char out[64];
	long pos = -1;
	EXPECT_LT(gunzip(old, sizeof(old), nullptr, nullptr, out, &pos, on_error), 0);
	EXPECT_EQ(g_error, "Not a gzip file");
	EXPECT_EQ(pos, 0);

	/* A file name that runs past the buffered input. */
	reset();
	unsigned char named[14] = { 0x1f, 0x8b, 0x08, 0x08, 0, 0, 0, 0, 0, 3, 'a', 'b', 'c', 'd' };
	EXPECT_LT(gunzip(named, sizeof(named), nullptr, nullptr, out, nullptr, on_error), 0);
	EXPECT_EQ(g_error, "header error");
}

TEST(gunzip, output_length_is_respected)
{
	if (!have_tool("gzip"))
		GTEST_SKIP();
	bytes plain = sample(10000, 3);
	bytes packed = tool_output("gzip -n -c", plain, "limit");
	reset();
	bytes out(plain.size() - 100);
	EXPECT_LT(__gunzip(packed.data(), (long)packed.size(), nullptr, nullptr, out.data(), (long)out.size(), nullptr,
			   on_error),
		  0);
	EXPECT_EQ(g_error, "uncompression error");

	/* The trailer: its CRC-32, its length, or the trailer cut short. */
	packed = tool_output("gzip -n -c", plain, "trailer");
	struct {
		size_t from_end;
		unsigned char flip;
		size_t cut;
		const char *error;
	} const trailer[] = {
		{ 8, 0x01, 0, "crc error" },
		{ 5, 0x80, 0, "crc error" },
		{ 4, 0x01, 0, "length error" },
		{ 1, 0x10, 0, "length error" },
		{ 0, 0, 1, "gzip trailer is truncated" },
		{ 0, 0, 8, "gzip trailer is truncated" },
	};
	for (const auto &t : trailer) {
		SCOPED_TRACE(t.error);
		bytes bad(packed.begin(), packed.end() - t.cut);
		if (t.from_end)
			bad[bad.size() - t.from_end] ^= t.flip;
		out.assign(plain.size(), 0);
		reset();
		EXPECT_LT(__gunzip(bad.data(), (long)bad.size(), nullptr, nullptr, out.data(), (long)out.size(), nullptr,
				   on_error),
			  0);
		EXPECT_EQ(g_error, t.error);
		reset();
		g_src = &bad;
		EXPECT_LT(gunzip(nullptr, 0, fill_from_src, flush_to_out, nullptr, nullptr, on_error), 0);
		EXPECT_EQ(g_error, t.error);
	}
}

TEST(unlz4, concatenated_frames_end_mark_and_short_buffers)
{
	if (!have_tool("lz4"))
		GTEST_SKIP();
	bytes a = sample(50000, 11), b = sample(70000, 12);
	bytes pa = tool_output("lz4 -l -q -c", a, "a"), pb = tool_output("lz4 -l -q -c", b, "b");
	ASSERT_FALSE(pa.empty());
	ASSERT_FALSE(pb.empty());

	bytes both = pa;
	both.insert(both.end(), pb.begin(), pb.end());
	bytes expect = a;
	expect.insert(expect.end(), b.begin(), b.end());
	bytes out(expect.size());
	reset();
	long pos = 0;
	EXPECT_EQ(unlz4(both.data(), (long)both.size(), nullptr, nullptr, out.data(), &pos, on_error), 0) << g_error;
	EXPECT_TRUE(out == expect);
	EXPECT_EQ(pos, (long)both.size());

	/* A zero length word ends the data cleanly. */
	bytes ended = pa;
	ended.insert(ended.end(), { 0, 0, 0, 0, 0xaa, 0xbb });
	out.assign(a.size(), 0);
	reset();
	EXPECT_EQ(unlz4(ended.data(), (long)ended.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0);
	EXPECT_TRUE(out == a);

	/* One to three bytes of a length word left over: the data was cut. */
	for (size_t n : { 1, 2, 3 }) {
		bytes left = pa;
		left.insert(left.end(), n, 0);
		out.assign(a.size(), 0);
		reset();
		EXPECT_LT(unlz4(left.data(), (long)left.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0) << n;
		EXPECT_EQ(g_error, "data corrupted");
	}

	/* Two or three bytes cannot hold the magic: an error, not a read past them. */
	for (size_t n : { 1, 2, 3 }) {
		reset();
		bytes tiny(pa.begin(), pa.begin() + n);
		unsigned char o[16];
		EXPECT_LT(unlz4(tiny.data(), (long)n, nullptr, nullptr, o, nullptr, on_error), 0) << n;
		EXPECT_EQ(g_error, "data corrupted");
	}

	/* A chunk length beyond the buffer is refused before decoding. */
	bytes cut(pa.begin(), pa.begin() + 12);
	reset();
	EXPECT_LT(unlz4(cut.data(), (long)cut.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0);
	EXPECT_EQ(g_error, "data corrupted");
}

TEST(unlzo, stored_blocks_and_header_errors)
{
	if (!have_tool("lzop"))
		GTEST_SKIP();
	std::mt19937 rng(5);
	bytes noise(100000);
	for (auto &b : noise)
		b = (unsigned char)rng();
	bytes packed = tool_output("lzop -c", noise, "noise");
	ASSERT_FALSE(packed.empty());
	bytes out(noise.size());
	reset();
	EXPECT_EQ(unlzo(packed.data(), (long)packed.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0)
		<< g_error;
	EXPECT_TRUE(out == noise);

	/* Any header byte of the magic wrong. */
	packed[3] ^= 1;
	reset();
	EXPECT_LT(unlzo(packed.data(), (long)packed.size(), nullptr, nullptr, out.data(), nullptr, on_error), 0);
	EXPECT_EQ(g_error, "invalid header");

	reset();
	EXPECT_LT(unlzo(packed.data(), (long)packed.size(), fill_from_src, nullptr, out.data(), nullptr, on_error), 0);
	EXPECT_EQ(g_error, "Both input pointer and fill function provided, don't know what to do");
}

TEST(unzstd, single_call_decodes_only_the_first_frame)
{
	if (!have_tool("zstd"))
		GTEST_SKIP();
	bytes a = sample(40000, 21), b = sample(30000, 22);
	bytes pa = tool_output("zstd -q -c", a, "za"), pb = tool_output("zstd -q -c", b, "zb");
	bytes both = pa;
	both.insert(both.end(), pb.begin(), pb.end());
	bytes out(a.size() + b.size());
	long pos = 0;
	reset();
	EXPECT_EQ(unzstd(both.data(), (long)both.size(), nullptr, nullptr, out.data(), &pos, on_error), 0) << g_error;
	EXPECT_EQ(pos, (long)pa.size());
	EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
}

TEST(unzstd, input_ending_inside_a_frame_does_not_hang)
{
	if (!have_tool("zstd"))
		GTEST_SKIP();
	bytes plain = sample(400000, 9);
	bytes packed = tool_output("zstd -q -c", plain, "zcut");
	bytes cut(packed.begin(), packed.begin() + packed.size() * 3 / 4);
	reset();
	g_src = &cut;
	EXPECT_LT(unzstd(nullptr, 0, fill_from_src, flush_to_out, nullptr, nullptr, on_error), 0);
	EXPECT_EQ(g_error, "ZSTD-compressed data is truncated");
}

TEST(unzstd, a_tiny_frame_streams)
{
	if (!have_tool("zstd"))
		GTEST_SKIP();
	/* A window of the content size, below the decoder's smallest limit. */
	bytes plain = sample(300, 4);
	bytes packed = tool_output("zstd -q -19 -c", plain, "ztiny");
	reset();
	g_src = &packed;
	EXPECT_EQ(unzstd(nullptr, 0, fill_from_src, flush_to_out, nullptr, nullptr, on_error), 0) << g_error;
	EXPECT_TRUE(g_out == plain);
}

TEST(unxz, wrong_magic_and_missing_output)
{
	reset();
	unsigned char junk[32] = { 0xfd, 0x37, 0x7a, 0x58, 0x5a, 0x01 };
	unsigned char out[64];
	EXPECT_LT(unxz(junk, sizeof(junk), nullptr, nullptr, out, nullptr, on_error), 0);
	EXPECT_EQ(g_error, "Input is not in the XZ format (wrong magic bytes)");
}

} // namespace
