/*
 * zlib's inflate behind the kernel's stream record. The caller hands over
 * one working space; zlib's own stream record, its state and its 32 KiB
 * window are carved out of it, so inflating never calls an allocator.
 */
extern "C" {
#include "zutil.h"
#include "inftrees.h"
#include "inflate.h"
}

#include "zlib_workspace.h"

namespace {

constexpr size_t inflate_arena = ALIGN(sizeof(struct inflate_state), zlib_ws::align) + (1u << MAX_WBITS) +
				 zlib_ws::align;

/*
 * zlib is built to refuse distances beyond the stream's window (a zlib
 * header states it), but a raw stream has no header and zlib would allow
 * the full 32 KiB: hold a raw stream to the window its caller asked for,
 * so that a 2 KiB-window format refuses what it could not have produced.
 */
int limit_raw_window(zlib_own_stream *zs, int ret)
{
	struct inflate_state *state = reinterpret_cast<struct inflate_state *>(zs->state);

	if (ret == Z_OK && state && !state->wrap)
		state->dmax = 1U << state->wbits;
	return ret;
}

} // namespace

int zlib_inflate_workspacesize(void)
{
	return (int)(sizeof(struct zlib_ws::workspace) + inflate_arena);
}

int zlib_inflateInit2(vatok_z_streamp strm, int windowBits)
{
	struct zlib_ws::workspace *ws = zlib_ws::of(strm);

	if (!ws)
		return Z_STREAM_ERROR;
	zlib_ws::start(ws, inflate_arena);
	/* The expansion of zlib's inflateInit2(), naming its own record's size. */
	return zlib_ws::run(strm, [&](zlib_own_stream *zs) {
		return limit_raw_window(zs, inflateInit2_(zs, windowBits, ZLIB_VERSION, (int)sizeof(zlib_own_stream)));
	});
}

int zlib_inflateReset(vatok_z_streamp strm)
{
	return zlib_ws::run(strm, [](zlib_own_stream *zs) { return limit_raw_window(zs, inflateReset(zs)); });
}

int zlib_inflate(vatok_z_streamp strm, int flush)
{
	return zlib_ws::run(strm, [&](zlib_own_stream *zs) { return inflate(zs, flush); });
}

int zlib_inflateEnd(vatok_z_streamp strm)
{
	return zlib_ws::run(strm, [](zlib_own_stream *zs) { return inflateEnd(zs); });
}

u32 zlib_adler32(u32 adler, const u8 *buf, unsigned int len)
{
	return (u32)adler32(adler, buf, len);
}
