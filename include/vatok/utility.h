/*
 * move/forward/swap and the container_of template, the pieces of a
 * standard library that kernel templates use.
 */
#ifndef _VATOK_UTILITY_H
#define _VATOK_UTILITY_H

#include <vatok/type_traits.h>

namespace kstd {

template <class T> constexpr remove_reference_t<T> &&move(T &&t) noexcept
{
	return static_cast<remove_reference_t<T> &&>(t);
}

template <class T> constexpr T &&forward(remove_reference_t<T> &t) noexcept
{
	return static_cast<T &&>(t);
}

template <class T> constexpr T &&forward(remove_reference_t<T> &&t) noexcept
{
	return static_cast<T &&>(t);
}

template <class T> constexpr void swap(T &a, T &b) noexcept
{
	T tmp = move(a);
	a = move(b);
	b = move(tmp);
}

template <class T, class U = T> constexpr T exchange(T &obj, U &&v)
{
	T old = move(obj);
	obj = forward<U>(v);
	return old;
}

} // namespace kstd

#endif /* _VATOK_UTILITY_H */
