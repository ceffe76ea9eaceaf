/*
 * Sequence buffers: the overflow convention of every writer, the room for
 * the NUL that string and formatted writes need, hex output, paths with
 * escapes, reading out to user memory and hex dumps.
 */
#include <vatok/errno.h>
#include <vatok/hexdump.h>
#include <vatok/seq_buf.h>
#include <vatok/seq_file.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/path.h>
#include <vatok_host/shim.h>
#include <vatok_host/uaccess.h>

namespace {

std::string used(struct seq_buf *s)
{
	return std::string(s->buffer, seq_buf_used(s));
}

TEST(SeqBuf, OverflowConvention)
{
	char buf[4];
	struct seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_puts(&s, "abc"), 0);
	EXPECT_EQ(s.len, 3u);
	EXPECT_EQ(buf[3], '\0');
	EXPECT_EQ(seq_buf_putc(&s, 'd'), 0);
	EXPECT_EQ(s.len, 4u);
	EXPECT_EQ(seq_buf_putc(&s, 'e'), -1);
	EXPECT_EQ(s.len, 5u);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	EXPECT_EQ(seq_buf_used(&s), 4u);
	EXPECT_EQ(seq_buf_buffer_left(&s), 0u);
	EXPECT_EQ(seq_buf_printf(&s, "x"), -1);
	EXPECT_EQ(used(&s), "abcd");

	/* A string needs room for its NUL; bytes do not. */
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_puts(&s, "abcd"), -1);
	EXPECT_EQ(s.len, 5u);
	seq_buf_clear(&s);
	EXPECT_EQ(seq_buf_putmem(&s, "abcd", 4), 0);
	EXPECT_EQ(seq_buf_putmem(&s, "", 0), 0);
	EXPECT_EQ(seq_buf_putmem(&s, "e", 1), -1);
}

TEST(SeqBuf, PrintfNeedsRoomForNul)
{
	char buf[8];
	struct seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_printf(&s, "%d", 12), 0);
	/* 6 left: 6 characters do not fit with their NUL, 5 do. */
	EXPECT_EQ(seq_buf_printf(&s, "%s", "abcdef"), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	s.len = 2;
	EXPECT_EQ(seq_buf_printf(&s, "%s", "abcde"), 0);
	EXPECT_EQ(s.len, 7u);
	EXPECT_STREQ(buf, "12abcde");
}

TEST(SeqBuf, BprintfFormatsPackedArguments)
{
	char buf[32];
	u32 bin[8];
	struct seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	ASSERT_LE(bprintf(bin, 8, "%s=%llu", "n", 1234567890123ULL), 8);
	EXPECT_EQ(seq_buf_bprintf(&s, "%s=%llu", bin), 0);
	EXPECT_EQ(used(&s), "n=1234567890123");
	seq_buf_init(&s, buf, 8);
	EXPECT_EQ(seq_buf_bprintf(&s, "%s=%llu", bin), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(SeqBuf, ZeroSizeWarnsAndIsFull)
{
	struct seq_buf s;
	char c;

	seq_buf_init(&s, &c, 0);
	vatok_host::reset_warnings();
	EXPECT_EQ(seq_buf_putc(&s, 'a'), -1);
	EXPECT_EQ(seq_buf_puts(&s, ""), -1);
	EXPECT_EQ(seq_buf_printf(&s, "x"), -1);
	EXPECT_EQ(vatok_host::warning_count(), 3);
}

TEST(SeqBuf, PutmemHexChunksLastByteFirst)
{
	char buf[64];
	struct seq_buf s;
	u8 data[10];

	for (int i = 0; i < 10; i++)
		data[i] = i;
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_putmem_hex(&s, data, 10), 0);
	EXPECT_EQ(used(&s), "0706050403020100 0908 ");

	/* Room for the first chunk only. */
	seq_buf_init(&s, buf, 20);
	EXPECT_EQ(seq_buf_putmem_hex(&s, data, 10), -1);
	EXPECT_EQ(std::string(buf, 17), "0706050403020100 ");
	EXPECT_EQ(s.len, 21u);
}

TEST(SeqBuf, PathEscapesAndOverflows)
{
	char buf[32];
	struct seq_buf s;
	struct path p = { "/a b/c", false };
	struct path deleted = { "/x", true };

	seq_buf_init(&s, buf, sizeof(buf));
	ASSERT_EQ(seq_buf_puts(&s, ">"), 0);
	EXPECT_EQ(seq_buf_path(&s, &p, " \t"), 9);
	EXPECT_EQ(used(&s), ">/a\\040b/c");
	EXPECT_EQ(seq_buf_path(&s, &deleted, ""), 12);
	EXPECT_EQ(used(&s), ">/a\\040b/c/x (deleted)");

	/* The path fits but its escapes do not. */
	seq_buf_init(&s, buf, 8);
	struct path spaces = { "/ab    ", false };
	EXPECT_EQ(seq_buf_path(&s, &spaces, " "), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
	/* The path itself does not fit. */
	seq_buf_init(&s, buf, 4);
	EXPECT_EQ(seq_buf_path(&s, &p, ""), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

TEST(SeqBuf, PrintSeqWritesUsedPart)
{
	char buf[8], out[16];
	struct seq_buf s;
	struct seq_file m = { out, sizeof(out), 0, nullptr };

	seq_buf_init(&s, buf, sizeof(buf));
	ASSERT_EQ(seq_buf_puts(&s, "hello"), 0);
	EXPECT_EQ(seq_buf_print_seq(&m, &s), 0);
	EXPECT_EQ(std::string(out, m.count), "hello");
}

TEST(SeqBuf, ToUser)
{
	vatok_host::user_pages up;
	char *dst = up.begin();
	char buf[16];
	struct seq_buf s;

	seq_buf_init(&s, buf, sizeof(buf));
	ASSERT_EQ(seq_buf_puts(&s, "abcdef"), 0);
	EXPECT_EQ(seq_buf_to_user(&s, dst, 0), 0);
	EXPECT_EQ(seq_buf_to_user(&s, dst, 4), 4);
	EXPECT_EQ(std::string(dst, 4), "abcd");
	EXPECT_EQ(seq_buf_to_user(&s, dst, 100), 2);
	EXPECT_EQ(std::string(dst, 2), "ef");
	EXPECT_EQ(seq_buf_to_user(&s, dst, 100), -EBUSY);
	EXPECT_EQ(s.readpos, 6);
	/* A negative int count cannot make the copy run past the text. */
	s.readpos = 4;
	EXPECT_EQ(seq_buf_to_user(&s, dst, (size_t)-1), 2);

	/* Nothing copyable: -EFAULT and the read position stays. */
	s.readpos = 0;
	EXPECT_EQ(seq_buf_to_user(&s, (char *)0xffff888000000000UL, 3), -EFAULT);
	EXPECT_EQ(s.readpos, 0);
	/* A partial copy counts the part copied. */
	char *tail = up.place_at_end("..", 2);
	EXPECT_EQ(seq_buf_to_user(&s, tail, 6), 2);
	EXPECT_EQ(s.readpos, 2);
}

TEST(SeqBuf, HexDump)
{
	char buf[256];
	struct seq_buf s;
	u8 data[17];

	for (int i = 0; i < 17; i++)
		data[i] = 'A' + i;
	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_hex_dump(&s, "p:", DUMP_PREFIX_OFFSET, 16, 1, data, 17, true), 0);
	std::string out = used(&s);
	std::string line1 = "p:00000000: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50  ABCDEFGHIJKLMNOP\n";
	std::string line2 = "p:00000010: 51" + std::string(49 - 2, ' ') + "Q\n";
	EXPECT_EQ(out, line1 + line2);

	seq_buf_init(&s, buf, sizeof(buf));
	EXPECT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 4, data, 8, false), 0);
	EXPECT_EQ(used(&s), "44434241 48474645\n");
	EXPECT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 1, data, 0, false), 0);

	/* The first line that does not fit ends the dump. */
	seq_buf_init(&s, buf, 40);
	EXPECT_EQ(seq_buf_hex_dump(&s, "", DUMP_PREFIX_NONE, 16, 1, data, 17, false), -1);
	EXPECT_TRUE(seq_buf_has_overflowed(&s));
}

} // namespace
