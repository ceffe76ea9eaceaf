/* Saved stacks as text: the line format and output into short buffers. */
#include <vatok/stacktrace.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(stacktrace, snprint_into_short_buffers)
{
	unsigned long entries[] = { 0x1234, 0x5678 };
	char full[256];
	int len = stack_trace_snprint(full, sizeof(full), entries, 2, 2);
	std::string text(full);

	/* One line per entry, indented by spaces + 1 blanks. */
	ASSERT_EQ((size_t)len, text.size());
	size_t nl = text.find('\n');
	ASSERT_NE(nl, std::string::npos);
	EXPECT_EQ(text.substr(0, 3), "   ");
	EXPECT_NE(text[3], ' ');
	int first = (int)nl + 1;

	/* Ten bytes: the first line's full length, and its start cut and terminated. */
	char small[10];
	memset(small, 'x', sizeof(small));
	EXPECT_EQ(stack_trace_snprint(small, sizeof(small), entries, 2, 2), first);
	EXPECT_EQ(std::string(small), text.substr(0, 9));

	/* Exactly the first line and its terminator: the second line is cut to nothing. */
	std::string one(first + 1, 'x');
	EXPECT_EQ(stack_trace_snprint(one.data(), one.size(), entries, 2, 2), len);
	EXPECT_EQ(std::string(one.c_str()), text.substr(0, first));

	EXPECT_EQ(stack_trace_snprint(small, 0, entries, 2, 2), 0);
	EXPECT_EQ(stack_trace_snprint(small, sizeof(small), entries, 0, 2), 0);
	vatok_host::reset_warnings();
	EXPECT_EQ(stack_trace_snprint(small, sizeof(small), nullptr, 2, 2), 0);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	vatok_host::reset_warnings();
}

} // namespace
