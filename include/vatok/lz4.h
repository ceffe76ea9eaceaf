/*
 * LZ4 block decoding, from the LZ4 library built from its own sources.
 */
#ifndef _VATOK_LZ4_H
#define _VATOK_LZ4_H

#define LZ4_MAX_INPUT_SIZE 0x7E000000
#define LZ4_COMPRESSBOUND(isize) \
	((unsigned)(isize) > (unsigned)LZ4_MAX_INPUT_SIZE ? 0 : (isize) + ((isize) / 255) + 16)

extern "C" {
/*
 * Decodes one block of compressedSize bytes into at most maxDecompressedSize
 * bytes; returns the decoded size, or a negative number for malformed input.
 * Never reads or writes outside the two buffers.
 */
int LZ4_decompress_safe(const char *source, char *dest, int compressedSize, int maxDecompressedSize);
}

#endif
