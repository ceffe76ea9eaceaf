/*
 * Hex conversions and dumps of binary data as lines of offset or address,
 * hex bytes and an ASCII column.
 */
#ifndef _VATOK_HEXDUMP_H
#define _VATOK_HEXDUMP_H

#include <vatok/compiler.h>
#include <vatok/types.h>

enum {
	DUMP_PREFIX_NONE,
	DUMP_PREFIX_ADDRESS,
	DUMP_PREFIX_OFFSET,
};

int hex_to_bin(unsigned char ch);
__must_check int hex2bin(u8 *dst, const char *src, size_t count);
char *bin2hex(char *dst, const void *src, size_t count);
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize, int groupsize,
		    const void *buf, size_t len, bool ascii);

#endif /* _VATOK_HEXDUMP_H */
