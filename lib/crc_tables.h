/*
 * Build-time generation of the CRC lookup tables: entry i of a byte table is
 * the CRC of the single byte i; slice-by-8 tables add the tables for bytes
 * one to seven positions further back. Everything here is evaluated by the
 * compiler, so the tables are constant data in the image.
 */
#ifndef _VATOK_LIB_CRC_TABLES_H
#define _VATOK_LIB_CRC_TABLES_H

#include <vatok/types.h>

namespace crc_tables {

template <typename T, size_t N>
struct table {
	T v[N];
};

/* Least-significant-bit-first CRC of each byte value; poly bit-reversed. */
template <typename T>
constexpr table<T, 256> reflected(T poly)
{
	table<T, 256> t{};
	for (unsigned int i = 0; i < 256; i++) {
		T c = i;
		for (int k = 0; k < 8; k++)
			c = (c & 1) ? (T)((c >> 1) ^ poly) : (T)(c >> 1);
		t.v[i] = c;
	}
	return t;
}

/* Most-significant-bit-first CRC of each byte value, for a width of W bits. */
template <typename T, unsigned int W>
constexpr table<T, 256> normal(T poly)
{
	table<T, 256> t{};
	constexpr T top = (T)1 << (W - 1);
	constexpr T mask = W == sizeof(T) * 8 ? (T)~(T)0 : (T)(((T)1 << W) - 1);
	for (unsigned int i = 0; i < 256; i++) {
		T c = (T)((T)i << (W - 8));
		for (int k = 0; k < 8; k++)
			c = (c & top) ? (T)((c << 1) ^ poly) : (T)(c << 1);
		t.v[i] = c & mask;
	}
	return t;
}

constexpr u32 bswap32(u32 x)
{
	return (x >> 24) | ((x >> 8) & 0xff00) | ((x << 8) & 0xff0000) | (x << 24);
}

/*
 * Slice-by-8 tables for a 32-bit CRC whose byte step is
 * state = (state >> 8) ^ t[(state ^ byte) & 0xff].
 */
constexpr table<u32, 8 * 256> slice8(const table<u32, 256> &t0)
{
	table<u32, 8 * 256> t{};
	for (unsigned int i = 0; i < 256; i++)
		t.v[i] = t0.v[i];
	for (unsigned int k = 1; k < 8; k++)
		for (unsigned int i = 0; i < 256; i++) {
			u32 prev = t.v[(k - 1) * 256 + i];
			t.v[k * 256 + i] = (prev >> 8) ^ t0.v[prev & 0xff];
		}
	return t;
}

/*
 * The most-significant-bit-first CRC-32 table in byte-swapped form: with the
 * state byte-swapped, its byte step takes the same shape as the reflected
 * one, so one slice-by-8 loop serves both.
 */
constexpr table<u32, 256> swapped(const table<u32, 256> &t)
{
	table<u32, 256> s{};
	for (unsigned int i = 0; i < 256; i++)
		s.v[i] = bswap32(t.v[i]);
	return s;
}

} // namespace crc_tables

#endif
