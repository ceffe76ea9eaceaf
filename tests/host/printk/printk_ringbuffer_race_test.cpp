/*
 * The log ring under real concurrency: writer threads store records (some
 * extended by continuation) while reader threads follow the ring. Every
 * record a reader gets must be whole and consistent, sequence numbers only
 * grow, and records overwritten under a reader show up as a jump to the
 * oldest record, never as a torn or foreign text.
 */
#include <vatok/ctype.h>
#include <vatok/printk_ringbuffer.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok_host/percpu.h>

namespace {

constexpr unsigned int kDescBits = 6;  /* 64 descriptors */
constexpr unsigned int kTextBits = 11; /* 2 KiB: many wraps */
constexpr int kWriters = 4;
constexpr int kReaders = 2;
constexpr int kPerWriter = 20000;

/*
 * A record's text: "w<writer>:<n>:" then filler bytes derived from both,
 * so a reader can tell a whole record from a torn one.
 */
std::string make_text(int writer, int n)
{
	std::string s = "w" + std::to_string(writer) + ":" + std::to_string(n) + ":";
	size_t fill = (size_t)((n * 7 + writer * 13) % 60);
	for (size_t i = 0; i < fill; i++)
		s.push_back((char)('a' + (writer + n + i) % 26));
	return s;
}

struct Shared {
	std::vector<prb_desc> descs = std::vector<prb_desc>(1u << kDescBits);
	std::vector<printk_info> infos = std::vector<printk_info>(1u << kDescBits);
	std::vector<char> text = std::vector<char>(1u << kTextBits);
	printk_ringbuffer rb{};
	std::atomic<int> writers_left{ kWriters };
	std::atomic<long> stored{ 0 };
	std::atomic<long> appended{ 0 };

	Shared() { prb_init(&rb, text.data(), kTextBits, descs.data(), kDescBits, infos.data()); }
};

void writer(Shared *sh, int w)
{
	const u32 caller = 100 + (u32)w;

	for (int n = 0; n < kPerWriter; n++) {
		std::string s = make_text(w, n);
		prb_reserved_entry e;
		printk_record r;

		/* Every third record is written in two pieces, the second appended by reopening it. */
		bool split = (n % 3) == 0 && s.size() > 4;
		std::string first = split ? s.substr(0, 4) : s;

		prb_rec_init_wr(&r, (unsigned int)first.size());
		if (!prb_reserve(&e, &sh->rb, &r))
			continue;
		memcpy(r.text_buf, first.data(), first.size());
		r.info->text_len = (u16)first.size();
		r.info->caller_id = caller;
		r.info->facility = (u8)w;
		if (!split) {
			prb_final_commit(&e);
			sh->stored++;
			continue;
		}
		prb_commit(&e);
		sh->stored++;

		std::string rest = s.substr(4);
		prb_rec_init_wr(&r, (unsigned int)rest.size());
		if (prb_reserve_in_last(&e, &sh->rb, &r, caller, 992)) {
			memcpy(r.text_buf + r.info->text_len, rest.data(), rest.size());
			r.info->text_len += (u16)rest.size();
			r.info->flags = LOG_NEWLINE;
			prb_final_commit(&e);
			sh->appended++;
		}
	}
	sh->writers_left--;
}

struct ReaderResult {
	long records = 0;
	long jumps = 0;
	std::string error;
};

/*
 * Check one record: its text must be what its writer stored, or, for a
 * record written in two pieces whose second piece was refused, the first
 * four bytes of it. *n_out is the writer's counter, -1 for a cut record.
 */
bool check_record(const printk_info &info, const char *buf, int *n_out, std::string *error)
{
	std::string text(buf, info.text_len);
	int w = -1, n = -1;

	*n_out = -1;
	if (text.size() == 4) {
		if (text[0] != 'w' || !isdigit((unsigned char)text[1]) || text[2] != ':' || info.facility != text[1] - '0') {
			*error = "foreign cut text: '" + text + "'";
			return false;
		}
		return true;
	}
	if (sscanf(text.c_str(), "w%d:%d:", &w, &n) != 2 || w < 0 || w >= kWriters || n < 0 || n >= kPerWriter) {
		*error = "foreign text: '" + text + "'";
		return false;
	}
	if (info.facility != w || info.caller_id != 100 + (u32)w) {
		*error = "metadata of another record: " + text;
		return false;
	}
	if (text != make_text(w, n)) {
		*error = "torn text: '" + text + "' expected '" + make_text(w, n) + "'";
		return false;
	}
	*n_out = n;
	return true;
}

void reader(Shared *sh, ReaderResult *res)
{
	printk_info info;
	char buf[256];
	printk_record r;
	u64 seq = 0;
	int last_n[kWriters];

	std::fill(std::begin(last_n), std::end(last_n), -1);
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));

	for (;;) {
		bool done = sh->writers_left.load() == 0;

		while (prb_read_valid(&sh->rb, seq, &r)) {
			if (info.seq < seq) {
				res->error = "sequence went back";
				return;
			}
			if (info.seq > seq)
				res->jumps++; /* overwritten under us */
			int w = info.facility, n;
			if (!check_record(info, buf, &n, &res->error))
				return;
			if (n >= 0 && n <= last_n[w]) {
				res->error = "a writer's records out of order";
				return;
			}
			if (n >= 0)
				last_n[w] = n;
			res->records++;
			seq = info.seq + 1;
		}
		if (done)
			break;
		std::this_thread::yield();
	}

	if (seq > prb_next_seq(&sh->rb))
		res->error = "read past the next sequence number";
}

TEST(PrintkRingbufferRace, WritersAndReaders)
{
	Shared sh;
	ReaderResult results[kReaders];
	std::vector<std::thread> threads;

	for (int i = 0; i < kReaders; i++)
		threads.emplace_back(reader, &sh, &results[i]);
	for (int w = 0; w < kWriters; w++)
		threads.emplace_back(writer, &sh, w);
	for (auto &t : threads)
		t.join();

	long total_jumps = 0;
	for (auto &res : results) {
		EXPECT_EQ(res.error, "");
		EXPECT_GT(res.records, 0);
		total_jumps += res.jumps;
	}
	/* Reservations fail while a descheduled writer holds the oldest record: only some must succeed. */
	EXPECT_GT(sh.stored.load(), 0);
	EXPECT_GT(sh.appended.load(), 0);
	EXPECT_GT(total_jumps, 0) << "the readers should have been overtaken at least once";

	/* After the storm the ring is still consistent: a last record finalizes any open one. */
	prb_reserved_entry e;
	printk_record last;
	prb_rec_init_wr(&last, 0);
	ASSERT_TRUE(prb_reserve(&e, &sh.rb, &last));
	last.info->facility = 0;
	last.info->caller_id = 100;
	u64 last_seq = last.info->seq;
	prb_final_commit(&e);
	u64 next = prb_next_seq(&sh.rb);
	EXPECT_EQ(next, last_seq + 1);
	EXPECT_GE(next, (u64)sh.stored.load() + 1) << "every stored record got a sequence number";
	u64 seq;
	printk_info info;
	char buf[256];
	printk_record r;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	u64 count = 0, expect = prb_first_valid_seq(&sh.rb);
	std::string error;
	prb_for_each_record(0, &sh.rb, seq, &r) {
		EXPECT_EQ(info.seq, expect++);
		int n;
		if (info.seq != last_seq)
			EXPECT_TRUE(check_record(info, buf, &n, &error)) << error;
		count++;
	}
	EXPECT_EQ(expect, next);
	EXPECT_GT(count, 0u);
}

} // namespace
