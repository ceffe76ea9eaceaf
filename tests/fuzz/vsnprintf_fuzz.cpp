/*
 * The printer with fuzzed formats and arguments into small buffers. The
 * format is built from fuzzed pieces (literal text, flags, widths and
 * precisions, fixed or '*', length modifiers, conversions and pointer
 * extensions), so every argument has the type its conversion reads and
 * every pointer extension gets a heap buffer of exactly the size it may
 * read. Checks: nothing is written outside the output buffer; the result is
 * the full length whatever the buffer size; a short buffer holds the
 * terminated prefix of the full text; scnprintf counts what it stored; and
 * for formats without pointers, bprintf + bstr_printf print the same text.
 */
#include <vatok/rtc.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

enum arg_kind { ARG_INT, ARG_STR, ARG_PTR_PLAIN, ARG_BUF };

struct ptr_ext {
	const char *ext;
	size_t size;		/* bytes it reads; 0: sized per use */
	bool star_len;		/* '*' width gives the length (hex dumps, bitmaps, escapes) */
};

const ptr_ext ptr_exts[] = {
	{ "", 0, false },	/* plain %p: hashed, never read */
	{ "x", 0, false },
	{ "e", 0, false },
	{ "S", 0, false },
	{ "K", 0, false },
	{ "h", 0, true },
	{ "hC", 0, true },
	{ "hD", 0, true },
	{ "hN", 0, true },
	{ "b", 0, true },
	{ "bl", 0, true },
	{ "M", 6, false },
	{ "MR", 6, false },
	{ "MF", 6, false },
	{ "m", 6, false },
	{ "I4", 4, false },
	{ "i4", 4, false },
	{ "I6", 16, false },
	{ "i6", 16, false },
	{ "I6c", 16, false },
	{ "IS", 0, false },
	{ "ISp", 0, false },
	{ "ISpc", 0, false },
	{ "ISpfs", 0, false },
	{ "iSpc", 0, false },
	{ "ISc", 0, false },
	{ "E", 0, true },
	{ "Ea", 0, true },
	{ "Ecs", 0, true },
	{ "Eh", 0, true },
	{ "Eo", 0, true },
	{ "Ep", 0, true },
	{ "En", 0, true },
	{ "U", 16, false },
	{ "Ub", 16, false },
	{ "UB", 16, false },
	{ "Ul", 16, false },
	{ "UL", 16, false },
	{ "4cc", 4, false },
	{ "4ch", 4, false },
	{ "a", sizeof(unsigned long long), false },
	{ "ad", sizeof(unsigned long long), false },
	{ "ap", sizeof(unsigned long long), false },
	{ "NF", sizeof(unsigned long long), false },
	{ "tR", sizeof(struct rtc_time), false },
	{ "tRd", sizeof(struct rtc_time), false },
	{ "tT", sizeof(long long), false },
	{ "tTs", sizeof(long long), false },
	{ "Gp", sizeof(unsigned long), false },
	{ "Gg", sizeof(unsigned int), false },
	{ "Gv", sizeof(unsigned long), false },
	{ "ks", 0, false },
	{ "us", 0, false },
};

const char *const int_convs[] = { "d", "i", "u", "x", "X", "o", "c" };
const char *const lengths[] = { "", "h", "hh", "l", "ll", "z", "t", "L" };

constexpr int max_args = 16;

struct built {
	std::string fmt;
	unsigned long long args[max_args] = {};
	int nargs = 0;
	bool has_pointer = false;
	std::vector<std::unique_ptr<unsigned char[]>> buffers;
	std::vector<std::unique_ptr<fuzz::cstring>> strings;

	bool add(unsigned long long v)
	{
		if (nargs == max_args)
			return false;
		args[nargs++] = v;
		return true;
	}

	/* A heap block of exactly size fuzzed bytes (size 0 still gets a distinct address). */
	void *buffer(FuzzedDataProvider &fdp, size_t size)
	{
		std::vector<uint8_t> bytes = fdp.ConsumeBytes<uint8_t>(size);
		bytes.resize(size);
		buffers.emplace_back(new unsigned char[size ? size : 1]);
		std::copy(bytes.begin(), bytes.end(), buffers.back().get());
		return buffers.back().get();
	}

	const char *string(FuzzedDataProvider &fdp)
	{
		strings.emplace_back(new fuzz::cstring(fdp.ConsumeRandomLengthString(64)));
		return strings.back()->get();
	}
};

void spec_prefix(FuzzedDataProvider &fdp, built &b, bool allow_star_width)
{
	uint8_t flags = fdp.ConsumeIntegral<uint8_t>();
	static const char flag_chars[] = "-+ 0#";
	for (int i = 0; i < 5; i++)
		if (flags & (1 << i))
			b.fmt += flag_chars[i];
	switch (fdp.ConsumeIntegralInRange(0, allow_star_width ? 3 : 2)) {
	case 1:
		b.fmt += std::to_string(fdp.ConsumeIntegralInRange(0, 80));
		break;
	case 2:
		b.fmt += std::to_string(fdp.ConsumeIntegral<uint16_t>());
		break;
	case 3:
		if (b.add((unsigned long long)(long long)fdp.ConsumeIntegral<int>()))
			b.fmt += '*';
		break;
	}
	switch (fdp.ConsumeIntegralInRange(0, 3)) {
	case 1:
		b.fmt += "." + std::to_string(fdp.ConsumeIntegralInRange(0, 80));
		break;
	case 2:
		b.fmt += "." + std::to_string(fdp.ConsumeIntegral<uint16_t>());
		break;
	case 3:
		if (b.add((unsigned long long)(long long)fdp.ConsumeIntegral<int>()))
			b.fmt += ".*";
		break;
	}
}

void add_conversion(FuzzedDataProvider &fdp, built &b)
{
	b.fmt += '%';
	switch (fdp.ConsumeIntegralInRange(0, 3)) {
	case 0: /* integer */
		spec_prefix(fdp, b, true);
		if (b.add(fdp.ConsumeIntegral<unsigned long long>())) {
			b.fmt += lengths[fdp.ConsumeIntegralInRange<size_t>(0, std::size(lengths) - 1)];
			b.fmt += int_convs[fdp.ConsumeIntegralInRange<size_t>(0, std::size(int_convs) - 1)];
		} else {
			b.fmt += '%';
		}
		break;
	case 1: /* string, sometimes NULL or a bad pointer */
		spec_prefix(fdp, b, true);
		switch (fdp.ConsumeIntegralInRange(0, 7)) {
		case 0:
			b.add(0);
			break;
		case 1:
			b.add(16);
			break;
		default:
			b.add((unsigned long long)b.string(fdp));
			break;
		}
		b.fmt += 's';
		break;
	case 2: { /* pointer extension */
		const ptr_ext &e = ptr_exts[fdp.ConsumeIntegralInRange<size_t>(0, std::size(ptr_exts) - 1)];
		b.has_pointer = true;
		size_t size = e.size;
		if (e.star_len) {
			/* The '*' width is the length: bytes for hex dumps and escapes, bits for bitmaps. */
			int len = fdp.ConsumeIntegralInRange(-2, 200);
			if (!b.add((unsigned long long)(long long)len)) {
				b.fmt += '%';
				break;
			}
			b.fmt += '*';
			/* A negative width is a '-' flag and its absolute value. */
			int n = std::abs(len);
			if (e.ext[0] == 'h')
				size = n ? std::min(n, 64) : 0;
			else if (e.ext[0] == 'E')
				size = n;
			else
				size = (size_t)(n + 63) / 64 * sizeof(unsigned long);
		} else {
			spec_prefix(fdp, b, false);
		}
		std::string ext = e.ext;
		void *ptr;
		if (ext.empty() || ext == "x" || ext == "K" || ext == "S") {
			ptr = (void *)fdp.ConsumeIntegral<unsigned long>();
		} else if (ext == "e") {
			ptr = (void *)(long)-fdp.ConsumeIntegralInRange(0, 4200);
		} else if (ext == "ks" || ext == "us") {
			ptr = (void *)b.string(fdp);
		} else if (ext[0] == 'I' || ext[0] == 'i') {
			if (ext[1] == 'S') {
				/* A socket address of the size its family has. */
				bool v4 = fdp.ConsumeBool();
				size = v4 ? 16 : 28;
				ptr = b.buffer(fdp, size);
				uint16_t family = v4 ? 2 : fdp.ConsumeBool() ? 10 : fdp.ConsumeIntegral<uint16_t>();
				if (!v4 && family == 2)
					family = 10; /* the smaller v4 layout would not fit */
				std::copy_n((unsigned char *)&family, 2, (unsigned char *)ptr);
			} else {
				ptr = b.buffer(fdp, size);
			}
		} else {
			ptr = b.buffer(fdp, size);
		}
		if (!b.add((unsigned long long)ptr)) {
			b.fmt += '%';
			break;
		}
		b.fmt += 'p';
		b.fmt += ext;
		/* The printer takes every letter after %p as an extension: keep literal text apart. */
		b.fmt += '|';
		break;
	}
	default:
		b.fmt += '%';
		break;
	}
}

int print(char *buf, size_t size, const built &b)
{
	const unsigned long long *a = b.args;
	return snprintf(buf, size, b.fmt.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
			a[10], a[11], a[12], a[13], a[14], a[15]);
}

int scprint(char *buf, size_t size, const built &b)
{
	const unsigned long long *a = b.args;
	return scnprintf(buf, size, b.fmt.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9],
			 a[10], a[11], a[12], a[13], a[14], a[15]);
}

} // namespace

#pragma clang diagnostic ignored "-Wformat-security"
#pragma clang diagnostic ignored "-Wformat-nonliteral"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	size_t out_size = fdp.ConsumeIntegralInRange<size_t>(0, 48);
	built b;
	int pieces = fdp.ConsumeIntegralInRange(1, 8);
	for (int i = 0; i < pieces && fdp.remaining_bytes(); i++) {
		std::string lit = fdp.ConsumeRandomLengthString(16);
		for (char c : lit) {
			if (c == '\0')
				break;
			b.fmt += c;
			if (c == '%')
				b.fmt += '%';
		}
		add_conversion(fdp, b);
	}

	if (getenv("FUZZ_VERBOSE")) {
		fprintf(stderr, "format \"%s\" into %zu bytes, args", b.fmt.c_str(), out_size);
		for (int i = 0; i < b.nargs; i++)
			fprintf(stderr, " %#llx", b.args[i]);
		fprintf(stderr, "\n");
	}

	static char big[16384];
	int full = print(big, sizeof(big), b);
	FUZZ_CHECK(full >= 0);
	if ((size_t)full >= sizeof(big))
		return 0;
	/* (%c and escapes may put a NUL inside the text, so lengths come from the result.) */
	FUZZ_CHECK(big[full] == '\0', "text not terminated at its length");

	/* The same into a small buffer of exactly out_size bytes. */
	std::unique_ptr<char[]> small(new char[out_size ? out_size : 1]);
	char *sp = out_size ? small.get() : nullptr;
	FUZZ_CHECK(print(sp, out_size, b) == full, "result depends on the buffer size");
	if (out_size) {
		size_t kept = std::min((size_t)full, out_size - 1);
		FUZZ_CHECK(small[kept] == '\0' && !memcmp(small.get(), big, kept), "short buffer is not the prefix");
		FUZZ_CHECK(scprint(small.get(), out_size, b) == (int)kept, "scnprintf count");
	} else {
		FUZZ_CHECK(scprint(nullptr, 0, b) == 0, "scnprintf into nothing");
	}

	/* Packed and printed back, without pointers the text is the same. */
	if (!b.has_pointer) {
		const unsigned long long *a = b.args;
		int words = bprintf(nullptr, 0, b.fmt.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8],
				    a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
		if (words > 0 && words < 1 << 16) {
			std::unique_ptr<u32[]> bin(new u32[words]);
			FUZZ_CHECK(bprintf(bin.get(), words, b.fmt.c_str(), a[0], a[1], a[2], a[3], a[4], a[5], a[6],
					   a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]) == words);
			static char back[16384];
			int n = bstr_printf(back, sizeof(back), b.fmt.c_str(), bin.get());
			FUZZ_CHECK(n == full && !memcmp(back, big, full + 1), "bstr_printf differs from vsnprintf");
		}
	}
	return 0;
}
