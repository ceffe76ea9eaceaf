/*
 * The decompressors inside the kernel: small images made by the real
 * tools, decoded into a buffer and through fill/flush, and a truncated one
 * refused with a message.
 */
#include <vatok/decompress/generic.h>
#include <vatok/ktest.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "decompress_ktest_data.h"

namespace {

struct image {
	const char *name;
	const unsigned char *data;
	size_t len;
};

const struct image images[] = {
	{ "gzip", packed_gzip, sizeof(packed_gzip) },	{ "xz", packed_xz, sizeof(packed_xz) },
	{ "zstd", packed_zstd, sizeof(packed_zstd) },	{ "lz4", packed_lz4, sizeof(packed_lz4) },
	{ "lzo", packed_lzo, sizeof(packed_lzo) },	{ "bzip2", packed_bzip2, sizeof(packed_bzip2) },
	{ "lzma", packed_lzma, sizeof(packed_lzma) },
};

const char *last_error;
int errors;

void on_error(const char *msg)
{
	last_error = msg;
	errors++;
}

/* Output collected by flush. */
unsigned char *sink;
size_t sink_len;

long to_sink(void *buf, unsigned long len)
{
	if (sink_len + len > sizeof(plain))
		return -1;
	memcpy(sink + sink_len, buf, len);
	sink_len += len;
	return (long)len;
}

/* Input handed out by fill, a little at a time. */
const unsigned char *source;
size_t source_len, source_pos;

long from_source(void *buf, unsigned long len)
{
	size_t n = source_len - source_pos;

	if (n > len)
		n = len;
	memcpy(buf, source + source_pos, n);
	source_pos += n;
	return (long)n;
}

void each_format_decodes_in_memory(struct ktest *test)
{
	for (const struct image &img : images) {
		const char *name = nullptr;
		decompress_fn fn = decompress_method(img.data, img.len, &name);

		KTEST_ASSERT_NOT_NULL(test, fn);
		KTEST_EXPECT_STREQ(test, name, img.name);

		/* A copy on the heap, so nothing reads the image in place. */
		unsigned char *in = static_cast<unsigned char *>(kmemdup(img.data, img.len, GFP_KERNEL));
		unsigned char *out = static_cast<unsigned char *>(kzalloc(sizeof(plain), GFP_KERNEL));
		long pos = 0;

		KTEST_ASSERT_NOT_NULL(test, in);
		KTEST_ASSERT_NOT_NULL(test, out);
		errors = 0;
		KTEST_EXPECT_EQ(test, fn(in, img.len, nullptr, nullptr, out, &pos, on_error), 0);
		KTEST_EXPECT_EQ(test, errors, 0);
		KTEST_EXPECT_EQ(test, memcmp(out, plain, sizeof(plain)), 0);
		KTEST_EXPECT_EQ(test, pos, (long)img.len);

		/* The bounded form, as buffer callers use it: the exact size decodes, one byte less is refused. */
		decompress_bounded_fn bounded = decompress_method_bounded(img.data, img.len, nullptr);
		KTEST_ASSERT_NOT_NULL(test, bounded);
		memset(out, 0, sizeof(plain));
		errors = 0;
		KTEST_EXPECT_EQ(test, bounded(in, img.len, nullptr, nullptr, out, sizeof(plain), nullptr, on_error), 0);
		KTEST_EXPECT_EQ(test, errors, 0);
		KTEST_EXPECT_EQ(test, memcmp(out, plain, sizeof(plain)), 0);
		KTEST_EXPECT_LT(test, bounded(in, img.len, nullptr, nullptr, out, sizeof(plain) - 1, nullptr, on_error),
				0);
		KTEST_EXPECT_EQ(test, errors, 1);
		kfree(out);
		kfree(in);
	}
}

void each_format_streams_through_fill_and_flush(struct ktest *test)
{
	for (const struct image &img : images) {
		sink = static_cast<unsigned char *>(kzalloc(sizeof(plain), GFP_KERNEL));
		KTEST_ASSERT_NOT_NULL(test, sink);
		sink_len = 0;
		source = img.data;
		source_len = img.len;
		source_pos = 0;
		errors = 0;

		decompress_fn fn = decompress_method(img.data, img.len, nullptr);
		/*
		 * LZ4 reads through fill into a whole-chunk buffer (8 MiB and
		 * more), beyond the test heap: it gets its input in memory.
		 */
		bool whole = fn == unlz4;
		unsigned char *in = whole ? const_cast<unsigned char *>(img.data) : nullptr;
		if (fn(in, whole ? img.len : 0, whole ? nullptr : from_source, to_sink, nullptr, nullptr, on_error) != 0)
			KTEST_FAIL(test, "%s: %s", img.name, last_error ? last_error : "(no message)");
		KTEST_EXPECT_EQ(test, sink_len, sizeof(plain));
		KTEST_EXPECT_EQ(test, memcmp(sink, plain, sizeof(plain)), 0);
		kfree(sink);
	}
}

void truncated_images_are_refused(struct ktest *test)
{
	unsigned char *out = static_cast<unsigned char *>(kzalloc(sizeof(plain), GFP_KERNEL));

	KTEST_ASSERT_NOT_NULL(test, out);
	for (const struct image &img : images) {
		unsigned char *in = static_cast<unsigned char *>(kmemdup(img.data, img.len / 2, GFP_KERNEL));

		KTEST_ASSERT_NOT_NULL(test, in);
		errors = 0;
		last_error = nullptr;
		KTEST_EXPECT_LT(test, decompress_method_bounded(img.data, img.len, nullptr)(in, img.len / 2, nullptr,
											    nullptr, out, sizeof(plain),
											    nullptr, on_error),
				0);
		KTEST_EXPECT_EQ(test, errors, 1);
		KTEST_EXPECT_NOT_NULL(test, last_error);
		kfree(in);
	}
	kfree(out);
}

const struct ktest_case decompress_cases[] = {
	KTEST_CASE(each_format_decodes_in_memory),
	KTEST_CASE(each_format_streams_through_fill_and_flush),
	KTEST_CASE(truncated_images_are_refused),
	{},
};

} // namespace

KTEST_SUITE(decompress, decompress_cases);
