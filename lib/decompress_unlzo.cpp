/*
 * lzop front end: parses the lzop file header and decodes its blocks (each
 * at most 256 KiB of output) with the LZO1X safe decoder. The checksums a
 * block carries (Adler-32 or CRC-32 of its decoded and of its compressed
 * bytes, as the header's flags say) are verified; the header's own
 * checksum is skipped.
 */
#include <vatok/crc32.h>
#include <vatok/decompress/generic.h>
#include <vatok/lzo.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>
#include <vatok/zlib.h>

static const unsigned char lzop_magic[] = { 0x89, 0x4c, 0x5a, 0x4f, 0x00, 0x0d, 0x0a, 0x1a, 0x0a };

#define LZO_BLOCK_SIZE (256 * 1024l)
#define HEADER_HAS_FILTER 0x00000800L
/* Header flags: which checksums each block carries. */
#define F_ADLER32_D 0x00000001u
#define F_ADLER32_C 0x00000002u
#define F_CRC32_D 0x00000100u
#define F_CRC32_C 0x00000200u
#define HEADER_SIZE_MIN (9 + 7 + 4 + 8 + 1 + 4)
#define HEADER_SIZE_MAX (9 + 7 + 1 + 8 + 8 + 4 + 1 + 255 + 4)
/* The LZO worst case for one block: input may grow by 1/16 plus a little. */
#define LZO_IN_BUF_SIZE (LZO_BLOCK_SIZE + LZO_BLOCK_SIZE / 16 + 64 + 3 + 2)

static bool parse_header(unsigned char *input, long *skip, long in_len, u32 *flags)
{
	int l;
	unsigned char *parse = input;
	unsigned char *end = input + in_len;
	u16 version;

	/* Enough for the smallest header; every later step checks what it reads. */
	if (in_len < HEADER_SIZE_MIN)
		return false;

	for (l = 0; l < 9; l++) {
		if (*parse++ != lzop_magic[l])
			return false;
	}
	/* version, library version, version needed to extract, method */
	version = get_unaligned_be16(parse);
	parse += 7;
	if (version >= 0x0940)
		parse++;	/* level */
	*flags = get_unaligned_be32(parse);
	if (*flags & HEADER_HAS_FILTER)
		parse += 8;	/* flags + filter info */
	else
		parse += 4;	/* flags */

	/* mode and mtime low, file-name length, header checksum */
	if (end - parse < 8 + 1 + 4)
		return false;
	parse += 8;
	if (version >= 0x0940)
		parse += 4;	/* mtime high */

	l = *parse++;
	/* the name and the header checksum */
	if (end - parse < l + 4)
		return false;
	parse += l + 4;

	*skip = parse - input;
	return true;
}

/*
 * Compares the checksums stored at `sums` (Adler-32 first, then CRC-32, each
 * present when its flag is set) with those of len bytes at data.
 */
static bool lzop_sums_match(const unsigned char *sums, u32 flags, u32 adler_flag, u32 crc_flag,
			    const unsigned char *data, u32 len)
{
	if (flags & adler_flag) {
		if (get_unaligned_be32(sums) != zlib_adler32(1, data, len))
			return false;
		sums += 4;
	}
	if ((flags & crc_flag) && get_unaligned_be32(sums) != ~crc32_le(~0u, data, len))
		return false;
	return true;
}

static unsigned int lzop_sums_size(u32 flags, u32 adler_flag, u32 crc_flag)
{
	return (flags & adler_flag ? 4 : 0) + (flags & crc_flag ? 4 : 0);
}

/*
 * With fill, reads what is missing of the next `need` bytes after the
 * buffered ones; true when they are all there.
 */
static bool lzo_have(unsigned char *in_buf, long *in_len, long need, decompress_fill_fn fill)
{
	if (fill && *in_len < need) {
		long got = fill(in_buf + *in_len, need - *in_len);

		if (got > 0)
			*in_len += got;
	}
	return *in_len >= need;
}

int unlzo(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *output, long *posp, decompress_error_fn error)
{
	return __unlzo(input, in_len, fill, flush, output, 0, posp, error);
}

int __unlzo(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *output, long out_len, long *posp, decompress_error_fn error)
{
	int r = 0;
	u32 flags = 0;
	unsigned int d_sums, c_sums;
	unsigned char sums[16];
	/* Room left at output, when the caller gave its size. */
	unsigned long room = out_len > 0 ? (unsigned long)out_len : (unsigned long)-1;
	long skip = 0;
	u32 src_len, dst_len;
	size_t tmp;
	unsigned char *in_buf, *in_buf_save, *out_buf;
	int ret = -1;

	if (output) {
		out_buf = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit;
	} else {
		out_buf = static_cast<unsigned char *>(kmalloc(LZO_BLOCK_SIZE, GFP_KERNEL));
		if (!out_buf) {
			error("Could not allocate output buffer");
			goto exit;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided, don't know what to do");
		goto exit_1;
	} else if (input) {
		in_buf = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		in_buf = static_cast<unsigned char *>(kmalloc(LZO_IN_BUF_SIZE, GFP_KERNEL));
		if (!in_buf) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	in_buf_save = in_buf;

	if (posp)
		*posp = 0;

	if (fill) {
		/*
		 * Read the largest possible header past its own size, so that
		 * what follows the header can be moved to the start with a
		 * forward copy.
		 */
		in_buf += HEADER_SIZE_MAX;
		in_len = fill(in_buf, HEADER_SIZE_MAX);
	}

	if (!parse_header(in_buf, &skip, in_len, &flags)) {
		error("invalid header");
		goto exit_2;
	}
	d_sums = lzop_sums_size(flags, F_ADLER32_D, F_CRC32_D);
	c_sums = lzop_sums_size(flags, F_ADLER32_C, F_CRC32_C);
	in_buf += skip;
	in_len -= skip;

	if (fill) {
		memcpy(in_buf_save, in_buf, in_len);
		in_buf = in_buf_save;
	}

	if (posp)
		*posp = skip;

	for (;;) {
		/* uncompressed block length */
		if (!lzo_have(in_buf, &in_len, 4, fill)) {
			error("file corrupted");
			goto exit_2;
		}
		dst_len = get_unaligned_be32(in_buf);
		in_buf += 4;
		in_len -= 4;

		/* a zero length ends the stream */
		if (dst_len == 0) {
			if (posp)
				*posp += 4;
			break;
		}

		if (dst_len > LZO_BLOCK_SIZE) {
			error("dest len longer than block size");
			goto exit_2;
		}

		/* compressed length and the checksums of the decoded block */
		if (!lzo_have(in_buf, &in_len, (long)(4 + d_sums), fill)) {
			error("file corrupted");
			goto exit_2;
		}
		src_len = get_unaligned_be32(in_buf);
		memcpy(sums, in_buf + 4, d_sums);
		in_buf += 4 + d_sums;
		in_len -= 4 + d_sums;

		if (src_len <= 0 || src_len > dst_len) {
			error("file corrupted");
			goto exit_2;
		}

		/* a compressed block also carries checksums of its compressed bytes */
		if (src_len < dst_len && c_sums) {
			if (!lzo_have(in_buf, &in_len, c_sums, fill)) {
				error("file corrupted");
				goto exit_2;
			}
			memcpy(sums + 8, in_buf, c_sums);
			in_buf += c_sums;
			in_len -= c_sums;
		}

		if (!lzo_have(in_buf, &in_len, src_len, fill)) {
			error("file corrupted");
			goto exit_2;
		}
		if (output && dst_len > room) {
			error("output buffer is too small");
			goto exit_2;
		}
		if (src_len < dst_len && !lzop_sums_match(sums + 8, flags, F_ADLER32_C, F_CRC32_C, in_buf, src_len)) {
			error("Compressed data violation");
			goto exit_2;
		}
		tmp = dst_len;

		/* equal lengths: the block was stored as it is */
		if (unlikely(dst_len == src_len)) {
			memcpy(out_buf, in_buf, src_len);
		} else {
			r = lzo1x_decompress_safe(in_buf, src_len, out_buf, &tmp);
			if (r != LZO_E_OK || dst_len != tmp) {
				error("Compressed data violation");
				goto exit_2;
			}
		}
		if (!lzop_sums_match(sums, flags, F_ADLER32_D, F_CRC32_D, out_buf, dst_len)) {
			error("Compressed data violation");
			goto exit_2;
		}

		if (flush && flush(out_buf, dst_len) != dst_len)
			goto exit_2;
		if (output) {
			out_buf += dst_len;
			room -= dst_len;
		}
		if (posp)
			*posp += 8 + d_sums + (src_len < dst_len ? c_sums : 0) + src_len;

		in_buf += src_len;
		in_len -= src_len;
		if (fill) {
			/* move what is left of this buffer to its start */
			for (long i = 0; i < in_len; i++)
				in_buf_save[i] = in_buf[i];
			in_buf = in_buf_save;
		}
	}

	ret = 0;
exit_2:
	if (!input)
		kfree(in_buf_save);
exit_1:
	if (!output)
		kfree(out_buf);
exit:
	return ret;
}
