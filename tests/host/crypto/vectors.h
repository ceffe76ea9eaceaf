/* Helpers of the algorithm tests: hex vectors and deterministic buffers. */
#ifndef _VATOK_TEST_CRYPTO_VECTORS_H
#define _VATOK_TEST_CRYPTO_VECTORS_H

#include <string>
#include <vector>

#include <vatok/types.h>

namespace cryptotest {

inline std::vector<u8> unhex(const std::string &s)
{
	std::vector<u8> out;
	for (size_t i = 0; i + 1 < s.size(); i += 2)
		out.push_back((u8)std::stoi(s.substr(i, 2), nullptr, 16));
	return out;
}

inline std::string hex(const u8 *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

inline std::string hex(const std::vector<u8> &v)
{
	return hex(v.data(), v.size());
}

inline std::vector<u8> bytes(const std::string &s)
{
	return std::vector<u8>(s.begin(), s.end());
}

/* n bytes of a fixed pseudo-random pattern. */
inline std::vector<u8> pattern(size_t n, u32 seed = 1)
{
	std::vector<u8> v(n);
	u32 x = seed * 2654435761u + 12345;
	for (auto &b : v) {
		x = x * 1103515245u + 12345;
		b = (u8)(x >> 16);
	}
	return v;
}

} // namespace cryptotest

#endif
