/*
 * The working space behind a kernel zlib stream, shared by the inflate and
 * deflate adapters. zlib's own stream record sits at its start; the state
 * zlib asks for (inflate or deflate state, window, hash chains, pending
 * buffer) is carved out of the arena behind it by a bump allocator, so the
 * library never reaches a real allocator. Include after zlib's zutil.h.
 */
#ifndef _VATOK_DEPS_ZLIB_WORKSPACE_H
#define _VATOK_DEPS_ZLIB_WORKSPACE_H

typedef z_stream zlib_own_stream;

#define VATOK_ZLIB_ADAPTER
#include <vatok/zlib.h>
#include <vatok/kernel.h>

namespace zlib_ws {

constexpr size_t align = 16;

struct workspace {
	zlib_own_stream zs;	/* zlib's own stream record */
	size_t used;		/* bytes of arena handed out */
	size_t size;		/* bytes of arena the caller provided */
	alignas(align) unsigned char arena[];
};

/* zlib asks for each of its blocks once per init: hand them out in order. */
inline voidpf alloc(voidpf opaque, uInt items, uInt size)
{
	struct workspace *ws = static_cast<struct workspace *>(opaque);
	size_t bytes = ALIGN((size_t)items * size, align);

	if (bytes > ws->size - ws->used)
		return Z_NULL;
	voidpf p = ws->arena + ws->used;
	ws->used += bytes;
	return p;
}

inline void release(voidpf opaque, voidpf address)
{
	/* The caller frees the whole working space. */
}

inline struct workspace *of(vatok_z_streamp strm)
{
	return strm ? static_cast<struct workspace *>(strm->workspace) : nullptr;
}

/* Starts a fresh stream record over an arena of arena_size bytes. */
inline void start(struct workspace *ws, size_t arena_size)
{
	ws->used = 0;
	ws->size = arena_size;
	ws->zs = {};
	ws->zs.zalloc = alloc;
	ws->zs.zfree = release;
	ws->zs.opaque = ws;
}

inline void sync_in(struct workspace *ws, vatok_z_streamp strm)
{
	ws->zs.next_in = const_cast<Bytef *>(strm->next_in);
	ws->zs.avail_in = strm->avail_in;
	ws->zs.total_in = strm->total_in;
	ws->zs.next_out = strm->next_out;
	ws->zs.avail_out = strm->avail_out;
	ws->zs.total_out = strm->total_out;
}

inline void sync_out(struct workspace *ws, vatok_z_streamp strm)
{
	strm->next_in = ws->zs.next_in;
	strm->avail_in = ws->zs.avail_in;
	strm->total_in = ws->zs.total_in;
	strm->next_out = ws->zs.next_out;
	strm->avail_out = ws->zs.avail_out;
	strm->total_out = ws->zs.total_out;
	strm->msg = ws->zs.msg;
}

/* Runs one zlib call on the stream with the kernel record's fields copied in and back. */
template <typename Call>
inline int run(vatok_z_streamp strm, Call call)
{
	struct workspace *ws = of(strm);

	if (!ws)
		return Z_STREAM_ERROR;
	sync_in(ws, strm);
	int ret = call(&ws->zs);
	sync_out(ws, strm);
	return ret;
}

} // namespace zlib_ws

#endif
