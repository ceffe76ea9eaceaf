/*
 * Recognising a compressed boot image by its first two bytes and handing it
 * to the matching decompressor.
 */
#include <vatok/decompress/generic.h>
#include <vatok/printk.h>

static const struct compress_format compressed_formats[] = {
	{ { 0x1f, 0x8b }, "gzip", gunzip },
	{ { 0x1f, 0x9e }, "gzip", gunzip },
	{ { 0x42, 0x5a }, "bzip2", bunzip2 },
	{ { 0x5d, 0x00 }, "lzma", unlzma },
	{ { 0xfd, 0x37 }, "xz", unxz },
	{ { 0x89, 0x4c }, "lzo", unlzo },
	{ { 0x02, 0x21 }, "lz4", unlz4 },
	{ { 0x28, 0xb5 }, "zstd", unzstd },
	{ { 0, 0 }, nullptr, nullptr }
};

decompress_fn decompress_method(const unsigned char *inbuf, long len, const char **name)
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
	return cf->decompressor;
}
