/*
 * Forced first include of every host-built file (kernel sources and tests).
 *
 * Kernel code defines functions whose names the C library also declares
 * (memcpy, vsnprintf, bsearch ...). The host's own headers are pulled in
 * here, before anything else, and the kernel's versions are then renamed
 * with a vatok_ prefix, so both live in one test program: the kernel code
 * and the tests call the kernel's, the C and C++ libraries keep theirs.
 */
#ifndef _VATOK_HOST_PRELUDE_H
#define _VATOK_HOST_PRELUDE_H

#ifdef __cplusplus
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numeric>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>
#include <stdlib.h>
#include <strings.h>
#include <pthread.h>
#include <unistd.h>
#if defined(VATOK_HOST_TEST) && __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>
#endif
#if defined(VATOK_HOST_TEST) && __has_include(<benchmark/benchmark.h>) && defined(VATOK_HOST_BENCH)
#include <benchmark/benchmark.h>
#endif
#endif

/* Kernel types whose host namesakes differ. */
#define loff_t vatok_loff_t
#define dev_t vatok_dev_t
#define tm vatok_tm

#define memcpy vatok_memcpy
#define memmove vatok_memmove
#define memset vatok_memset
#define memcmp vatok_memcmp
#define memchr vatok_memchr
#define bcmp vatok_bcmp
#define strlen vatok_strlen
#define strnlen vatok_strnlen
#define strcpy vatok_strcpy
#define strncpy vatok_strncpy
#define strlcpy vatok_strlcpy
#define strcat vatok_strcat
#define strncat vatok_strncat
#define strlcat vatok_strlcat
#define strcmp vatok_strcmp
#define strncmp vatok_strncmp
#define strcasecmp vatok_strcasecmp
#define strncasecmp vatok_strncasecmp
#define strchr vatok_strchr
#define strchrnul vatok_strchrnul
#define strrchr vatok_strrchr
#define strstr vatok_strstr
#define strnstr vatok_strnstr
#define strpbrk vatok_strpbrk
#define strsep vatok_strsep
#define strspn vatok_strspn
#define strcspn vatok_strcspn
#define strdup vatok_strdup
#define strndup vatok_strndup
#define strtok vatok_strtok
#define sprintf vatok_sprintf
#define snprintf vatok_snprintf
#define vsprintf vatok_vsprintf
#define vsnprintf vatok_vsnprintf
#define sscanf vatok_sscanf
#define vsscanf vatok_vsscanf
#define bsearch vatok_bsearch
#define qsort vatok_qsort
#define ffs vatok_ffs
#define fls vatok_fls
#define isalnum vatok_isalnum
#define isalpha vatok_isalpha
#define iscntrl vatok_iscntrl
#define isdigit vatok_isdigit
#define isgraph vatok_isgraph
#define islower vatok_islower
#define isprint vatok_isprint
#define ispunct vatok_ispunct
#define isspace vatok_isspace
#define isupper vatok_isupper
#define isxdigit vatok_isxdigit
#define isascii vatok_isascii
#define toascii vatok_toascii
#define tolower vatok_tolower
#define toupper vatok_toupper
#define _tolower vatok__tolower
#define strtoul vatok_strtoul
#define strtol vatok_strtol
#define strtoull vatok_strtoull
#define strtoll vatok_strtoll

#endif /* _VATOK_HOST_PRELUDE_H */
