/*
 * The formatted scanner with fuzzed text and formats. The format is built
 * from fuzzed pieces (literal text, suppression, widths, length modifiers,
 * conversions and scan sets), and every destination is a heap block of
 * exactly the size its conversion may store: one byte for %hhd, the width
 * for %c, the width plus the terminator for %s and %[ (the whole text plus
 * one without a width). The result never counts more conversions than were
 * asked for, and the unused tail of the argument list is never touched.
 */
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

enum class dest { none, fixed, chars, string };

struct conversion {
	const char *text;
	dest kind;
	size_t size;	/* for fixed destinations */
};

const conversion conversions[] = {
	{ "d", dest::fixed, sizeof(int) },
	{ "i", dest::fixed, sizeof(int) },
	{ "u", dest::fixed, sizeof(int) },
	{ "x", dest::fixed, sizeof(int) },
	{ "X", dest::fixed, sizeof(int) },
	{ "o", dest::fixed, sizeof(int) },
	{ "hhd", dest::fixed, 1 },
	{ "hhu", dest::fixed, 1 },
	{ "hhx", dest::fixed, 1 },
	{ "hd", dest::fixed, 2 },
	{ "hu", dest::fixed, 2 },
	{ "ld", dest::fixed, sizeof(long) },
	{ "lu", dest::fixed, sizeof(long) },
	{ "lld", dest::fixed, sizeof(long long) },
	{ "llx", dest::fixed, sizeof(long long) },
	{ "lli", dest::fixed, sizeof(long long) },
	{ "Lu", dest::fixed, sizeof(long long) },
	{ "zu", dest::fixed, sizeof(size_t) },
	{ "zx", dest::fixed, sizeof(size_t) },
	{ "n", dest::fixed, sizeof(int) },
	{ "hhn", dest::fixed, sizeof(int) },
	{ "c", dest::chars, 0 },
	{ "s", dest::string, 0 },
	{ "[a-z0-9]", dest::string, 0 },
	{ "[^ ,:]", dest::string, 0 },
	{ "[^]", dest::string, 0 },
	{ "[", dest::string, 0 },
	{ "%", dest::none, 0 },
};

constexpr int max_args = 8;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	struct piece {
		const conversion *conv;
		int width;
	};
	std::string fmt;
	std::vector<piece> pieces;
	int n = fdp.ConsumeIntegralInRange(1, max_args);
	for (int i = 0; i < n; i++) {
		std::string lit = fdp.ConsumeRandomLengthString(8);
		for (char c : lit) {
			if (c == '\0')
				break;
			fmt += c;
			if (c == '%')
				fmt += '%';
		}
		const conversion &c = conversions[fdp.ConsumeIntegralInRange<size_t>(0, std::size(conversions) - 1)];
		int width = fdp.ConsumeIntegralInRange(0, 40);
		bool suppress = fdp.ConsumeBool() && c.text[0] != '[' && c.kind != dest::none;
		fmt += '%';
		if (suppress)
			fmt += '*';
		if (width)
			fmt += std::to_string(width);
		fmt += c.text;
		if (!suppress && c.kind != dest::none)
			pieces.push_back({ &c, width });
		/* An unclosed scan set takes the rest of the format with it. */
		if (!strcmp(c.text, "["))
			break;
	}
	std::string text = fdp.ConsumeRemainingBytesAsString();
	fuzz::cstring s(text);
	size_t len = strlen(s.get());

	/* Exact-size destinations; the unused rest point at a poisoned guard. */
	std::vector<std::unique_ptr<char[]>> dests;
	void *args[max_args];
	static char guard[16];
	std::fill(std::begin(guard), std::end(guard), '\x5a');
	for (int i = 0; i < max_args; i++) {
		if (i >= (int)pieces.size()) {
			args[i] = guard;
			continue;
		}
		const piece &p = pieces[i];
		size_t bytes = p.conv->size;
		if (p.conv->kind == dest::chars)
			bytes = p.width ? p.width : 1;
		else if (p.conv->kind == dest::string)
			bytes = (p.width ? std::min<size_t>(p.width, len) : len) + 1;
		dests.emplace_back(new char[bytes]);
		args[i] = dests.back().get();
	}

	if (getenv("FUZZ_VERBOSE"))
		fprintf(stderr, "text \"%s\" format \"%s\"\n", s.get(), fmt.c_str());
	int ret = sscanf(s.get(), fmt.c_str(), args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7]);
	FUZZ_CHECK(ret >= 0 && ret <= (int)pieces.size(), "more conversions than asked for");
	for (char c : guard)
		FUZZ_CHECK(c == '\x5a', "an argument past the conversions was written");
	return 0;
}
