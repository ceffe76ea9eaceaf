/*
 * LZO1X safe decoding, from the LZO library built from its own sources.
 */
#ifndef _VATOK_LZO_H
#define _VATOK_LZO_H

#include <vatok/types.h>

#define LZO_E_OK 0
#define LZO_E_ERROR (-1)
#define LZO_E_OUT_OF_MEMORY (-2)
#define LZO_E_NOT_COMPRESSIBLE (-3)
#define LZO_E_INPUT_OVERRUN (-4)
#define LZO_E_OUTPUT_OVERRUN (-5)
#define LZO_E_LOOKBEHIND_OVERRUN (-6)
#define LZO_E_EOF_NOT_FOUND (-7)
#define LZO_E_INPUT_NOT_CONSUMED (-8)

/*
 * Decodes src_len bytes into dst; *dst_len gives the room on entry and the
 * decoded length on return. Never reads or writes outside the buffers.
 */
extern "C" int lzo1x_decompress_safe(const unsigned char *src, size_t src_len, unsigned char *dst,
				     size_t *dst_len);

#endif
