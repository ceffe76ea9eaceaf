/*
 * Loads and stores of multi-byte values at any alignment, in a given byte
 * order (file formats, wire formats).
 */
#ifndef _VATOK_UNALIGNED_H
#define _VATOK_UNALIGNED_H

#include <vatok/compiler.h>
#include <vatok/types.h>

static __always_inline u16 get_unaligned_be16(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return (u16)((b[0] << 8) | b[1]);
}

static __always_inline u32 get_unaligned_be32(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return ((u32)b[0] << 24) | ((u32)b[1] << 16) | ((u32)b[2] << 8) | b[3];
}

static __always_inline u64 get_unaligned_be64(const void *p)
{
	return ((u64)get_unaligned_be32(p) << 32) | get_unaligned_be32(static_cast<const u8 *>(p) + 4);
}

static __always_inline u16 get_unaligned_le16(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return (u16)(b[0] | (b[1] << 8));
}

static __always_inline u32 get_unaligned_le32(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);
	return b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16) | ((u32)b[3] << 24);
}

static __always_inline u64 get_unaligned_le64(const void *p)
{
	return get_unaligned_le32(p) | ((u64)get_unaligned_le32(static_cast<const u8 *>(p) + 4) << 32);
}

static __always_inline void put_unaligned_be32(u32 v, void *p)
{
	u8 *b = static_cast<u8 *>(p);
	b[0] = v >> 24;
	b[1] = v >> 16;
	b[2] = v >> 8;
	b[3] = v;
}

static __always_inline void put_unaligned_le32(u32 v, void *p)
{
	u8 *b = static_cast<u8 *>(p);
	b[0] = v;
	b[1] = v >> 8;
	b[2] = v >> 16;
	b[3] = v >> 24;
}

static __always_inline void put_unaligned_be16(u16 v, void *p)
{
	u8 *b = static_cast<u8 *>(p);
	b[0] = v >> 8;
	b[1] = v;
}

static __always_inline void put_unaligned_le16(u16 v, void *p)
{
	u8 *b = static_cast<u8 *>(p);
	b[0] = v;
	b[1] = v >> 8;
}

static __always_inline void put_unaligned_be64(u64 v, void *p)
{
	put_unaligned_be32((u32)(v >> 32), p);
	put_unaligned_be32((u32)v, static_cast<u8 *>(p) + 4);
}

static __always_inline void put_unaligned_le64(u64 v, void *p)
{
	put_unaligned_le32((u32)v, p);
	put_unaligned_le32((u32)(v >> 32), static_cast<u8 *>(p) + 4);
}

#endif
