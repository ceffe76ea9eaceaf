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

typedef z_stream zlib_own_stream;

#define VATOK_ZLIB_ADAPTER
#include <vatok/zlib.h>
#include <vatok/kernel.h>

namespace {

constexpr size_t ws_align = 16;

struct zlib_workspace {
	zlib_own_stream zs;		/* zlib's own stream record */
	size_t used;		/* bytes of arena handed out */
	alignas(ws_align) unsigned char arena[];
};

constexpr size_t arena_size = ALIGN(sizeof(struct inflate_state), ws_align) + (1u << MAX_WBITS) + ws_align;

/* zlib asks for the state once and for the window once: a bump allocator. */
voidpf ws_alloc(voidpf opaque, uInt items, uInt size)
{
	struct zlib_workspace *ws = static_cast<struct zlib_workspace *>(opaque);
	size_t bytes = ALIGN((size_t)items * size, ws_align);

	if (bytes > arena_size - ws->used)
		return Z_NULL;
	voidpf p = ws->arena + ws->used;
	ws->used += bytes;
	return p;
}

void ws_free(voidpf opaque, voidpf address)
{
	/* The caller frees the whole working space. */
}

void sync_in(struct zlib_workspace *ws, vatok_z_streamp strm)
{
	ws->zs.next_in = const_cast<Bytef *>(strm->next_in);
	ws->zs.avail_in = strm->avail_in;
	ws->zs.total_in = strm->total_in;
	ws->zs.next_out = strm->next_out;
	ws->zs.avail_out = strm->avail_out;
	ws->zs.total_out = strm->total_out;
}

void sync_out(struct zlib_workspace *ws, vatok_z_streamp strm)
{
	strm->next_in = ws->zs.next_in;
	strm->avail_in = ws->zs.avail_in;
	strm->total_in = ws->zs.total_in;
	strm->next_out = ws->zs.next_out;
	strm->avail_out = ws->zs.avail_out;
	strm->total_out = ws->zs.total_out;
	strm->msg = ws->zs.msg;
}

} // namespace

int zlib_inflate_workspacesize(void)
{
	return (int)(sizeof(struct zlib_workspace) + arena_size);
}

int zlib_inflateInit2(vatok_z_streamp strm, int windowBits)
{
	if (!strm || !strm->workspace)
		return Z_STREAM_ERROR;
	struct zlib_workspace *ws = static_cast<struct zlib_workspace *>(strm->workspace);

	ws->used = 0;
	ws->zs = {};
	ws->zs.zalloc = ws_alloc;
	ws->zs.zfree = ws_free;
	ws->zs.opaque = ws;
	sync_in(ws, strm);
	/* The expansion of zlib's inflateInit2(), naming its own record's size. */
	int ret = inflateInit2_(&ws->zs, windowBits, ZLIB_VERSION, (int)sizeof(zlib_own_stream));
	sync_out(ws, strm);
	return ret;
}

int zlib_inflate(vatok_z_streamp strm, int flush)
{
	if (!strm || !strm->workspace)
		return Z_STREAM_ERROR;
	struct zlib_workspace *ws = static_cast<struct zlib_workspace *>(strm->workspace);

	sync_in(ws, strm);
	int ret = inflate(&ws->zs, flush);
	sync_out(ws, strm);
	return ret;
}

int zlib_inflateEnd(vatok_z_streamp strm)
{
	if (!strm || !strm->workspace)
		return Z_STREAM_ERROR;
	struct zlib_workspace *ws = static_cast<struct zlib_workspace *>(strm->workspace);

	return inflateEnd(&ws->zs);
}

u32 zlib_adler32(u32 adler, const u8 *buf, unsigned int len)
{
	return (u32)adler32(adler, buf, len);
}
