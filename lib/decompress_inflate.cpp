/*
 * gzip front end: parses the gzip member header itself and runs zlib's raw
 * inflate over the deflate data, then checks the 8-byte trailer (CRC-32 and
 * length of the output), so corrupt or cut archives never count as decoded.
 */
#include <vatok/crc32.h>
#include <vatok/decompress/generic.h>
#include <vatok/slab.h>
#include <vatok/unaligned.h>
#include <vatok/zlib.h>

#define GZIP_IOBUF_SIZE (16 * 1024)

static long nofill(void *buffer, unsigned long len)
{
	return -1;
}

/*
 * Reads the 8-byte trailer that follows the deflate data (refilling once
 * the buffered input runs out) and compares it with the output's CRC-32
 * and length. Reports through error and returns -1 on a mismatch or a cut.
 */
static int gunzip_check_trailer(struct z_stream_s *strm, unsigned char *in, decompress_fill_fn fill, u32 crc,
				unsigned long out_total, decompress_error_fn error)
{
	unsigned char trailer[8];
	unsigned int have = 0;

	while (have < sizeof(trailer)) {
		if (strm->avail_in == 0) {
			long len = fill(in, GZIP_IOBUF_SIZE);

			if (len <= 0)
				break;
			strm->next_in = in;
			strm->avail_in = len;
		}
		trailer[have++] = *strm->next_in++;
		strm->avail_in--;
	}
	if (have < sizeof(trailer)) {
		error("gzip trailer is truncated");
		return -1;
	}
	if (get_unaligned_le32(trailer) != crc) {
		error("crc error");
		return -1;
	}
	if (get_unaligned_le32(trailer + 4) != (u32)out_total) {
		error("length error");
		return -1;
	}
	return 0;
}

int __gunzip(unsigned char *zbuf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	     unsigned char *out_buf, long out_len, long *pos, decompress_error_fn error)
{
	struct z_stream_s *strm;
	unsigned char *in = zbuf;
	int rc = -1;
	/*
	 * Output room still unused beyond what avail_out holds: zlib counts
	 * output in 32 bits, a caller's "no limit" does not fit in that.
	 */
	unsigned long room, limit;
	/* CRC-32 of the output so far, kept inverted as the gzip trailer's is not. */
	u32 crc = ~0u;

	if (flush) {
		limit = 0x8000;
		out_buf = static_cast<unsigned char *>(kmalloc(limit, GFP_KERNEL));
	} else {
		/* No length: up to the top of the address space. */
		limit = out_len ? (unsigned long)out_len : (unsigned long)-1 - (unsigned long)out_buf;
	}
	if (!out_buf) {
		error("Out of memory while allocating output buffer");
		goto gunzip_nomem1;
	}

	if (!in) {
		in = static_cast<unsigned char *>(kmalloc(GZIP_IOBUF_SIZE, GFP_KERNEL));
		len = 0;
	}
	if (!in) {
		error("Out of memory while allocating input buffer");
		goto gunzip_nomem2;
	}

	strm = static_cast<struct z_stream_s *>(kzalloc(sizeof(*strm), GFP_KERNEL));
	if (!strm) {
		error("Out of memory while allocating z_stream");
		goto gunzip_nomem3;
	}

	strm->workspace = kmalloc(zlib_inflate_workspacesize(), GFP_KERNEL);
	if (!strm->workspace) {
		error("Out of memory while allocating workspace");
		goto gunzip_nomem4;
	}

	if (!fill)
		fill = nofill;

	if (len == 0)
		len = fill(in, GZIP_IOBUF_SIZE);

	/* Magic, and deflate as the compression method. */
	if (len < 10 || in[0] != 0x1f || in[1] != 0x8b || in[2] != 0x08) {
		if (pos)
			*pos = 0;
		error("Not a gzip file");
		goto gunzip_5;
	}

	strm->next_in = in + 10;
	strm->avail_in = len - 10;

	/* A file name follows the fixed header: skip it, within what is buffered. */
	if (in[3] & 0x8) {
		do {
			if (strm->avail_in == 0) {
				error("header error");
				goto gunzip_5;
			}
			--strm->avail_in;
		} while (*strm->next_in++);
	}

	strm->next_out = out_buf;
	strm->avail_out = limit > 0xffffffffUL ? 0xffffffffu : (unsigned int)limit;
	room = limit - strm->avail_out;

	rc = zlib_inflateInit2(strm, -MAX_WBITS);

	while (rc == Z_OK) {
		if (strm->avail_in == 0) {
			len = fill(in, GZIP_IOBUF_SIZE);
			if (len < 0) {
				rc = -1;
				error("read error");
				break;
			}
			strm->next_in = in;
			strm->avail_in = len;
		}
		if (!flush && strm->avail_out == 0 && room) {
			strm->avail_out = room > 0xffffffffUL ? 0xffffffffu : (unsigned int)room;
			room -= strm->avail_out;
		}
		rc = zlib_inflate(strm, Z_NO_FLUSH);

		if (flush && strm->next_out > out_buf) {
			long l = strm->next_out - out_buf;

			crc = crc32_le(crc, out_buf, l);
			if (l != flush(out_buf, l)) {
				rc = -1;
				error("write error");
				break;
			}
			strm->next_out = out_buf;
			strm->avail_out = limit;
		}

		if (rc == Z_STREAM_END) {
			if (!flush)
				crc = crc32_le(crc, out_buf, strm->next_out - out_buf);
			rc = gunzip_check_trailer(strm, in, fill, ~crc, strm->total_out, error);
			break;
		} else if (rc != Z_OK) {
			error("uncompression error");
			rc = -1;
		}
	}

	zlib_inflateEnd(strm);
	if (pos)
		/* Past the 8-byte trailer (CRC-32 and size) that follows the deflate data. */
		*pos = strm->next_in - in + (rc == 0 ? 0 : 8);

gunzip_5:
	kfree(strm->workspace);
gunzip_nomem4:
	kfree(strm);
gunzip_nomem3:
	if (!zbuf)
		kfree(in);
gunzip_nomem2:
	if (flush)
		kfree(out_buf);
gunzip_nomem1:
	return rc;
}

int gunzip(unsigned char *buf, long len, decompress_fill_fn fill, decompress_flush_fn flush,
	   unsigned char *out_buf, long *pos, decompress_error_fn error)
{
	return __gunzip(buf, len, fill, flush, out_buf, 0, pos, error);
}
