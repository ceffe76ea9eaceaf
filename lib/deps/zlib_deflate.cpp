/*
 * zlib's deflate behind the kernel's stream record. As with inflate, the
 * caller allocates the working space (zlib_deflate_workspacesize() for the
 * largest window and memory level it will use) and every block deflate
 * needs is carved out of it at init, so compressing never allocates.
 */
extern "C" {
#include "zutil.h"
#include "deflate.h"
}

#include "zlib_workspace.h"

namespace {

/*
 * What deflateInit2 asks for with these parameters: its state, the
 * sliding window (two window sizes), the hash chains, the hash heads and
 * the pending buffer (four bytes per literal-buffer entry). Each block is
 * rounded up to the bump allocator's alignment.
 */
size_t deflate_arena(int windowBits, int memLevel)
{
	int wbits = windowBits < 0 ? -windowBits : windowBits;

	if (wbits > 15)
		wbits -= 16;	/* a gzip wrapper asks for the same blocks */
	if (wbits < 9)
		wbits = 9;	/* zlib widens an 8-bit window */
	if (wbits > MAX_WBITS)
		wbits = MAX_WBITS;
	if (memLevel < 1)
		memLevel = 1;
	if (memLevel > MAX_MEM_LEVEL)
		memLevel = MAX_MEM_LEVEL;

	size_t w_size = (size_t)1 << wbits;
	size_t hash_size = (size_t)1 << (memLevel + 7);
	size_t lit_bufsize = (size_t)1 << (memLevel + 6);

	return ALIGN(sizeof(deflate_state), zlib_ws::align) + ALIGN(w_size * 2, zlib_ws::align) +
	       ALIGN(w_size * sizeof(Pos), zlib_ws::align) + ALIGN(hash_size * sizeof(Pos), zlib_ws::align) +
	       ALIGN(lit_bufsize * 4, zlib_ws::align);
}

} // namespace

int zlib_deflate_workspacesize(int windowBits, int memLevel)
{
	return (int)(sizeof(struct zlib_ws::workspace) + deflate_arena(windowBits, memLevel));
}

int zlib_deflateInit2(vatok_z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy)
{
	struct zlib_ws::workspace *ws = zlib_ws::of(strm);

	if (!ws)
		return Z_STREAM_ERROR;
	zlib_ws::start(ws, deflate_arena(windowBits, memLevel));
	/* The expansion of zlib's deflateInit2(), naming its own record's size. */
	return zlib_ws::run(strm, [&](zlib_own_stream *zs) {
		return deflateInit2_(zs, level, method, windowBits, memLevel, strategy, ZLIB_VERSION,
				     (int)sizeof(zlib_own_stream));
	});
}

int zlib_deflateReset(vatok_z_streamp strm)
{
	return zlib_ws::run(strm, [](zlib_own_stream *zs) { return deflateReset(zs); });
}

int zlib_deflate(vatok_z_streamp strm, int flush)
{
	return zlib_ws::run(strm, [&](zlib_own_stream *zs) { return deflate(zs, flush); });
}

int zlib_deflateEnd(vatok_z_streamp strm)
{
	return zlib_ws::run(strm, [](zlib_own_stream *zs) { return deflateEnd(zs); });
}
