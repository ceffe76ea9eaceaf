/*
 * Small helpers used everywhere: container_of, array sizes, rounding,
 * typed min/max.
 */
#ifndef _VATOK_KERNEL_H
#define _VATOK_KERNEL_H

#include <vatok/compiler.h>
#include <vatok/limits.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>

#define ARRAY_SIZE(arr) (sizeof(arr) / sizeof((arr)[0]))

/*
 * Recover the enclosing object from a pointer to one of its members. The
 * template keeps constness and checks the member type; the macro form is
 * the one intrusive containers are written against.
 */
template <class Outer, class Member>
static __always_inline Outer *__container_of(Member *ptr, size_t offset)
{
	return (Outer *)((char *)ptr - offset);
}
template <class Outer, class Member>
static __always_inline const Outer *__container_of(const Member *ptr, size_t offset)
{
	return (const Outer *)((const char *)ptr - offset);
}
#define container_of(ptr, type, member) \
	(__container_of<type>((ptr), offsetof(type, member)))
#define container_of_const(ptr, type, member) container_of(ptr, type, member)

#define __ALIGN_KERNEL_MASK(x, mask) (((x) + (mask)) & ~(mask))
#define ALIGN(x, a) __ALIGN_KERNEL_MASK(x, (typeof(x))(a) - 1)
#define ALIGN_DOWN(x, a) ALIGN((x) - ((a) - 1), (a))
#define PTR_ALIGN(p, a) ((typeof(p))ALIGN((unsigned long)(p), (a)))
#define IS_ALIGNED(x, a) (((x) & ((typeof(x))(a) - 1)) == 0)
#define __round_mask(x, y) ((typeof(x))((y) - 1))
#define round_up(x, y) ((((x) - 1) | __round_mask(x, y)) + 1)
#define round_down(x, y) ((x) & ~__round_mask(x, y))
#define DIV_ROUND_UP(n, d) (((n) + (d) - 1) / (d))
#define DIV_ROUND_UP_ULL(ll, d) DIV_ROUND_UP((unsigned long long)(ll), (d))
#define roundup(x, y) ((((x) + ((y) - 1)) / (y)) * (y))
#define rounddown(x, y) ((x) - ((x) % (y)))

/*
 * Typed min/max/clamp/swap/abs as templates rather than macros, so that
 * they never rewrite the same names inside host headers in test programs.
 */
template <class T, class U>
static constexpr __always_inline auto min(T x, U y) -> decltype(true ? static_cast<T>(x) : static_cast<U>(y))
{
	return x < y ? x : y;
}
template <class T, class U>
static constexpr __always_inline auto max(T x, U y) -> decltype(true ? static_cast<T>(x) : static_cast<U>(y))
{
	return x > y ? x : y;
}
template <class T, class U, class V>
static constexpr __always_inline auto min3(T x, U y, V z)
{
	return min(min(x, y), z);
}
template <class T, class U, class V>
static constexpr __always_inline auto max3(T x, U y, V z)
{
	return max(max(x, y), z);
}
template <class T, class L, class H>
static constexpr __always_inline T clamp(T val, L lo, H hi)
{
	return val < (T)lo ? (T)lo : (val > (T)hi ? (T)hi : val);
}
template <class T> static constexpr __always_inline void swap(T &a, T &b)
{
	T tmp = a;
	a = b;
	b = tmp;
}
template <class T> static constexpr __always_inline T abs(T x)
{
	return x < 0 ? -x : x;
}
#define min_t(type, x, y) min((type)(x), (type)(y))
#define max_t(type, x, y) max((type)(x), (type)(y))
#define clamp_t(type, val, lo, hi) clamp((type)(val), (type)(lo), (type)(hi))
#define clamp_val(val, lo, hi) clamp_t(typeof(val), val, lo, hi)

#define upper_32_bits(n) ((u32)(((n) >> 16) >> 16))
#define lower_32_bits(n) ((u32)((n) & 0xffffffff))

#define _RET_IP_ (unsigned long)__builtin_return_address(0)
#define _THIS_IP_ ({ __label__ __here; __here: (unsigned long)&&__here; })

#endif /* _VATOK_KERNEL_H */
