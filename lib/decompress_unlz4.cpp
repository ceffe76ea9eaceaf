/*
 * LZ4 front end for the legacy frame format: a 4-byte magic, then chunks of
 * a 32-bit little-endian compressed length and that many bytes, each
 * decoding to at most 8 MiB. Frames may be concatenated.
 */
#include <vatok/decompress/generic.h>
#include <vatok/lz4.h>
#include <vatok/slab.h>
#include <vatok/unaligned.h>

#define LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE (8 << 20)
#define ARCHIVE_MAGICNUMBER 0x184C2102

/*
 * The bytes one LZ4 block decodes to, read from its sequences without
 * decoding them, or -1 when the block is malformed or decodes to more than
 * `max`. The decoder is then given exactly this much room: told of more, it
 * copies in wide strides and may write past the real end of the output.
 */
/* Adds a length's extension bytes (each 255 means another follows); false when they run out. */
static bool lz4_length(const unsigned char *src, size_t len, size_t *pos, size_t *value)
{
	unsigned char b;

	if (*value != 15)
		return true;
	do {
		if (*pos >= len)
			return false;
		b = src[(*pos)++];
		*value += b;
	} while (b == 255);
	return true;
}

static long lz4_block_size(const unsigned char *src, size_t len, size_t max)
{
	size_t pos = 0, total = 0;

	while (pos < len) {
		unsigned int token = src[pos++];
		size_t lit = token >> 4, match = token & 15;

		if (!lz4_length(src, len, &pos, &lit))
			return -1;
		if (lit > len - pos || lit > max - total)
			return -1;
		pos += lit;
		total += lit;
		/* The last sequence is literals only. */
		if (pos == len)
			return (long)total;
		if (len - pos < 2)
			return -1;
		pos += 2;
		if (!lz4_length(src, len, &pos, &match))
			return -1;
		match += 4;
		if (match > max - total)
			return -1;
		total += match;
	}
	return -1;
}

int unlz4(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	  unsigned char *output, long *posp, decompress_error_fn error)
{
	return __unlz4(input, in_len, fill, flush, output, 0, posp, error);
}

int __unlz4(unsigned char *input, long in_len, decompress_fill_fn fill, decompress_flush_fn flush,
	    unsigned char *output, long out_len, long *posp, decompress_error_fn error)
{
	int ret = -1;
	size_t chunksize = 0;
	const size_t uncomp_chunksize = LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE;
	const size_t in_bound = LZ4_COMPRESSBOUND(LZ4_DEFAULT_UNCOMPRESSED_CHUNK_SIZE);
	unsigned char *inp, *inp_start, *outp;
	long size = in_len;
	int dest_len;
	long block;
	/* Room left at output, when the caller gave its size. */
	unsigned long room = out_len > 0 ? (unsigned long)out_len : (unsigned long)-1;

	if (output) {
		outp = output;
	} else if (!flush) {
		error("NULL output pointer and no flush function provided");
		goto exit_0;
	} else {
		outp = static_cast<unsigned char *>(vmalloc(uncomp_chunksize));
		if (!outp) {
			error("Could not allocate output buffer");
			goto exit_0;
		}
	}

	if (input && fill) {
		error("Both input pointer and fill function provided,");
		goto exit_1;
	} else if (input) {
		inp = input;
	} else if (!fill) {
		error("NULL input pointer and missing fill function");
		goto exit_1;
	} else {
		inp = static_cast<unsigned char *>(vmalloc(in_bound));
		if (!inp) {
			error("Could not allocate input buffer");
			goto exit_1;
		}
	}
	inp_start = inp;

	if (posp)
		*posp = 0;

	if (fill) {
		size = fill(inp, 4);
		if (size < 4) {
			error("data corrupted");
			goto exit_2;
		}
	} else if (size < 4) {
		/* Too short to hold even the magic: never read past the buffer. */
		error("data corrupted");
		goto exit_2;
	}

	chunksize = get_unaligned_le32(inp);
	if (chunksize == ARCHIVE_MAGICNUMBER) {
		if (!fill) {
			inp += 4;
			size -= 4;
		}
	} else {
		error("invalid header");
		goto exit_2;
	}

	if (posp)
		*posp += 4;

	for (;;) {
		if (fill) {
			size = fill(inp, 4);
			if (size == 0)
				break;
			if (size < 4) {
				error("data corrupted");
				goto exit_2;
			}
		} else if (size == 0) {
			goto exit_3;
		} else if (size < 4) {
			/* A length word cut short is not the end of the data. */
			error("data corrupted");
			goto exit_2;
		}

		chunksize = get_unaligned_le32(inp);
		if (chunksize == ARCHIVE_MAGICNUMBER) {
			if (!fill) {
				inp += 4;
				size -= 4;
			}
			if (posp)
				*posp += 4;
			continue;
		}

		if (!fill && chunksize == 0) {
			/* empty or end-of-file */
			goto exit_3;
		}

		if (posp)
			*posp += 4;

		if (!fill) {
			inp += 4;
			size -= 4;
			if ((long)chunksize > size) {
				error("data corrupted");
				goto exit_2;
			}
		} else {
			if (chunksize > in_bound) {
				error("chunk length is longer than allocated");
				goto exit_2;
			}
			size = fill(inp, chunksize);
			if (size < (long)chunksize) {
				error("data corrupted");
				goto exit_2;
			}
		}
		if (chunksize > (size_t)LZ4_MAX_INPUT_SIZE) {
			error("data corrupted");
			goto exit_2;
		}

		block = lz4_block_size(inp, chunksize, uncomp_chunksize);
		if (block < 0) {
			error("data corrupted");
			goto exit_2;
		}
		if (output && (unsigned long)block > room) {
			error("output buffer is too small");
			goto exit_2;
		}
		dest_len = (int)block;
		ret = LZ4_decompress_safe(reinterpret_cast<const char *>(inp), reinterpret_cast<char *>(outp),
					  (int)chunksize, dest_len);
		if (ret < 0 || ret != dest_len) {
			error("Decoding failed");
			if (ret >= 0)
				ret = -1;
			goto exit_2;
		}

		ret = -1;
		if (flush && flush(outp, dest_len) != dest_len)
			goto exit_2;
		if (output) {
			outp += dest_len;
			room -= dest_len;
		}
		if (posp)
			*posp += chunksize;

		if (!fill) {
			size -= chunksize;
			if (size == 0)
				break;
			inp += chunksize;
		}
	}

exit_3:
	ret = 0;
exit_2:
	if (!input)
		vfree(inp_start);
exit_1:
	if (!output)
		vfree(outp);
exit_0:
	return ret;
}
