/*
 * Atomic integers and the memory barriers, on the compiler's __atomic
 * builtins (which compile to the same locked instructions on x86-64 and work
 * unchanged inside host test programs).
 */
#ifndef _VATOK_ATOMIC_H
#define _VATOK_ATOMIC_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#define smp_mb() __atomic_thread_fence(__ATOMIC_SEQ_CST)
#define smp_rmb() __atomic_thread_fence(__ATOMIC_ACQUIRE)
#define smp_wmb() __atomic_thread_fence(__ATOMIC_RELEASE)
#define mb() smp_mb()
#define rmb() smp_rmb()
#define wmb() smp_wmb()
#define smp_mb__before_atomic() barrier()
#define smp_mb__after_atomic() barrier()
#define smp_store_release(p, v) __atomic_store_n((p), (v), __ATOMIC_RELEASE)
#define smp_load_acquire(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#define smp_store_mb(var, value) do { WRITE_ONCE(var, value); smp_mb(); } while (0)

#define ATOMIC_INIT(i) { (i) }
#define ATOMIC64_INIT(i) { (i) }
#define ATOMIC_LONG_INIT(i) ATOMIC64_INIT(i)

#define __VATOK_ATOMIC_OPS(pfx, atype, vtype)                                                   \
	static __always_inline vtype pfx##_read(const atype *v) { return __atomic_load_n(&v->counter, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_read_acquire(const atype *v) { return __atomic_load_n(&v->counter, __ATOMIC_ACQUIRE); } \
	static __always_inline void pfx##_set(atype *v, vtype i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_set_release(atype *v, vtype i) { __atomic_store_n(&v->counter, i, __ATOMIC_RELEASE); } \
	static __always_inline void pfx##_add(vtype i, atype *v) { __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_sub(vtype i, atype *v) { __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_inc(atype *v) { pfx##_add(1, v); }                     \
	static __always_inline void pfx##_dec(atype *v) { pfx##_sub(1, v); }                     \
	static __always_inline void pfx##_and(vtype i, atype *v) { __atomic_fetch_and(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_or(vtype i, atype *v) { __atomic_fetch_or(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline void pfx##_andnot(vtype i, atype *v) { __atomic_fetch_and(&v->counter, ~i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_add_return(vtype i, atype *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_sub_return(vtype i, atype *v) { return __atomic_sub_fetch(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_add_return_relaxed(vtype i, atype *v) { return __atomic_add_fetch(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_inc_return(atype *v) { return pfx##_add_return(1, v); } \
	static __always_inline vtype pfx##_dec_return(atype *v) { return pfx##_sub_return(1, v); } \
	static __always_inline vtype pfx##_fetch_add(vtype i, atype *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_add_relaxed(vtype i, atype *v) { return __atomic_fetch_add(&v->counter, i, __ATOMIC_RELAXED); } \
	static __always_inline vtype pfx##_fetch_sub(vtype i, atype *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_sub_release(vtype i, atype *v) { return __atomic_fetch_sub(&v->counter, i, __ATOMIC_RELEASE); } \
	static __always_inline vtype pfx##_fetch_inc(atype *v) { return pfx##_fetch_add(1, v); } \
	static __always_inline vtype pfx##_fetch_dec(atype *v) { return pfx##_fetch_sub(1, v); } \
	static __always_inline vtype pfx##_fetch_and(vtype i, atype *v) { return __atomic_fetch_and(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_or(vtype i, atype *v) { return __atomic_fetch_or(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_fetch_andnot(vtype i, atype *v) { return __atomic_fetch_and(&v->counter, ~i, __ATOMIC_SEQ_CST); } \
	static __always_inline bool pfx##_sub_and_test(vtype i, atype *v) { return pfx##_sub_return(i, v) == 0; } \
	static __always_inline bool pfx##_dec_and_test(atype *v) { return pfx##_dec_return(v) == 0; } \
	static __always_inline bool pfx##_inc_and_test(atype *v) { return pfx##_inc_return(v) == 0; } \
	static __always_inline bool pfx##_add_negative(vtype i, atype *v) { return pfx##_add_return(i, v) < 0; } \
	static __always_inline vtype pfx##_xchg(atype *v, vtype i) { return __atomic_exchange_n(&v->counter, i, __ATOMIC_SEQ_CST); } \
	static __always_inline vtype pfx##_cmpxchg(atype *v, vtype old, vtype nv)                 \
	{                                                                                         \
		__atomic_compare_exchange_n(&v->counter, &old, nv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		return old;                                                                       \
	}                                                                                         \
	static __always_inline bool pfx##_try_cmpxchg(atype *v, vtype *old, vtype nv)             \
	{                                                                                         \
		return __atomic_compare_exchange_n(&v->counter, old, nv, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
	}                                                                                         \
	static __always_inline bool pfx##_try_cmpxchg_relaxed(atype *v, vtype *old, vtype nv)     \
	{                                                                                         \
		return __atomic_compare_exchange_n(&v->counter, old, nv, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED); \
	}                                                                                         \
	static __always_inline bool pfx##_try_cmpxchg_release(atype *v, vtype *old, vtype nv)     \
	{                                                                                         \
		return __atomic_compare_exchange_n(&v->counter, old, nv, false, __ATOMIC_RELEASE, __ATOMIC_RELAXED); \
	}                                                                                         \
	static __always_inline vtype pfx##_fetch_add_unless(atype *v, vtype a, vtype u)           \
	{                                                                                         \
		vtype c = pfx##_read(v);                                                          \
		do {                                                                              \
			if (unlikely(c == u))                                                     \
				break;                                                            \
		} while (!pfx##_try_cmpxchg(v, &c, c + a));                                       \
		return c;                                                                         \
	}                                                                                         \
	static __always_inline bool pfx##_add_unless(atype *v, vtype a, vtype u) { return pfx##_fetch_add_unless(v, a, u) != u; } \
	static __always_inline bool pfx##_inc_not_zero(atype *v) { return pfx##_add_unless(v, 1, 0); }

__VATOK_ATOMIC_OPS(atomic, atomic_t, int)
__VATOK_ATOMIC_OPS(atomic64, atomic64_t, s64)

/* atomic_long_t is atomic64_t on this 64-bit kernel. */
#define atomic_long_read atomic64_read
#define atomic_long_set atomic64_set
#define atomic_long_add atomic64_add
#define atomic_long_sub atomic64_sub
#define atomic_long_inc atomic64_inc
#define atomic_long_dec atomic64_dec
#define atomic_long_add_return atomic64_add_return
#define atomic_long_sub_return atomic64_sub_return
#define atomic_long_inc_return atomic64_inc_return
#define atomic_long_dec_return atomic64_dec_return
#define atomic_long_fetch_add atomic64_fetch_add
#define atomic_long_fetch_sub atomic64_fetch_sub
#define atomic_long_xchg atomic64_xchg
#define atomic_long_cmpxchg atomic64_cmpxchg
#define atomic_long_try_cmpxchg atomic64_try_cmpxchg
#define atomic_long_dec_and_test atomic64_dec_and_test
#define atomic_long_sub_and_test atomic64_sub_and_test
#define atomic_long_add_unless atomic64_add_unless
#define atomic_long_inc_not_zero atomic64_inc_not_zero
#define atomic_long_or atomic64_or
#define atomic_long_andnot atomic64_andnot

#define xchg(ptr, v) __atomic_exchange_n((ptr), (v), __ATOMIC_SEQ_CST)
#define cmpxchg(ptr, o, n)                                                                     \
	({                                                                                     \
		typeof(*(ptr)) __old = (o);                                                    \
		__atomic_compare_exchange_n((ptr), &__old, (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST); \
		__old;                                                                         \
	})
#define cmpxchg_relaxed cmpxchg
#define try_cmpxchg(ptr, po, n) \
	__atomic_compare_exchange_n((ptr), (po), (n), false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)

static __always_inline void cpu_relax(void)
{
	__builtin_ia32_pause();
}

#endif /* _VATOK_ATOMIC_H */
