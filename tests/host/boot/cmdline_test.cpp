/*
 * The boot command line: the argument parser's grammar (quotes, "--",
 * dash and underscore), the early pass, the main pass that hands unclaimed
 * words to the first program's arguments and environment, and the
 * deferred panic when a vector overflows.
 */
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <asm/setup.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/moduleparam.h>
#include <vatok/panic.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/boot.h>
#include <vatok_host/shim.h>

/* The shim's panic throws the message as this exception. */
using vatok_host::kernel_panic;

namespace {

std::vector<std::string> handled;

int test_root_setup(char *str)
{
	handled.push_back(std::string("root:") + str);
	return 1;
}

int test_wait_setup(char *str)
{
	handled.push_back(std::string("wait:") + str);
	return 1;
}

/* Declines every word, so the walk goes on to the next record of the name. */
int test_decline_setup(char *str)
{
	handled.push_back(std::string("decline:") + str);
	return 0;
}

int test_early(char *val)
{
	handled.push_back(std::string("early:") + (val ? val : "(null)"));
	return 0;
}

int test_early_malformed(char *val)
{
	return val ? 0 : -EINVAL;
}

int test_earlycon(char *val)
{
	handled.push_back(std::string("earlycon:") + (val ? val : "(null)"));
	return 0;
}

bool flag_param;
int int_param;

} // namespace

__setup("vtroot=", test_root_setup);
__setup("vtwait", test_wait_setup);
__setup_param("vtdecline=", vtdecline_first, test_decline_setup, 0);
__setup_param("vtdecline=", vtdecline_second, test_root_setup, 0);
__setup_param("vtobsolete", vtobsolete, nullptr, 0);
early_param("vtearly", test_early);
early_param("vtneedsvalue", test_early_malformed);
early_param("earlycon", test_earlycon);

static const struct kernel_param test_params[] = {
	{ "vt_flag", nullptr, &param_ops_bool, 0, -1, 0, { &flag_param } },
	{ "vt_int", nullptr, &param_ops_int, 0, -1, 0, { &int_param } },
	{ "vt_fs_level", nullptr, &param_ops_int, 0, 5, 0, { &int_param } },
};

class CmdlineTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &a : argv_init)
			a = nullptr;
		for (auto &e : envp_init)
			e = nullptr;
		argv_init[0] = "init";
		envp_init[0] = "HOME=/";
		envp_init[1] = "TERM=vatok";
		panic_later = panic_param = nullptr;
		execute_command = nullptr;
		handled.clear();
		flag_param = false;
		int_param = 0;
		vatok_host::take_log();
	}

	/* The main pass of start-up, on a line that stays alive for the vectors. */
	char *boot(const std::string &text)
	{
		line = std::vector<char>(text.begin(), text.end());
		line.push_back('\0');
		char *after = parse_args("Booting kernel", line.data(), test_params, std::size(test_params), -1, -1,
					 nullptr, unknown_bootoption);
		if (!IS_ERR_OR_NULL(after))
			parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
		return after;
	}

	static std::vector<std::string> vec(const char *const *v)
	{
		std::vector<std::string> out;
		for (; *v; v++)
			out.emplace_back(*v);
		return out;
	}

	std::vector<char> line;
};

using strings = std::vector<std::string>;

TEST_F(CmdlineTest, UnclaimedWordsBecomeArgumentsAndEnvironment)
{
	boot("vtroot=/dev/sda1 foo bar=1 -- x=y z");

	EXPECT_EQ(vec(argv_init), (strings{ "init", "foo", "x=y", "z" }));
	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vatok", "bar=1" }));
	EXPECT_EQ(handled, (strings{ "root:/dev/sda1" }));
}

TEST_F(CmdlineTest, WhiteSpaceOfAnyKindSeparatesWords)
{
	boot("foo\tbar=1\n\vbaz \t qux");

	EXPECT_EQ(vec(argv_init), (strings{ "init", "foo", "baz", "qux" }));
	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vatok", "bar=1" }));
}

TEST_F(CmdlineTest, EnvironmentEntryOfTheSameNameIsReplacedInPlace)
{
	boot("TERM=xterm TERMINAL=1 TERM=vt100");

	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vt100", "TERMINAL=1" }));

	/* A name that only begins another entry's name is a new entry. */
	SetUp();
	boot("HOM=1 TER=2");
	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vatok", "HOM=1", "TER=2" }));
}

TEST_F(CmdlineTest, QuotedValuesAreRestoredToOneWord)
{
	boot("name=\"a b\" \"quoted word\" other=\"x\"y tail");

	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vatok", "name=a b", "other=x\"y" }));
	EXPECT_EQ(vec(argv_init), (strings{ "init", "quoted word", "tail" }));
}

TEST_F(CmdlineTest, ModuleParametersAndEarlyOptionsAreNotPassedOn)
{
	boot("my.module.param=1 my.flag vtearly=3 vtearly vtearlyx");

	EXPECT_EQ(vec(argv_init), (strings{ "init", "vtearlyx" }));
	EXPECT_EQ(vec(envp_init), (strings{ "HOME=/", "TERM=vatok" }));
	/* Early handlers ran in the early pass, not here. */
	EXPECT_TRUE(handled.empty());
}

TEST_F(CmdlineTest, SetupHandlersMatchByPrefixAndAreTriedInOrder)
{
	boot("vtwait=1 vtwait vtdecline=v");

	/* "vtwait" takes the rest of the word; "vtdecline=" declines, the next record of the name takes it. */
	EXPECT_EQ(handled, (strings{ "wait:=1", "wait:", "decline:v", "root:v" }));
	EXPECT_EQ(vec(argv_init), (strings{ "init" }));
}

TEST_F(CmdlineTest, ObsoleteOptionIsConsumedWithAWarning)
{
	boot("vtobsolete");

	EXPECT_EQ(vec(argv_init), (strings{ "init" }));
	EXPECT_NE(vatok_host::take_log().find("Parameter vtobsolete is obsolete, ignored\n"), std::string::npos);
}

TEST_F(CmdlineTest, KernelParametersAreSetByNameWithDashOrUnderscore)
{
	char *after = boot("vt-flag vt_int=0x10 vtflag");

	EXPECT_EQ(after, nullptr);
	EXPECT_TRUE(flag_param);
	EXPECT_EQ(int_param, 16);
	/* "vtflag" is not "vt_flag": it goes to the program. */
	EXPECT_EQ(vec(argv_init), (strings{ "init", "vtflag" }));
}

TEST_F(CmdlineTest, ParameterErrorsAreReportedAndParsingGoesOn)
{
	char *after = boot("vt_int vt_int=abc vt_fs_level=7 last");

	EXPECT_TRUE(IS_ERR(after));
	EXPECT_EQ(PTR_ERR(after), -EINVAL);
	std::string log = vatok_host::take_log();
	EXPECT_NE(log.find("Booting kernel: `' invalid for parameter `vt_int'"), std::string::npos) << log;
	EXPECT_NE(log.find("Booting kernel: `abc' invalid for parameter `vt_int'"), std::string::npos) << log;
	/* A parameter of another level is left for its own pass. */
	EXPECT_EQ(int_param, 0);
	EXPECT_EQ(vec(argv_init), (strings{ "init", "last" }));
}

TEST_F(CmdlineTest, AnErrorBeforeDashesIsReturnedInsteadOfTheRest)
{
	char *after = boot("vt_int=zz -- a");

	EXPECT_TRUE(IS_ERR(after));
	EXPECT_EQ(vec(argv_init), (strings{ "init" }));
}

TEST_F(CmdlineTest, InitOptionDropsTheArgumentsCollectedSoFar)
{
	static char line_copy[] = "a b init=/bin/sh c";
	parse_args("Booting kernel", line_copy, nullptr, 0, -1, -1, nullptr, unknown_bootoption);

	/* init= is a real handler of start-up: only words after it remain. */
	EXPECT_EQ(vec(argv_init), (strings{ "init", "c" }));
	ASSERT_NE(execute_command, nullptr);
	EXPECT_STREQ(execute_command, "/bin/sh");
}

TEST_F(CmdlineTest, TooManyArgumentsPanicWithTheFirstWordThatDidNotFit)
{
	std::string text;
	for (int i = 1; i <= 34; i++)
		text += "w" + std::to_string(i) + " ";
	boot(text);

	auto args = vec(argv_init);
	ASSERT_EQ(args.size(), 33u);
	EXPECT_EQ(args.back(), "w32");
	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "w33");

	try {
		panic_on_boot_vars_overflow();
		FAIL() << "no panic";
	} catch (const kernel_panic &p) {
		EXPECT_STREQ(p.what(), "Too many boot init vars at `w33'");
	}
}

TEST_F(CmdlineTest, TooManyEnvironmentEntriesPanicWithEnv)
{
	std::string text;
	for (int i = 1; i <= 32; i++)
		text += "e" + std::to_string(i) + "=v ";
	boot(text);

	/* The two defaults and 31 words fill all 33 entries. */
	EXPECT_EQ(vec(envp_init).size(), 33u);
	EXPECT_STREQ(panic_later, "env");
	EXPECT_STREQ(panic_param, "e32=v");
	EXPECT_THROW(panic_on_boot_vars_overflow(), kernel_panic);
}

TEST_F(CmdlineTest, ArgumentsAfterDashesOverflowToo)
{
	std::string text = "--";
	for (int i = 1; i <= 33; i++)
		text += " a" + std::to_string(i) + "=" + std::to_string(i);
	boot(text);

	EXPECT_STREQ(panic_later, "init");
	EXPECT_STREQ(panic_param, "a33=33");
}

TEST_F(CmdlineTest, NoPanicWithoutOverflow)
{
	boot("a b c=d");
	EXPECT_NO_THROW(panic_on_boot_vars_overflow());
}

TEST_F(CmdlineTest, EarlyPassCallsEveryEarlyHandlerAndReportsMalformedOnes)
{
	char text[] = "vtearly=1 vtearly vtneedsvalue console=ttyS0 vtroot=/x vtneedsvalue=ok";
	parse_early_options(text);

	EXPECT_EQ(handled, (strings{ "early:1", "early:(null)", "earlycon:ttyS0" }));
	/* Only the word without a value is malformed. */
	EXPECT_EQ(vatok_host::take_log(), "Malformed early option 'vtneedsvalue'\n");
}

TEST(ParseArgs, StopsAtDoubleDashAndReturnsTheRest)
{
	char text[] = "a=1 -- b=2 c";
	std::vector<std::string> seen;
	auto collect = [](char *param, char *val, const char *doing, void *arg) {
		static_cast<std::vector<std::string> *>(arg)->push_back(std::string(param) + "|" + (val ? val : "-"));
		return 0;
	};

	char *rest = parse_args("test", text, nullptr, 0, -1, -1, &seen, collect);
	ASSERT_NE(rest, nullptr);
	EXPECT_STREQ(rest, "b=2 c");
	EXPECT_EQ(seen, (strings{ "a|1" }));
}

TEST(ParseArgs, UnknownWordWithoutCallbackIsAnError)
{
	char text[] = "nosuch=1";

	EXPECT_EQ(PTR_ERR(parse_args("test", text, nullptr, 0, -1, -1, nullptr, nullptr)), -ENOENT);
	EXPECT_NE(vatok_host::take_log().find("test: Unknown parameter `nosuch'\n"), std::string::npos);
}

TEST(ParseArgs, ParameterNamesTreatDashAndUnderscoreAlike)
{
	EXPECT_TRUE(parameq("foo-bar", "foo_bar"));
	EXPECT_TRUE(parameq("a_b-c", "a-b_c"));
	EXPECT_FALSE(parameq("foo", "foobar"));
	EXPECT_FALSE(parameq("foobar", "foo"));
	EXPECT_TRUE(parameqn("rootwait=1", "rootwait", 8));
}

/*
 * Hostile lines: random bytes drawn mostly from the characters the parser
 * treats specially, up to the full length. Every word that reaches the
 * vectors must be a string inside the line (or one of the defaults), and a
 * deferred panic names a word that is in the line.
 */
TEST_F(CmdlineTest, RandomLinesKeepEveryWordInsideTheLine)
{
	static const char alphabet[] = "ab=\"\t -_.xy\x80\x01";
	std::mt19937 rng(20261217);

	for (int round = 0; round < 3000; round++) {
		SetUp();
		size_t len = rng() % COMMAND_LINE_SIZE;
		std::string text;
		for (size_t i = 0; i < len; i++)
			text += alphabet[rng() % (sizeof(alphabet) - 1)];

		/* Exactly the line and its terminator, so ASan sees any stray access. */
		auto buf = std::make_unique<char[]>(len + 1);
		memcpy(buf.get(), text.c_str(), len + 1);
		char *after = parse_args("Booting kernel", buf.get(), test_params, std::size(test_params), -1, -1,
					 nullptr, unknown_bootoption);
		if (!IS_ERR_OR_NULL(after)) {
			ASSERT_GE(after, buf.get());
			ASSERT_LE(after, buf.get() + len);
			parse_args("Setting init args", after, nullptr, 0, -1, -1, nullptr, set_init_arg);
		}

		auto inside = [&](const char *s) {
			return s >= buf.get() && s + strlen(s) <= buf.get() + len;
		};
		for (int i = 1; argv_init[i]; i++)
			ASSERT_TRUE(inside(argv_init[i])) << "round " << round;
		for (int i = 0; envp_init[i]; i++)
			ASSERT_TRUE(i < 2 || inside(envp_init[i])) << "round " << round;
		if (panic_later)
			ASSERT_TRUE(inside(panic_param)) << "round " << round;

		/* The early pass on its own copy of the same text. */
		auto early = std::make_unique<char[]>(len + 1);
		memcpy(early.get(), text.c_str(), len + 1);
		parse_early_options(early.get());
		vatok_host::take_log();
	}
}
