/*
 * The kernel's own small template library: the type traits that kernel
 * templates need, built on compiler builtins. Lives in namespace kstd so it
 * never meets the host's standard library inside test programs.
 */
#ifndef _VATOK_TYPE_TRAITS_H
#define _VATOK_TYPE_TRAITS_H

namespace kstd {

template <class T, T v> struct integral_constant {
	static constexpr T value = v;
	constexpr operator T() const { return v; }
};
using true_type = integral_constant<bool, true>;
using false_type = integral_constant<bool, false>;

template <class T> struct remove_reference { using type = T; };
template <class T> struct remove_reference<T &> { using type = T; };
template <class T> struct remove_reference<T &&> { using type = T; };
template <class T> using remove_reference_t = typename remove_reference<T>::type;

template <class T> struct remove_cv { using type = __remove_cv(T); };
template <class T> using remove_cv_t = typename remove_cv<T>::type;

template <class T> struct remove_pointer { using type = __remove_pointer(T); };
template <class T> using remove_pointer_t = typename remove_pointer<T>::type;

template <class T, class U> inline constexpr bool is_same_v = __is_same(T, U);
template <class T> inline constexpr bool is_integral_v = __is_integral(T);
template <class T> inline constexpr bool is_signed_v = __is_signed(T);
template <class T> inline constexpr bool is_unsigned_v = __is_unsigned(T);
template <class T> inline constexpr bool is_pointer_v = __is_pointer(T);
template <class T> inline constexpr bool is_enum_v = __is_enum(T);
template <class T> inline constexpr bool is_trivially_copyable_v = __is_trivially_copyable(T);
template <class T> inline constexpr bool is_standard_layout_v = __is_standard_layout(T);
template <class B, class D> inline constexpr bool is_base_of_v = __is_base_of(B, D);

template <bool B, class T = void> struct enable_if {};
template <class T> struct enable_if<true, T> { using type = T; };
template <bool B, class T = void> using enable_if_t = typename enable_if<B, T>::type;

template <bool B, class T, class F> struct conditional { using type = T; };
template <class T, class F> struct conditional<false, T, F> { using type = F; };
template <bool B, class T, class F> using conditional_t = typename conditional<B, T, F>::type;

template <class T> struct make_unsigned { using type = __make_unsigned(T); };
template <class T> using make_unsigned_t = typename make_unsigned<T>::type;
template <class T> struct make_signed { using type = __make_signed(T); };
template <class T> using make_signed_t = typename make_signed<T>::type;
template <class T> using underlying_type_t = __underlying_type(T);

} // namespace kstd

#endif /* _VATOK_TYPE_TRAITS_H */
