/*
 * Recognising a compressed boot image by its first two bytes and handing it
 * to the matching decompressor.
 */
#include <vatok/decompress/generic.h>
#include <vatok/printk.h>

static const struct compress_format compressed_formats[] = {
	{ { 0x1f, 0x8b }, "gzip", gunzip, __gunzip },
	{ { 0x1f, 0x9e }, "gzip", gunzip, __gunzip },
	{ { 0x42, 0x5a }, "bzip2", bunzip2, __bunzip2 },
	{ { 0x5d, 0x00 }, "lzma", unlzma, __unlzma },
	{ { 0xfd, 0x37 }, "xz", unxz, __unxz },
	{ { 0x89, 0x4c }, "lzo", unlzo, __unlzo },
	{ { 0x02, 0x21 }, "lz4", unlz4, __unlz4 },
	{ { 0x28, 0xb5 }, "zstd", unzstd, __unzstd },
	{ { 0, 0 }, nullptr, nullptr, nullptr }
};

static const struct compress_format *find_format(const unsigned char *inbuf, long len, const char **name)
{
	const struct compress_format *cf;

	if (len < 2) {
		if (name)
			*name = nullptr;
		return nullptr;
	}

	pr_debug("Compressed data magic: %#.2x %#.2x\n", inbuf[0], inbuf[1]);

	for (cf = compressed_formats; cf->name; cf++) {
		if (cf->magic[0] == inbuf[0] && cf->magic[1] == inbuf[1])
			break;
	}
	if (name)
		*name = cf->name;
	return cf;
}

decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name)
{
	const struct compress_format *cf = find_format(inbuf, len, name);

	return cf ? cf->decompressor : nullptr;
}

decompress_bounded_fn decompress_method_bounded(const unsigned char *inbuf, long len, const char **name)
{
	const struct compress_format *cf = find_format(inbuf, len, name);

	return cf ? cf->bounded : nullptr;
}
