/* The log ring: bootstrap, record layout, wrap-around, reopening and the reader's sequence handling. */
#include <vatok/ctype.h>
#include <vatok/printk_ringbuffer.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/shim.h>

namespace {

/* A small ring: 2^descbits descriptors, 2^textbits bytes of text. */
struct Ring {
	unsigned int descbits, textbits;
	std::vector<prb_desc> descs;
	std::vector<printk_info> infos;
	std::vector<char> text;
	printk_ringbuffer rb{};

	Ring(unsigned int db, unsigned int tb)
		: descbits(db), textbits(tb), descs(1u << db), infos(1u << db), text((size_t)1 << tb)
	{
		prb_init(&rb, text.data(), tb, descs.data(), db, infos.data());
	}

	/* Store one finished record; returns its seq or -1 when refused. */
	long long store(const std::string &s, u32 caller = 1, bool final = true, unsigned int *space = nullptr)
	{
		prb_reserved_entry e;
		printk_record r;

		prb_rec_init_wr(&r, (unsigned int)s.size());
		if (!prb_reserve(&e, &rb, &r))
			return -1;
		if (!s.empty())
			memcpy(r.text_buf, s.data(), s.size());
		r.info->text_len = (u16)s.size();
		r.info->caller_id = caller;
		r.info->level = 6;
		if (space)
			*space = prb_record_text_space(&e);
		long long seq = (long long)r.info->seq;
		if (final)
			prb_final_commit(&e);
		else
			prb_commit(&e);
		return seq;
	}

	/* Append to the newest record of caller; false when refused. */
	bool append(const std::string &s, u32 caller, bool final = false, unsigned int max = 992)
	{
		prb_reserved_entry e;
		printk_record r;

		prb_rec_init_wr(&r, (unsigned int)s.size());
		if (!prb_reserve_in_last(&e, &rb, &r, caller, max))
			return false;
		memcpy(r.text_buf + r.info->text_len, s.data(), s.size());
		r.info->text_len += (u16)s.size();
		if (final)
			prb_final_commit(&e);
		else
			prb_commit(&e);
		return true;
	}

	/* Read the oldest record at or after seq. */
	bool read(u64 seq, printk_info *info, std::string *text)
	{
		char buf[4096];
		printk_record r;

		prb_rec_init_rd(&r, info, buf, sizeof(buf));
		if (!prb_read_valid(&rb, seq, &r))
			return false;
		if (text)
			text->assign(buf, info->text_len < sizeof(buf) ? info->text_len : sizeof(buf));
		return true;
	}
};

TEST(PrintkRingbuffer, BootstrapState)
{
	/* The kernel's static ring: 8192 descriptors over 256 KiB. */
	EXPECT_EQ(DESC0_ID(13), 0xFFFFDFFFUL);
	EXPECT_EQ(BLK0_LPOS(18), (unsigned long)-262144L);

	Ring g(4, 10);
	EXPECT_EQ((unsigned long)atomic_long_read(&g.rb.desc_ring.head_id), DESC0_ID(4));
	EXPECT_EQ((unsigned long)atomic_long_read(&g.rb.desc_ring.head_id), 0xFFFFFFEFUL);
	EXPECT_EQ(g.infos[0].seq, (u64)-16);
	EXPECT_EQ(prb_first_valid_seq(&g.rb), 0u);
	EXPECT_EQ(prb_next_seq(&g.rb), 0u);
	EXPECT_FALSE(prb_read_valid(&g.rb, 0, nullptr));

	EXPECT_EQ(g.store("first"), 0);
	EXPECT_EQ(DESC_STATE(atomic_long_read(&g.descs[0].state_var)), (unsigned long)desc_finalized)
		<< "the first record lands in slot 0";
	EXPECT_EQ(DESC_ID(atomic_long_read(&g.descs[0].state_var)), DESC0_ID(4) + 1);
	EXPECT_EQ(prb_next_seq(&g.rb), 1u);

	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(0, &info, &text));
	EXPECT_EQ(info.seq, 0u);
	EXPECT_EQ(text, "first");
	EXPECT_EQ(info.level, 6);
}

TEST(PrintkRingbuffer, SizeLimits)
{
	Ring g(4, 10);
	unsigned int space = 0;

	EXPECT_EQ(g.store(std::string(1024 - 8, 'x')), -1) << "size - 8 text bytes need a block of size + 8";
	EXPECT_EQ(atomic_long_read(&g.rb.fail), 0) << "a request that can never fit is not a descriptor failure";
	EXPECT_EQ(g.store(std::string(1024 - 16, 'y'), 1, true, &space), 0);
	EXPECT_EQ(space, 1024u - 8);

	/* Sizes that wrap a 32-bit sum must be refused, not turned into small blocks. */
	for (unsigned int huge : { 0xffffffffu, 0xfffffff9u, 0xfffffff8u, 0x80000000u }) {
		prb_reserved_entry e;
		printk_record r;
		prb_rec_init_wr(&r, huge);
		EXPECT_FALSE(prb_reserve(&e, &g.rb, &r)) << huge;
		EXPECT_EQ(r.text_buf, nullptr);
	}
}

TEST(PrintkRingbuffer, EmptyRecordIsNotLost)
{
	Ring g(4, 10);
	unsigned int space = 1;

	ASSERT_EQ(g.store("", 1, true, &space), 0);
	EXPECT_EQ(space, 0u);
	EXPECT_EQ(g.descs[0].text_blk_lpos.begin, LPOS_NO_DATA);
	EXPECT_EQ(g.descs[0].text_blk_lpos.next, LPOS_NO_DATA);

	printk_info info;
	unsigned int lines = 0;
	ASSERT_TRUE(prb_read_valid_info(&g.rb, 0, &info, &lines));
	EXPECT_EQ(info.seq, 0u);
	EXPECT_EQ(info.text_len, 0u);
	EXPECT_EQ(lines, 1u);
}

TEST(PrintkRingbuffer, CommittedRecordsBecomeVisibleWhenFinalized)
{
	Ring g(4, 10);

	ASSERT_EQ(g.store("open", 1, false), 0);
	EXPECT_FALSE(prb_read_valid(&g.rb, 0, nullptr)) << "committed is not yet visible";
	EXPECT_EQ(prb_next_seq(&g.rb), 0u);

	ASSERT_EQ(g.store("next", 2, false), 1);
	EXPECT_TRUE(prb_read_valid(&g.rb, 0, nullptr)) << "reserving a newer record finalizes the previous one";
	EXPECT_FALSE(prb_read_valid(&g.rb, 1, nullptr));
	EXPECT_EQ(prb_next_seq(&g.rb), 1u);
}

TEST(PrintkRingbuffer, WrapAndOverwrite)
{
	Ring g(4, 10); /* 16 descriptors: descriptors run out before text */
	for (int i = 0; i < 40; i++)
		ASSERT_EQ(g.store("rec" + std::to_string(i)), i);

	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(0, &info, &text));
	EXPECT_GT(info.seq, 0u) << "record 0 was overwritten: the reader moves to the oldest";
	EXPECT_EQ(text, "rec" + std::to_string(info.seq));
	EXPECT_EQ(prb_first_valid_seq(&g.rb), info.seq);
	EXPECT_EQ(prb_next_seq(&g.rb), 40u);

	/* Following the ring from the oldest returns every surviving record in order. */
	u64 seq, expect = info.seq;
	char buf[64];
	printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	prb_for_each_record(0, &g.rb, seq, &r) {
		EXPECT_EQ(info.seq, expect++);
		EXPECT_EQ(std::string(buf, info.text_len), "rec" + std::to_string(info.seq));
	}
	EXPECT_EQ(expect, 40u);
}

TEST(PrintkRingbuffer, TextRunsOutFirst)
{
	Ring g(6, 8); /* 64 descriptors over 256 bytes: text runs out first */
	for (int i = 0; i < 50; i++)
		ASSERT_EQ(g.store(std::string(20, (char)('a' + i % 26))), i);
	EXPECT_EQ(atomic_long_read(&g.rb.fail), 0);

	u64 first = prb_first_valid_seq(&g.rb);
	EXPECT_GT(first, 40u) << "only about 256 / 32 records fit";
	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(first, &info, &text));
	EXPECT_EQ(text, std::string(20, (char)('a' + first % 26)));
}

TEST(PrintkRingbuffer, BlockAtTheEndWrapsToTheStart)
{
	Ring g(4, 8); /* 256 bytes */
	unsigned int space = 0;

	/* 3 blocks of 72 bytes end at 216; the next 72-byte block does not fit before 256. */
	for (int i = 0; i < 3; i++)
		ASSERT_GE(g.store(std::string(64, 'a' + i), 1, true, &space), 0);
	EXPECT_EQ(space, 72u);
	ASSERT_EQ(g.store(std::string(64, 'w'), 1, true, &space), 3);
	EXPECT_EQ(space, 72u + (256 - 216)) << "the skipped end of the area counts";

	const prb_desc &d = g.descs[3];
	EXPECT_EQ(d.text_blk_lpos.begin & 255, 216u);
	EXPECT_EQ(d.text_blk_lpos.next & 255, 72u);
	EXPECT_EQ(memcmp(&g.text[8], std::string(64, 'w').data(), 64), 0) << "text stored from index 8";
	unsigned long id = *(unsigned long *)&g.text[0];
	EXPECT_EQ(id, DESC_ID(atomic_long_read(&d.state_var)));

	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(3, &info, &text));
	EXPECT_EQ(text, std::string(64, 'w'));
	ASSERT_TRUE(g.read(0, &info, &text));
	EXPECT_EQ(info.seq, 1u) << "record 0 lost its block to the wrapped one";
}

TEST(PrintkRingbuffer, ReopenAppendsForTheSameCaller)
{
	Ring g(4, 10);

	ASSERT_EQ(g.store("a", 7, false), 0);
	EXPECT_FALSE(g.append("x", 8)) << "another caller cannot reopen it";
	ASSERT_TRUE(g.append("b", 7));
	ASSERT_TRUE(g.append("c\nd", 7, true));
	EXPECT_FALSE(g.append("e", 7)) << "a finalized record stays closed";

	printk_info info;
	std::string text;
	unsigned int lines = 0;
	ASSERT_TRUE(g.read(0, &info, &text));
	EXPECT_EQ(text, "abc\nd");
	ASSERT_TRUE(prb_read_valid_info(&g.rb, 0, &info, &lines));
	EXPECT_EQ(lines, 2u);

	ASSERT_EQ(g.store("p", 7, false), 1);
	ASSERT_EQ(g.store("q", 9, false), 2);
	EXPECT_FALSE(g.append("r", 7)) << "once a newer record exists the old one cannot be reopened";

	/* The maximum size counts the whole text. */
	EXPECT_FALSE(g.append(std::string(10, 'z'), 9, false, 10));
	EXPECT_TRUE(g.append(std::string(9, 'z'), 9, false, 10));
}

TEST(PrintkRingbuffer, ReopenMovesAGrowingBlockToTheStart)
{
	Ring g(4, 8);

	for (int i = 0; i < 3; i++)
		ASSERT_GE(g.store(std::string(64, 'a' + i)), 0); /* ends at 216 */
	ASSERT_EQ(g.store("head:", 5, false), 3);               /* 216..232 */
	ASSERT_TRUE(g.append(std::string(40, 'g'), 5, true));   /* 45 bytes: 56-byte block crosses 256 */

	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(3, &info, &text));
	EXPECT_EQ(text, "head:" + std::string(40, 'g'));
	EXPECT_EQ(g.descs[3].text_blk_lpos.next & 255, 56u);
}

TEST(PrintkRingbuffer, ReopenFailsWhenTheBlockIsNotTheNewest)
{
	Ring g(4, 10);

	ASSERT_EQ(g.store("abc", 3, false), 0);
	/* Another block ended up after this one's text. */
	atomic_long_add(8, &g.rb.text_data_ring.head_lpos);
	EXPECT_FALSE(g.append("d", 3));
	EXPECT_EQ(DESC_STATE(atomic_long_read(&g.descs[0].state_var)), (unsigned long)desc_committed)
		<< "the record is committed back unchanged";
	atomic_long_sub(8, &g.rb.text_data_ring.head_lpos);
	ASSERT_TRUE(g.append("d", 3, true));
	std::string text;
	printk_info info;
	ASSERT_TRUE(g.read(0, &info, &text));
	EXPECT_EQ(text, "abcd");
}

TEST(PrintkRingbuffer, OldestReservedBlocksTheFullRing)
{
	Ring g(2, 10); /* 4 descriptors */
	prb_reserved_entry held;
	printk_record r;

	prb_rec_init_wr(&r, 4);
	ASSERT_TRUE(prb_reserve(&held, &g.rb, &r));
	memcpy(r.text_buf, "held", 4);
	r.info->text_len = 4;
	u64 held_seq = r.info->seq;

	/* The bootstrap descriptor (slot 3) is the tail until the held one is recycled. */
	for (int i = 0; i < 2; i++)
		ASSERT_GE(g.store("x"), 0);
	for (int i = 0; i < 5; i++)
		EXPECT_EQ(g.store("y"), -1);
	EXPECT_EQ(atomic_long_read(&g.rb.fail), 5);
	EXPECT_EQ(prb_first_valid_seq(&g.rb), 0u) << "the oldest is still being written";
	EXPECT_FALSE(prb_read_valid(&g.rb, held_seq, nullptr));

	prb_final_commit(&held);
	EXPECT_GE(g.store("z"), 0);
	EXPECT_EQ(atomic_long_read(&g.rb.fail), 5);
}

TEST(PrintkRingbuffer, LostTextIsSkipped)
{
	Ring g(4, 8);
	prb_reserved_entry held;
	printk_record r;

	/* The oldest block is still being written: the next text cannot be allocated. */
	prb_rec_init_wr(&r, 200);
	ASSERT_TRUE(prb_reserve(&held, &g.rb, &r));
	r.info->text_len = 200;
	EXPECT_EQ(g.store(std::string(100, 'q')), -1);
	prb_final_commit(&held);
	ASSERT_EQ(g.store("after"), 2);

	printk_info info;
	std::string text;
	ASSERT_TRUE(g.read(1, &info, &text));
	EXPECT_EQ(info.seq, 2u) << "record 1 has no text and is skipped";
	EXPECT_EQ(text, "after");
	EXPECT_EQ(prb_next_seq(&g.rb), 3u);
}

} // namespace

