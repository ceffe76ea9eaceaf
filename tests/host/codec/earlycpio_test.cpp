/*
 * Early cpio search over archives made by the real cpio tool, and over
 * damaged ones: padding, old formats, overruns and names without their
 * terminator.
 */
#include <vatok/earlycpio.h>

#include <vatok_host/shim.h>

#include "tool.h"

using namespace codec_test;

namespace {

const char ucode_dir[] = "kernel/x86/microcode/";

/* Builds a newc archive (or another format) of the given files with the real cpio. */
bytes make_archive(const std::vector<std::pair<std::string, bytes>> &files, const std::string &format = "newc")
{
	static int n;
	std::string root = temp_dir() + "/tree" + std::to_string(n++);
	std::string list;
	for (auto &f : files) {
		std::string path = root + "/" + f.first;
		if (f.first.back() == '/') {
			run("mkdir -p '" + path + "'");
		} else {
			run("mkdir -p \"$(dirname '" + path + "')\"");
			write_file(path, f.second);
		}
		std::string name = f.first.back() == '/' ? f.first.substr(0, f.first.size() - 1) : f.first;
		list += name + "\n";
	}
	write_file(root + ".list", bytes(list.begin(), list.end()));
	if (!run("cd '" + root + "' && cpio --quiet -o -H " + format + " < '" + root + ".list' > '" + root + ".cpio'"))
		return {};
	return read_file(root + ".cpio");
}

class earlycpio : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (!have_tool("cpio"))
			GTEST_SKIP() << "cpio is not installed (scripts/setup-deps installs it)";
		vatok_host::take_log();
	}
};

TEST_F(earlycpio, finds_the_first_regular_file_under_a_path)
{
	bytes ucode = sample(3000, 1), other = sample(100, 2);
	bytes ar = make_archive({ { "kernel/", {} },
				  { "kernel/x86/microcode/", {} },
				  { "kernel/x86/microcode/GenuineRizaz.bin", ucode },
				  { "kernel/x86/microcode/AuthenticAMD.bin", other } });
	ASSERT_FALSE(ar.empty());

	long next = -1;
	struct cpio_data cd = find_cpio_data(ucode_dir, ar.data(), ar.size(), &next);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(cd.size, ucode.size());
	EXPECT_TRUE(std::equal(ucode.begin(), ucode.end(), static_cast<unsigned char *>(cd.data)));
	EXPECT_STREQ(cd.name, "GenuineRizaz.bin");
	/* The directory entries named like the path were skipped. */
	ASSERT_GT(next, 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(ar.data()) + next, 6), "070701");

	/* Continuing after it finds the next one. */
	struct cpio_data cd2 = find_cpio_data(ucode_dir, ar.data() + next, ar.size() - next, nullptr);
	EXPECT_STREQ(cd2.name, "AuthenticAMD.bin");
	EXPECT_EQ(cd2.size, other.size());

	struct cpio_data none = find_cpio_data("lib/firmware/", ar.data(), ar.size(), nullptr);
	EXPECT_EQ(none.data, nullptr);
	EXPECT_EQ(none.size, 0u);
	EXPECT_STREQ(none.name, "");
	EXPECT_EQ(vatok_host::take_log(), "");
}

TEST_F(earlycpio, zero_padding_is_skipped)
{
	bytes ucode = sample(64, 3);
	bytes ar = make_archive({ { "kernel/x86/microcode/GenuineRizaz.bin", ucode } });
	bytes padded(12, 0);
	padded.insert(padded.end(), ar.begin(), ar.end());
	struct cpio_data cd = find_cpio_data(ucode_dir, padded.data(), padded.size(), nullptr);
	ASSERT_NE(cd.data, nullptr);
	EXPECT_EQ(cd.size, ucode.size());
}

TEST_F(earlycpio, old_formats_and_overruns_find_nothing)
{
	bytes ucode = sample(5000, 4);
	bytes odc = make_archive({ { "kernel/x86/microcode/GenuineRizaz.bin", ucode } }, "odc");
	ASSERT_EQ(std::string(odc.begin(), odc.begin() + 6), "070707");
	long next = 77;
	EXPECT_EQ(find_cpio_data(ucode_dir, odc.data(), odc.size(), &next).data, nullptr);
	EXPECT_EQ(next, 77);

	/* The file's data runs past the end of the buffer. */
	bytes ar = make_archive({ { "kernel/x86/microcode/GenuineRizaz.bin", ucode } });
	bytes cut(ar.begin(), ar.begin() + 2000);
	EXPECT_EQ(find_cpio_data(ucode_dir, cut.data(), cut.size(), &next).data, nullptr);
	EXPECT_EQ(next, 77);

	/* A character that is not a hex digit in the header. */
	bytes bad = ar;
	bad[20] = 'g';
	EXPECT_EQ(find_cpio_data(ucode_dir, bad.data(), bad.size(), nullptr).data, nullptr);
}

TEST_F(earlycpio, a_name_without_its_terminator_is_malformed)
{
	bytes ucode = sample(200, 5);
	bytes ar = make_archive({ { "kernel/x86/microcode/GenuineRizaz.bin", ucode } });
	std::string name = "kernel/x86/microcode/GenuineRizaz.bin";
	size_t at = 110 + name.size();
	ASSERT_EQ(ar[at], 0);

	bytes broken = ar;
	broken[at] = 'X';
	EXPECT_EQ(find_cpio_data(ucode_dir, broken.data(), broken.size(), nullptr).data, nullptr);

	/* A name size of 0 cannot hold a terminator either. */
	broken = ar;
	std::string zero = "00000000";
	std::copy(zero.begin(), zero.end(), broken.begin() + 94);
	EXPECT_EQ(find_cpio_data(ucode_dir, broken.data(), broken.size(), nullptr).data, nullptr);

	/*
	 * A name size that stops short of the real name: the compare and copy
	 * stay within it, and the missing terminator ends the search.
	 */
	broken = ar;
	std::string shortsize = "00000019";	/* 25: "kernel/x86/microcode/Genu" */
	std::copy(shortsize.begin(), shortsize.end(), broken.begin() + 94);
	EXPECT_EQ(find_cpio_data(ucode_dir, broken.data(), broken.size(), nullptr).data, nullptr);
}

TEST_F(earlycpio, long_names_are_cut_to_seventeen_characters)
{
	struct {
		std::string rest;
		bool warns;
		std::string kept;
	} cases[] = {
		{ "0123456789abcdef", false, "0123456789abcdef" },
		{ "0123456789abcdefg", true, "0123456789abcdefg" },
		{ "0123456789abcdefgh", true, "0123456789abcdefg" },
		{ "0123456789abcdefghijklmnop", true, "0123456789abcdefg" },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.rest);
		bytes ar = make_archive({ { std::string(ucode_dir) + c.rest, sample(10, 6) } });
		vatok_host::take_log();
		struct cpio_data cd = find_cpio_data(ucode_dir, ar.data(), ar.size(), nullptr);
		ASSERT_NE(cd.data, nullptr);
		EXPECT_EQ(std::string(cd.name), c.kept);
		std::string log = vatok_host::take_log();
		EXPECT_EQ(log.find("exceeding MAX_CPIO_FILE_NAME [18]") != std::string::npos, c.warns) << log;
	}
}

} // namespace
