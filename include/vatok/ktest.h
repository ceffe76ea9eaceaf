/*
 * In-kernel test suites. A suite is a constant descriptor placed in the
 * .ktest_suites section beside the code it tests; only the test image
 * links them. Expectation checks record a failure and continue, assertion
 * checks record it and return from the case function.
 */
#ifndef _VATOK_KTEST_H
#define _VATOK_KTEST_H

#include <vatok/compiler.h>
#include <vatok/type_traits.h>
#include <vatok/types.h>

enum ktest_status {
	KTEST_SUCCESS,
	KTEST_FAILURE,
	KTEST_SKIPPED,
};

struct ktest {
	const char *suite;
	const char *name;
	enum ktest_status status;
	char skip_reason[96];
};

struct ktest_case {
	void (*run_case)(struct ktest *test);
	const char *name;
};

struct ktest_suite {
	const char *name;
	const struct ktest_case *cases;
};

#define KTEST_CASE(fn) { .run_case = fn, .name = #fn }

#define KTEST_SUITE(sname, case_array)                                                       \
	static const struct ktest_suite __ktest_suite_##sname = { #sname, case_array };      \
	static const struct ktest_suite *const __ktest_ptr_##sname __section(".ktest_suites") \
		__used = &__ktest_suite_##sname

template <class T> static inline long long __ktest_value(T v)
{
	if constexpr (kstd::is_pointer_v<T>)
		return (long long)(uintptr_t)v;
	else
		return (long long)v;
}
static inline long long __ktest_value(decltype(nullptr))
{
	return 0;
}

bool ktest_check(struct ktest *test, bool ok, const char *file, int line, const char *what);
bool ktest_check_values(struct ktest *test, bool ok, const char *file, int line, const char *what,
			long long left, long long right);
bool ktest_check_strings(struct ktest *test, const char *a, const char *b, const char *file, int line,
			 const char *what);
void ktest_fail(struct ktest *test, const char *file, int line, const char *fmt, ...) __printf(4, 5);
void ktest_skip(struct ktest *test, const char *reason);
bool ktest_crash_requested(struct ktest *test);
void ktest_run_from_cmdline(const char *cmdline);

#define __KTEST_BINARY(test, a, op, b, name)                                                         \
	({                                                                                           \
		auto __a = (a);                                                                      \
		auto __b = (b);                                                                      \
		ktest_check_values(test, __a op __b, __FILE__, __LINE__, name "(" #a ", " #b ")",   \
				   __ktest_value(__a), __ktest_value(__b));                          \
	})

#define KTEST_EXPECT_EQ(test, a, b) (void)__KTEST_BINARY(test, a, ==, b, "EXPECT_EQ")
#define KTEST_EXPECT_NE(test, a, b) (void)__KTEST_BINARY(test, a, !=, b, "EXPECT_NE")
#define KTEST_EXPECT_LT(test, a, b) (void)__KTEST_BINARY(test, a, <, b, "EXPECT_LT")
#define KTEST_EXPECT_LE(test, a, b) (void)__KTEST_BINARY(test, a, <=, b, "EXPECT_LE")
#define KTEST_EXPECT_GT(test, a, b) (void)__KTEST_BINARY(test, a, >, b, "EXPECT_GT")
#define KTEST_EXPECT_GE(test, a, b) (void)__KTEST_BINARY(test, a, >=, b, "EXPECT_GE")
#define KTEST_EXPECT_TRUE(test, c) (void)ktest_check(test, !!(c), __FILE__, __LINE__, "EXPECT_TRUE(" #c ")")
#define KTEST_EXPECT_FALSE(test, c) (void)ktest_check(test, !(c), __FILE__, __LINE__, "EXPECT_FALSE(" #c ")")
#define KTEST_EXPECT_NULL(test, p) (void)ktest_check(test, (p) == nullptr, __FILE__, __LINE__, "EXPECT_NULL(" #p ")")
#define KTEST_EXPECT_NOT_NULL(test, p) \
	(void)ktest_check(test, (p) != nullptr, __FILE__, __LINE__, "EXPECT_NOT_NULL(" #p ")")
#define KTEST_EXPECT_STREQ(test, a, b) \
	(void)ktest_check_strings(test, a, b, __FILE__, __LINE__, "EXPECT_STREQ(" #a ", " #b ")")

#define __KTEST_ASSERT(check) \
	do {                  \
		if (!(check)) \
			return; \
	} while (0)

#define KTEST_ASSERT_EQ(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, ==, b, "ASSERT_EQ"))
#define KTEST_ASSERT_NE(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, !=, b, "ASSERT_NE"))
#define KTEST_ASSERT_LT(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, <, b, "ASSERT_LT"))
#define KTEST_ASSERT_LE(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, <=, b, "ASSERT_LE"))
#define KTEST_ASSERT_GT(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, >, b, "ASSERT_GT"))
#define KTEST_ASSERT_GE(test, a, b) __KTEST_ASSERT(__KTEST_BINARY(test, a, >=, b, "ASSERT_GE"))
#define KTEST_ASSERT_TRUE(test, c) __KTEST_ASSERT(ktest_check(test, !!(c), __FILE__, __LINE__, "ASSERT_TRUE(" #c ")"))
#define KTEST_ASSERT_FALSE(test, c) __KTEST_ASSERT(ktest_check(test, !(c), __FILE__, __LINE__, "ASSERT_FALSE(" #c ")"))
#define KTEST_ASSERT_NULL(test, p) \
	__KTEST_ASSERT(ktest_check(test, (p) == nullptr, __FILE__, __LINE__, "ASSERT_NULL(" #p ")"))
#define KTEST_ASSERT_NOT_NULL(test, p) \
	__KTEST_ASSERT(ktest_check(test, (p) != nullptr, __FILE__, __LINE__, "ASSERT_NOT_NULL(" #p ")"))
#define KTEST_ASSERT_STREQ(test, a, b) \
	__KTEST_ASSERT(ktest_check_strings(test, a, b, __FILE__, __LINE__, "ASSERT_STREQ(" #a ", " #b ")"))

#define KTEST_FAIL(test, fmt, ...) ktest_fail(test, __FILE__, __LINE__, fmt, ##__VA_ARGS__)
#define KTEST_SKIP(test, reason)            \
	do {                                \
		ktest_skip(test, reason);   \
		return;                     \
	} while (0)

/* Services of the test image, for the framework's own checks. */
void ktest_services_reset(void);
const char *ktest_services_check(void);

#endif /* _VATOK_KTEST_H */
