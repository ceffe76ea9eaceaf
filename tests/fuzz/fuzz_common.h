/*
 * Helpers shared by the fuzz targets: fuzzed text in heap buffers of exactly
 * its size (so AddressSanitizer sees a read one past the terminator), and a
 * failure that libFuzzer keeps as a crash with a message saying what broke.
 */
#ifndef VATOK_TESTS_FUZZ_COMMON_H
#define VATOK_TESTS_FUZZ_COMMON_H

/* The provider calls the C library's memcpy, which the prelude renames. */
#pragma push_macro("memcpy")
#undef memcpy
#include <fuzzer/FuzzedDataProvider.h>
#pragma pop_macro("memcpy")

#include <vatok/string.h>

namespace fuzz {

/* A NUL-terminated copy of bytes in a heap block of exactly len + 1 bytes. */
class cstring {
public:
	cstring(const void *data, size_t len) : buf_(new char[len + 1]), len_(len)
	{
		if (len)
			std::copy_n(static_cast<const char *>(data), len, buf_.get());
		buf_[len] = '\0';
	}
	explicit cstring(const std::string &s) : cstring(s.data(), s.size()) {}
	char *get() { return buf_.get(); }
	size_t size() const { return len_; }

private:
	std::unique_ptr<char[]> buf_;
	size_t len_;
};

/*
 * An index for a container: small (dense nodes), medium, anywhere, or at
 * the very top of the index space, where edges and overflow live.
 */
inline unsigned long pick_index(FuzzedDataProvider &fdp, unsigned long small, unsigned long medium)
{
	switch (fdp.ConsumeIntegralInRange(0, 3)) {
	case 0:
		return fdp.ConsumeIntegralInRange<unsigned long>(0, small);
	case 1:
		return fdp.ConsumeIntegralInRange<unsigned long>(0, medium);
	case 2:
		return fdp.ConsumeIntegral<unsigned long>();
	default:
		return ULONG_MAX - fdp.ConsumeIntegralInRange<unsigned long>(0, 255);
	}
}

[[noreturn]] inline void fail(const char *what, const char *detail = "")
{
	fprintf(stderr, "fuzz check failed: %s %s\n", what, detail);
	abort();
}

#define FUZZ_CHECK(cond, ...)                                                  \
	do {                                                                   \
		if (!(cond))                                                   \
			::fuzz::fail(#cond, "" __VA_ARGS__);                   \
	} while (0)

} // namespace fuzz

#endif
