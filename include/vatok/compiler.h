/*
 * Compiler attributes and the memory-access helpers that keep the compiler
 * from tearing, fusing or reordering accesses that other processors see.
 */
#ifndef _VATOK_COMPILER_H
#define _VATOK_COMPILER_H

#include <vatok/types.h>

#define likely(x) __builtin_expect(!!(x), 1)
#define unlikely(x) __builtin_expect(!!(x), 0)

#ifndef __always_inline
#define __always_inline inline __attribute__((always_inline))
#endif
#define noinline __attribute__((noinline))
#define __noreturn __attribute__((noreturn))
#define __packed __attribute__((packed))
#define __aligned(x) __attribute__((aligned(x)))
#define __section(s) __attribute__((section(s)))
#define __used __attribute__((used))
#define __maybe_unused __attribute__((unused))
#define __weak __attribute__((weak))
#define __cold __attribute__((cold))
#define __printf(a, b) __attribute__((format(printf, a, b)))
#define __scanf(a, b) __attribute__((format(scanf, a, b)))
#define __must_check __attribute__((warn_unused_result))
#define __pure __attribute__((pure))
#define __nocfi __attribute__((no_sanitize("kcfi")))
#define fallthrough [[fallthrough]]

/* Start-up code and data: freed once start-up is over. */
#define __init __section(".init.text") __cold
#define __initdata __section(".init.data")
#define __initconst __section(".init.rodata")
#define __page_aligned_data __section(".data..page_aligned") __aligned(4096)
#define __page_aligned_bss __section(".bss..page_aligned") __aligned(4096)
#define __ro_after_init __section(".data..ro_after_init")
#define __read_mostly __section(".data..read_mostly")

#define barrier() __asm__ __volatile__("" : : : "memory")

#define __stringify_1(x...) #x
#define __stringify(x...) __stringify_1(x)
#define ___PASTE(a, b) a##b
#define __PASTE(a, b) ___PASTE(a, b)
#define __UNIQUE_ID(prefix) __PASTE(__PASTE(__UNIQUE_ID_, prefix), __COUNTER__)

#define __same_type(a, b) __builtin_types_compatible_p(typeof(a), typeof(b))
#define __must_be_array(a) 0

#define READ_ONCE(x) (*(const volatile typeof(x) *)&(x))
#define WRITE_ONCE(x, val)                                   \
	do {                                                 \
		*(volatile typeof(x) *)&(x) = (val);         \
	} while (0)

#define data_race(expr) (expr)

#define __is_constexpr(x) __builtin_constant_p(x)

#define BUILD_BUG_ON(cond) static_assert(!(cond), "BUILD_BUG_ON: " #cond)
#define BUILD_BUG_ON_ZERO(e) ((int)(sizeof(struct { int : (-!!(e)); })))

#endif /* _VATOK_COMPILER_H */
