/* The text forms of log records: plain lines against a model, exact buffer sizes, the extended escaping. */
#include <vatok/printk_ringbuffer.h>
#include <vatok/string.h>

size_t record_print_text(struct printk_record *r, bool syslog, bool time);
size_t get_record_print_text_size(struct printk_info *info, unsigned int line_count, bool syslog, bool time);
size_t info_print_ext_header(char *buf, size_t size, struct printk_info *info);
size_t msg_print_ext_body(char *buf, size_t size, char *text, size_t text_len, struct dev_printk_info *dev_info);

namespace {

/* Whole lines, each with the prefix and a newline, while they fit with the terminator. */
std::string model(const std::string &text, size_t size, const std::string &prefix)
{
	std::string out;
	if (!size)
		return out;
	bool cut = text.size() > size;
	std::string considered = text.substr(0, std::min(text.size(), size));
	std::vector<std::string> pieces;
	size_t start = 0;
	for (;;) {
		size_t nl = considered.find('\n', start);
		if (nl == std::string::npos) {
			pieces.push_back(considered.substr(start));
			break;
		}
		pieces.push_back(considered.substr(start, nl - start));
		start = nl + 1;
	}
	for (size_t i = 0; i < pieces.size(); i++) {
		if (i == pieces.size() - 1 && cut)
			break; /* cut off by the buffer */
		if (out.size() + prefix.size() + pieces[i].size() + 1 + 1 > size)
			break;
		out += prefix + pieces[i] + "\n";
	}
	return out;
}

/* Format text in a heap buffer of exactly size bytes, as a reader of that size would get it. */
std::string format(const std::string &text, size_t size, bool syslog, bool time, printk_info *info)
{
	std::unique_ptr<char[]> buf(new char[size ? size : 1]);
	printk_record r;

	info->text_len = (u16)text.size();
	memcpy(buf.get(), text.data(), std::min(text.size(), size));
	prb_rec_init_rd(&r, info, buf.get(), (unsigned int)size);
	size_t len = record_print_text(&r, syslog, time);
	if (!size)
		return "";
	EXPECT_LT(len, size);
	EXPECT_EQ(buf[len], '\0');
	return std::string(buf.get(), len);
}

TEST(PrintkRecordText, LinesAgainstModel)
{
	static const char *const texts[] = { "", "a", "first\nsecond", "a\nb\nc\nd", "\n\n", "long line without end",
					     "x\n", "one\ntwo\nthree\nfour\nfive" };
	printk_info info = {};
	info.ts_nsec = 1234567890123ULL;
	info.level = 3;
	info.facility = 1;

	for (const char *t : texts) {
		for (size_t size = 0; size < 96; size++) {
			for (int mode = 0; mode < 4; mode++) {
				bool syslog = mode & 1, time = mode & 2;
				std::string prefix = std::string(syslog ? "<11>" : "") + (time ? "[ 1234.567890] " : "");
				EXPECT_EQ(format(t, size, syslog, time, &info), model(t, size, prefix))
					<< "text '" << t << "' size " << size << " mode " << mode;
			}
		}
	}
}

TEST(PrintkRecordText, PrintedSizeMatches)
{
	printk_info info = {};
	info.level = 6;
	info.ts_nsec = 1000000000ULL;
	std::string t = "a\nbb\nccc";
	std::string out = format(t, 256, true, true, &info);
	EXPECT_EQ(out, "<6>[    1.000000] a\n<6>[    1.000000] bb\n<6>[    1.000000] ccc\n");
	EXPECT_EQ(get_record_print_text_size(&info, 3, true, true), out.size());
}

TEST(PrintkRecordText, ExtendedForm)
{
	printk_info info = {};
	char buf[128];

	info.facility = 1;
	info.level = 5;
	info.seq = 7;
	info.ts_nsec = 999999;
	EXPECT_EQ(info_print_ext_header(buf, sizeof(buf), &info), 11u);
	EXPECT_STREQ(buf, "13,7,999,-;");

	char text[] = "tab\there \\ \x7f\xff end";
	dev_printk_info dev = {};
	strcpy(dev.device, "+pci:0000:00:1f.2");
	size_t len = msg_print_ext_body(buf, sizeof(buf), text, strlen(text), &dev);
	EXPECT_STREQ(buf, "tab\\x09here \\x5c \\x7f\\xff end\n DEVICE=+pci:0000:00:1f.2\n");
	EXPECT_EQ(len, strlen(buf));

	/* Cut at the buffer end, never past it. */
	for (size_t size = 0; size < 40; size++) {
		std::unique_ptr<char[]> small(new char[size ? size : 1]);
		size_t n = msg_print_ext_body(small.get(), size, text, strlen(text), &dev);
		if (size) {
			EXPECT_LT(n, size);
			EXPECT_EQ(std::string(small.get()), std::string(buf).substr(0, n)) << size;
		} else {
			EXPECT_EQ(n, 0u);
		}
	}
}

} // namespace
