/*
 * The early command-line scanners over raw boot command lines, which may
 * be unterminated within their 2048 bytes: no byte past the line's size
 * is read, a value fits its buffer with its terminator whatever its
 * length, the reported length matches what a plain reading of the words
 * gives, and a whole-word position points at the word.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <asm/cmdline.h>
#include <asm/setup.h>
#include <vatok/string.h>

/* The scanners under test, built here with the fuzzer's coverage. */
#include "../../arch/x86/lib/cmdline.cpp"

#include "fuzz_common.h"

namespace {

bool is_space(unsigned char c)
{
	return c <= ' ';
}

/*
 * The words of the first COMMAND_LINE_SIZE bytes, up to the first NUL;
 * *cut tells whether the last one ran into the end of that window.
 */
std::vector<std::string> words_of(const char *line, size_t size, bool *cut = nullptr)
{
	std::vector<std::string> words;
	std::string cur;
	size_t i;

	for (i = 0; i < size && i < COMMAND_LINE_SIZE && line[i]; i++) {
		if (is_space((unsigned char)line[i])) {
			if (!cur.empty())
				words.push_back(cur);
			cur.clear();
		} else {
			cur += line[i];
		}
	}
	if (cut)
		*cut = !cur.empty() && i == COMMAND_LINE_SIZE;
	if (!cur.empty())
		words.push_back(cur);
	return words;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	int bufsize = fdp.ConsumeIntegralInRange<int>(0, 40);
	std::string option = fdp.ConsumeRandomLengthString(16);
	std::string text = fdp.ConsumeRemainingBytesAsString();

	/* Callers search for fixed option names: no white space or NUL inside them. */
	for (unsigned char c : option)
		if (is_space(c))
			return 0;

	/* Exactly the line's bytes, no terminator: ASan catches any read beyond. */
	std::vector<char> line(text.begin(), text.end());
	if (line.empty())
		line.push_back('\0');
	if (line.size() < COMMAND_LINE_SIZE && line.back() != '\0')
		line.push_back('\0');

	std::vector<char> buf(bufsize ? bufsize : 1, 'Z');
	int len = cmdline_find_option(line.data(), option.c_str(), bufsize ? buf.data() : nullptr, bufsize);

	/* The last "option=value" word decides. */
	int want = -1;
	for (const std::string &w : words_of(line.data(), line.size())) {
		if (w.size() > option.size() && !w.compare(0, option.size(), option) && w[option.size()] == '=')
			want = (int)(w.size() - option.size() - 1);
	}
	if (len != want)
		fprintf(stderr, "option '%s' (%zu bytes), line of %zu bytes, length %d, expected %d\n", option.c_str(),
			option.size(), line.size(), len, want);
	FUZZ_CHECK(len == want, "value length");
	if (bufsize) {
		size_t stored = strnlen(buf.data(), bufsize);
		FUZZ_CHECK(stored < (size_t)bufsize, "buffer not terminated");
		FUZZ_CHECK(len < 0 || stored == (size_t)std::min(len, bufsize - 1), "copied length");
	}

	int pos = cmdline_find_option_bool(line.data(), option.c_str());
	/* A word still going at the window's end is not known to be whole. */
	bool present = false, cut = false;
	std::vector<std::string> words = words_of(line.data(), line.size(), &cut);
	for (size_t i = 0; i < words.size(); i++)
		present |= !option.empty() && words[i] == option && !(cut && i + 1 == words.size());
	if ((pos > 0) != present)
		fprintf(stderr, "option '%s' (%zu bytes), line of %zu bytes, position %d\n", option.c_str(), option.size(),
			line.size(), pos);
	FUZZ_CHECK((pos > 0) == present, "whole-word search");
	if (pos > 0)
		FUZZ_CHECK(!memcmp(line.data() + pos - 1, option.data(), option.size()), "position");
	return 0;
}
