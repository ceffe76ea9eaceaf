/*
 * Forced include of the ThreadSanitizer build, after prelude.h.
 *
 * The kernel marks the accesses it means to race (READ_ONCE, WRITE_ONCE) as
 * volatile ones, which the race detector treats as plain. Here they become
 * relaxed atomic accesses, which is what the kernel means by them and what
 * the detector understands; every other access stays as the kernel wrote it.
 */
#ifndef _VATOK_HOST_TSAN_PRELUDE_H
#define _VATOK_HOST_TSAN_PRELUDE_H

#include <type_traits>

#include <vatok/compiler.h>

#undef READ_ONCE
#undef WRITE_ONCE

#define READ_ONCE(x)                                                      \
	({                                                                \
		std::remove_cv_t<std::remove_reference_t<decltype(x)>> __v; \
		__atomic_load(&(x), &__v, __ATOMIC_RELAXED);              \
		__v;                                                      \
	})

#define WRITE_ONCE(x, val)                                                          \
	do {                                                                        \
		std::remove_cv_t<std::remove_reference_t<decltype(x)>> __v = (val); \
		__atomic_store(&(x), &__v, __ATOMIC_RELAXED);                       \
	} while (0)

#endif
