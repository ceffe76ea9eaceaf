/*
 * The early command-line scanners: whole-word matching, positions, the
 * last value winning, truncation into small buffers, and the hard limit
 * of one command line's bytes even without a terminator.
 */
#include <memory>
#include <string>

#include <asm/cmdline.h>
#include <asm/setup.h>
#include <vatok/string.h>

TEST(EarlyCmdline, BoolFindsWholeWordsAndTheirPosition)
{
	static const struct {
		const char *cmdline;
		const char *option;
		int pos;
	} cases[] = {
		{ "quiet nopti", "nopti", 7 },
		{ "nopti", "nopti", 1 },
		{ "nopti quiet", "nopti", 1 },
		{ "nopti=1", "nopti", 0 },
		{ "xnopti", "nopti", 0 },
		{ "noptix", "nopti", 0 },
		{ "nopt", "nopti", 0 },
		{ "no nopti", "nopti", 4 },
		{ "quiet\tnopti\n", "nopti", 7 },
		{ "a=nopti nopti", "nopti", 9 },
		{ "", "nopti", 0 },
		{ "   ", "nopti", 0 },
		{ "quiet nopti", "", 0 },
		{ "\x80nopti nopti", "nopti", 8 },
	};

	for (const auto &c : cases)
		EXPECT_EQ(cmdline_find_option_bool(c.cmdline, c.option), c.pos) << '"' << c.cmdline << "\" " << c.option;
}

TEST(EarlyCmdline, ValueOfTheLastOccurrenceIsReturned)
{
	static const struct {
		const char *cmdline;
		const char *option;
		int bufsize;
		int len;
		const char *value;
	} cases[] = {
		{ "tsx=on tsx=off", "tsx", 16, 3, "off" },
		{ "tsx=auto", "tsx", 3, 4, "au" },
		{ "tsx=auto", "tsx", 1, 4, "" },
		{ "tsx", "tsx", 16, -1, "" },
		{ "xtsx=on", "tsx", 16, -1, "" },
		{ "tsx=", "tsx", 16, 0, "" },
		{ "tsx=on\ttsx=a\tquiet", "tsx", 16, 1, "a" },
		{ "mem=1G mem=", "mem", 16, 0, "" },
		{ "a=b=c", "a=b", 16, 1, "c" },
		{ "tsx=on notsx=off", "tsx", 16, 2, "on" },
	};

	for (const auto &c : cases) {
		char buf[16];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(cmdline_find_option(c.cmdline, c.option, buf, c.bufsize), c.len) << c.cmdline;
		EXPECT_STREQ(buf, c.value) << c.cmdline;
	}
}

TEST(EarlyCmdline, ZeroSizedBufferIsNeverWritten)
{
	char canary = 'X';

	EXPECT_EQ(cmdline_find_option("tsx=on", "tsx", &canary, 0), 2);
	EXPECT_EQ(canary, 'X');
}

TEST(EarlyCmdline, AbsentCommandLine)
{
	char buf[4] = "abc";

	EXPECT_EQ(cmdline_find_option_bool(nullptr, "nopti"), -1);
	EXPECT_EQ(cmdline_find_option(nullptr, "tsx", buf, sizeof(buf)), -1);
}

/* An unterminated line exactly one command line long: a read past it is an ASan report. */
TEST(EarlyCmdline, NoByteBeyondTheCommandLineSizeIsRead)
{
	auto line = std::make_unique<char[]>(COMMAND_LINE_SIZE);
	char buf[8];

	memset(line.get(), 'a', COMMAND_LINE_SIZE);
	EXPECT_EQ(cmdline_find_option_bool(line.get(), "nopti"), 0);
	EXPECT_EQ(cmdline_find_option(line.get(), "tsx", buf, sizeof(buf)), -1);

	/* A value running to the limit is counted up to it. */
	memcpy(line.get() + COMMAND_LINE_SIZE - 10, " tsx=", 5);
	EXPECT_EQ(cmdline_find_option(line.get(), "tsx", buf, sizeof(buf)), 5);
	EXPECT_STREQ(buf, "aaaaa");

	/* A word in the last bytes cannot be seen to end: it is not found. */
	memcpy(line.get() + COMMAND_LINE_SIZE - 5, " nopt", 5);
	EXPECT_EQ(cmdline_find_option_bool(line.get(), "nopt"), 0);
}
