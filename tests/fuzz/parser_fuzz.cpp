/*
 * Option pattern tables: fuzzed option words matched against a table of
 * every conversion the matcher knows, the matched parts read back with the
 * match_* readers (substrings stay inside the word, copies are bounded by
 * the destination), and '*'/'?' wildcard matching of fuzzed patterns.
 */
#include <vatok/errno.h>
#include <vatok/parser.h>
#include <vatok/slab.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

const struct match_token tokens[] = {
	{ 1, "uid=%u" },
	{ 2, "gid=%d" },
	{ 3, "mode=%o" },
	{ 4, "mask=%x" },
	{ 5, "name=%s" },
	{ 6, "label=%8s" },
	{ 7, "size=%u%s" },
	{ 8, "range=%d-%d:%x" },
	{ 9, "pct=%%%d" },
	{ 10, "ro" },
	{ 11, "%s=%s" },
	{ 0, nullptr },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	size_t copy_size = fdp.ConsumeIntegralInRange<size_t>(0, 24);
	std::string pattern = fdp.ConsumeRandomLengthString(32);
	std::string word = fdp.ConsumeRemainingBytesAsString();
	fuzz::cstring w(word);
	char *lo = w.get(), *hi = w.get() + strlen(w.get());

	substring_t args[MAX_OPT_ARGS];
	int token = match_token(w.get(), tokens, args);
	FUZZ_CHECK(token >= 0 && token <= 11);
	/* The conversions of the matched pattern filled args[]. */
	int nargs = 0;
	for (const auto &t : tokens) {
		if (t.token != token || !t.pattern)
			continue;
		for (const char *p = t.pattern; *p; p++) {
			if (p[0] == '%' && p[1] == '%')
				p++;
			else if (p[0] == '%')
				nargs++;
		}
	}
	for (int i = 0; i < nargs; i++) {
		substring_t *a = &args[i];
		FUZZ_CHECK(a->from >= lo && a->from <= a->to && a->to <= hi, "substring outside the word");
		int iv;
		unsigned int uv;
		u64 v64;
		(void)match_int(a, &iv);
		(void)match_uint(a, &uv);
		(void)match_u64(a, &v64);
		(void)match_octal(a, &iv);
		(void)match_hex(a, &iv);
		std::unique_ptr<char[]> dst(new char[copy_size ? copy_size : 1]);
		size_t n = match_strlcpy(copy_size ? dst.get() : nullptr, a, copy_size);
		FUZZ_CHECK(n == (size_t)(a->to - a->from));
		if (copy_size)
			FUZZ_CHECK(strlen(dst.get()) == std::min(n, copy_size - 1));
		char *dup = match_strdup(a);
		if (dup) {
			FUZZ_CHECK(strlen(dup) == n && !memcmp(dup, a->from, n));
			kfree(dup);
		}
	}

	fuzz::cstring pat(pattern);
	(void)match_wildcard(pat.get(), w.get());
	return 0;
}
