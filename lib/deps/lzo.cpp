/*
 * LZO1X safe decoding with the kernel's calling convention, over the LZO
 * library's decoder (whose own entry point is renamed at build time so that
 * the kernel can keep the name).
 */
extern "C" {
#include "minilzo.h"
}
#undef lzo1x_decompress_safe

#include <vatok/lzo.h>

int lzo1x_decompress_safe(const unsigned char *src, size_t src_len, unsigned char *dst, size_t *dst_len)
{
	lzo_uint out_len = *dst_len;
	int ret = vatok_lzo_lib_decompress_safe(src, src_len, dst, &out_len, nullptr);

	*dst_len = out_len;
	return ret;
}
