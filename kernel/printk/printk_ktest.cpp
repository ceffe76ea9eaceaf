/*
 * The kernel log in the running kernel: levels and prefixes, truncation,
 * continuation lines, the recursion limit, the console text forms, and
 * consoles: boot consoles giving way to a real one, the dropped notice and
 * the console level. Cases that need a ring of their own or consoles of
 * their own swap them in and restore the kernel's afterwards.
 */
#include <vatok/console.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kmsg_dump.h>
#include <vatok/ktest.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

#include "internal.h"

namespace {

/* Store a message without printing it. */
__printf(1, 2) int store(const char *fmt, ...)
{
	va_list args;
	int r;

	va_start(args, fmt);
	r = vprintk_store(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
	va_end(args);
	return r;
}

char text_buf[PRINTKRB_RECORD_MAX];

/* Record seq of the ring in use, exactly that one. */
bool read_seq(u64 seq, struct printk_info *info)
{
	struct printk_record r;

	memset(text_buf, 0, sizeof(text_buf));
	prb_rec_init_rd(&r, info, text_buf, sizeof(text_buf) - 1);
	return prb_read_valid(prb, seq, &r) && info->seq == seq;
}

/* The newest finalized record of the ring in use. */
bool read_last(struct printk_info *info)
{
	u64 next = prb_next_seq(prb);

	return next && read_seq(next - 1, info);
}

void printk_levels_and_prefixes(struct ktest *test)
{
	static const struct {
		const char *fmt;
		int level;
		const char *text;
	} cases[] = {
		{ KERN_ERR "disk 1 failed\n", 3, "disk 1 failed" },
		{ "no prefix\n", MESSAGE_LOGLEVEL_DEFAULT, "no prefix" },
		{ KERN_INFO KERN_ERR "first wins\n", 6, "first wins" },
		{ KERN_EMERG "emergency\n", 0, "emergency" },
		{ KERN_DEBUG "debug\n", 7, "debug" },
		{ KERN_SOH "x" "unknown pair\n", MESSAGE_LOGLEVEL_DEFAULT, KERN_SOH "x" "unknown pair" },
	};
	struct printk_info info;

	for (const auto &c : cases) {
		int stored = store("%s", c.fmt);

		KTEST_ASSERT_TRUE(test, read_last(&info));
		KTEST_EXPECT_STREQ(test, text_buf, c.text);
		KTEST_EXPECT_EQ(test, (int)info.level, c.level);
		KTEST_EXPECT_EQ(test, (int)info.text_len, (int)strlen(c.text));
		KTEST_EXPECT_EQ(test, stored, (int)strlen(c.text));
		KTEST_EXPECT_TRUE(test, info.flags & LOG_NEWLINE);
		KTEST_EXPECT_EQ(test, (int)info.facility, 0);
	}

	/* The prefixes are read from the formatted text: a leading argument's level counts. */
	store("%s\n", KERN_ERR "inside");
	KTEST_ASSERT_TRUE(test, read_last(&info));
	KTEST_EXPECT_EQ(test, (int)info.level, 3);
	KTEST_EXPECT_STREQ(test, text_buf, "inside");
}

void printk_long_message_is_cut(struct ktest *test)
{
	static char msg[2001];
	struct printk_info info;
	u64 seq;

	for (int i = 0; i < 2000; i++)
		msg[i] = (char)('a' + i % 26);
	msg[2000] = '\0';

	seq = prb_next_seq(prb);
	KTEST_EXPECT_EQ(test, store("%s\n", msg), PRINTK_MESSAGE_MAX - 1);
	/* The newline was cut off with the rest: the record stays open until the next one. */
	store(KERN_DEBUG "next\n");
	KTEST_ASSERT_TRUE(test, read_seq(seq, &info));
	KTEST_EXPECT_EQ(test, (int)info.text_len, 991);
	KTEST_EXPECT_EQ(test, memcmp(text_buf, msg, 991), 0);
	KTEST_EXPECT_FALSE(test, info.flags & LOG_NEWLINE);
}

/* A small ring of our own, swapped in for the cases that need one. */
#define TEST_DESCBITS 4
#define TEST_TEXTBITS 11
struct prb_desc test_descs[1 << TEST_DESCBITS];
struct printk_info test_infos[1 << TEST_DESCBITS];
char test_text[1 << TEST_TEXTBITS] __aligned(8);
struct printk_ringbuffer test_rb;

struct ring_swap {
	struct printk_ringbuffer *saved_prb;
	u32 saved_len;

	ring_swap()
	{
		prb_init(&test_rb, test_text, TEST_TEXTBITS, test_descs, TEST_DESCBITS, test_infos);
		saved_prb = prb;
		saved_len = log_buf_len;
		prb = &test_rb;
		log_buf_len = sizeof(test_text);
	}
	~ring_swap()
	{
		prb = saved_prb;
		log_buf_len = saved_len;
	}
};

void printk_truncated_marker(struct ktest *test)
{
	static char msg[2001];
	struct prb_reserved_entry held;
	struct printk_record r;
	struct printk_info info;
	bool held_ok, held2_ok, read_ok;
	int stored, stored2;

	for (int i = 0; i < 2000; i++)
		msg[i] = (char)('A' + i % 26);
	msg[2000] = '\0';

	/* Checks wait until the kernel's ring is back: failures are reported through it. */
	{
		ring_swap swap;

		/* The oldest record is still being written: only 2048 - 1112 bytes are free. */
		prb_rec_init_wr(&r, 1100);
		held_ok = prb_reserve(&held, prb, &r);
		if (held_ok) {
			r.info->text_len = 1100;
			/* 992 bytes do not fit; a quarter of the log, 512, with the marker does. */
			stored = store("%s\n", msg);
			prb_final_commit(&held);
		}
		/* Cut short, it lost its newline: the next message closes it. */
		store(KERN_DEBUG "end\n");
		read_ok = read_seq(2, &info);
	}
	{
		ring_swap swap;

		/* Nothing fits at all, not even the shortened message: it is dropped. */
		prb_rec_init_wr(&r, 1900);
		held2_ok = prb_reserve(&held, prb, &r);
		if (held2_ok) {
			stored2 = store("%s\n", msg);
			prb_final_commit(&held);
		}
	}

	KTEST_ASSERT_TRUE(test, held_ok && held2_ok);
	KTEST_EXPECT_EQ(test, stored, 500 + 11);
	KTEST_ASSERT_TRUE(test, read_ok);
	KTEST_EXPECT_EQ(test, (int)info.text_len, 511);
	KTEST_EXPECT_EQ(test, memcmp(text_buf, msg, 500), 0);
	KTEST_EXPECT_STREQ(test, text_buf + 500, "<truncated>");
	KTEST_EXPECT_EQ(test, stored2, 0);
}

void printk_continuation_joins(struct ktest *test)
{
	struct printk_info info;

	store(KERN_NOTICE "a");
	store(KERN_CONT "b");
	store(KERN_CONT "c\n");
	KTEST_ASSERT_TRUE(test, read_last(&info));
	KTEST_EXPECT_STREQ(test, text_buf, "abc");
	KTEST_EXPECT_EQ(test, (int)info.level, 5);
	KTEST_EXPECT_TRUE(test, info.flags & LOG_NEWLINE);
	KTEST_EXPECT_FALSE(test, info.flags & LOG_CONT);

	/* A fragment after a complete message becomes a record of its own. */
	store(KERN_CONT "orphan\n");
	KTEST_ASSERT_TRUE(test, read_last(&info));
	KTEST_EXPECT_STREQ(test, text_buf, "orphan");
	KTEST_EXPECT_TRUE(test, info.flags & LOG_CONT);
	KTEST_EXPECT_EQ(test, (int)info.level, MESSAGE_LOGLEVEL_DEFAULT);

	/* With its own level prefix, that level. */
	store(KERN_CONT KERN_ERR "own level\n");
	KTEST_ASSERT_TRUE(test, read_last(&info));
	KTEST_EXPECT_STREQ(test, text_buf, "own level");
	KTEST_EXPECT_EQ(test, (int)info.level, 3);
}

void printk_continuation_limit(struct ktest *test)
{
	static char part[600];
	struct printk_info info;

	memset(part, 'p', sizeof(part) - 1);
	part[sizeof(part) - 1] = '\0';

	/* Two fragments of 599 bytes would exceed one message: the second starts a record. */
	store(KERN_DEBUG "%s", part);
	store(KERN_CONT "%s", part);
	store(KERN_CONT "\n");
	KTEST_ASSERT_TRUE(test, read_last(&info));
	KTEST_EXPECT_EQ(test, (int)info.text_len, 599);
	KTEST_EXPECT_TRUE(test, info.flags & LOG_CONT);
}

void printk_recursion_limit(struct ktest *test)
{
	unsigned long flags[PRINTK_MAX_RECURSION + 1];
	u8 *counter[PRINTK_MAX_RECURSION + 1];
	struct printk_info info;
	int depth = 0;

	/* Three open stores on this processor: a fourth nested one still stores. */
	for (; depth < PRINTK_MAX_RECURSION; depth++)
		KTEST_ASSERT_TRUE(test, printk_enter_irqsave(&counter[depth], &flags[depth]));
	KTEST_EXPECT_GT(test, store(KERN_DEBUG "nested %d\n", depth), 0);
	KTEST_EXPECT_TRUE(test, read_last(&info) && !strcmp(text_buf, "nested 3"));

	/* One more level: dropped. */
	KTEST_ASSERT_TRUE(test, printk_enter_irqsave(&counter[depth], &flags[depth]));
	depth++;
	u64 next = prb_next_seq(prb);
	KTEST_EXPECT_EQ(test, store(KERN_DEBUG "nested too deep\n"), 0);
	KTEST_EXPECT_EQ(test, prb_next_seq(prb), next);

	while (depth--)
		printk_exit_irqrestore(counter[depth], flags[depth]);

	KTEST_EXPECT_GT(test, store(KERN_DEBUG "back at the top\n"), 0);
	KTEST_EXPECT_TRUE(test, read_last(&info) && !strcmp(text_buf, "back at the top"));
}

void printk_plain_and_extended_text(struct ktest *test)
{
	static char buf[256];
	struct printk_record r;
	struct printk_info info = {};
	size_t len;

	info.ts_nsec = 1000000000ULL;
	info.level = 6;
	info.seq = 42;

	strcpy(buf, "a\nb");
	info.text_len = 3;
	prb_rec_init_rd(&r, &info, buf, sizeof(buf));
	len = record_print_text(&r, false, true);
	KTEST_EXPECT_STREQ(test, buf, "[    1.000000] a\n[    1.000000] b\n");
	KTEST_EXPECT_EQ(test, len, strlen(buf));

	strcpy(buf, "a\nb");
	len = record_print_text(&r, true, true);
	KTEST_EXPECT_STREQ(test, buf, "<6>[    1.000000] a\n<6>[    1.000000] b\n");
	KTEST_EXPECT_EQ(test, get_record_print_text_size(&info, 2, true, true), len);

	/* Lines that do not fit whole, with the terminator, are dropped with all after them. */
	static const struct {
		unsigned int size;
		bool time;
		const char *out;
	} fits[] = {
		{ 24, true, "[    1.000000] first\n" },
		{ 21, true, "" },
		{ 14, false, "first\nsecond\n" },
		{ 13, false, "first\n" },
	};
	for (const auto &f : fits) {
		strcpy(buf, "first\nsecond");
		info.text_len = 12;
		prb_rec_init_rd(&r, &info, buf, f.size);
		len = record_print_text(&r, false, f.time);
		KTEST_EXPECT_STREQ(test, buf, f.out);
		KTEST_EXPECT_EQ(test, len, strlen(f.out));
	}

	/* Extended form: header, escaped body, device lines. */
	static char ext[128];
	char body[] = "esc\x1b and \\";
	info.flags = LOG_CONT;
	info.ts_nsec = 1234567;
	strcpy(info.dev_info.subsystem, "pci");
	len = info_print_ext_header(ext, sizeof(ext), &info);
	KTEST_EXPECT_STREQ(test, ext, "6,42,1234,c;");
	len += msg_print_ext_body(ext + len, sizeof(ext) - len, body, strlen(body), &info.dev_info);
	KTEST_EXPECT_STREQ(test, ext, "6,42,1234,c;esc\\x1b and \\x5c\n SUBSYSTEM=pci\n");
	KTEST_EXPECT_EQ(test, len, strlen(ext));
}

/* Test consoles: each collects what it is given. */
struct test_console_out {
	char buf[2048];
	size_t len;
};
test_console_out boot_out, real_out;

void collect(struct console *con, const char *s, unsigned int n)
{
	auto *out = (test_console_out *)con->data;

	if (n > sizeof(out->buf) - 1 - out->len)
		n = sizeof(out->buf) - 1 - out->len;
	memcpy(out->buf + out->len, s, n);
	out->len += n;
	out->buf[out->len] = '\0';
}

struct tty_driver *no_tty(struct console *con, int *index)
{
	return nullptr;
}

/* Swap in an empty console list; the kernel's consoles catch up from the log afterwards. */
struct console_swap {
	struct console *saved;

	console_swap()
	{
		console_lock();
		saved = console_drivers;
		console_drivers = nullptr;
		console_unlock();
		memset(&boot_out, 0, sizeof(boot_out));
		memset(&real_out, 0, sizeof(real_out));
	}
	~console_swap()
	{
		console_lock();
		console_drivers = saved;
		console_unlock();
	}
};

void console_boot_console_gives_way(struct ktest *test)
{
	static struct console boot_con = {
		.name = "ktestboot",
		.write = collect,
		.flags = CONSOLE_BOOT,
		.index = -1,
		.data = &boot_out,
	};
	static struct console real_con = {
		.name = "ktestreal",
		.write = collect,
		.device = no_tty,
		.flags = CONSOLE_PRINT_BACKLOG,
		.index = -1,
		.data = &real_out,
	};
	console_swap swap;

	register_console(&boot_con);
	printk(KERN_ERR "ktest: before the real console\n");
	register_console(&real_con);
	printk(KERN_ERR "ktest: after the real console\n");

	KTEST_EXPECT_NOT_NULL(test, strstr(boot_out.buf, "ktest: before the real console"));
	KTEST_EXPECT_NULL(test, strstr(boot_out.buf, "ktest: after the real console"));
	KTEST_EXPECT_FALSE(test, boot_con.flags & CONSOLE_ENABLED);

	/* The boot console showed the backlog: the real one starts with new records. */
	KTEST_EXPECT_NULL(test, strstr(real_out.buf, "ktest: before the real console"));
	KTEST_EXPECT_NOT_NULL(test, strstr(real_out.buf, "ktest: after the real console"));
	KTEST_EXPECT_NOT_NULL(test, strstr(real_out.buf, "printk: bootconsole [ktestboot0] disabled"));
	KTEST_EXPECT_TRUE(test, console_drivers == &real_con);
	KTEST_EXPECT_TRUE(test, real_con.flags & CONSOLE_PREFERRED);
	KTEST_EXPECT_TRUE(test, real_con.flags & CONSOLE_ENABLED);

	/* A boot console after a real one is refused. */
	boot_con.flags = CONSOLE_BOOT;
	register_console(&boot_con);
	KTEST_EXPECT_FALSE(test, boot_con.flags & CONSOLE_ENABLED);
	KTEST_EXPECT_TRUE(test, console_drivers == &real_con && real_con.next == nullptr);

	KTEST_EXPECT_EQ(test, unregister_console(&real_con), 0);
	KTEST_EXPECT_EQ(test, unregister_console(&real_con), -ENODEV);
}

void console_dropped_notice_and_level(struct ktest *test)
{
	static struct console con = {
		.name = "ktestdrop",
		.write = collect,
		.device = no_tty,
		.flags = CONSOLE_PRINT_BACKLOG,
		.index = -1,
		.data = &real_out,
	};
	static char replay[sizeof(real_out.buf)];
	int saved_level = console_loglevel;
	bool saved_time = printk_time;
	struct printk_info info;
	bool read_ok;
	int unregistered;
	console_swap cswap;

	/* Checks wait until the kernel's ring and consoles are back: failures are reported through them. */
	printk_time = false;
	{
		ring_swap swap;

		/* Reading from sequence number 0 of a ring whose first 24 records were overwritten. */
		for (int i = 0; i < 40; i++)
			store(KERN_ERR "record %d\n", i);
		register_console(&con);
		strcpy(replay, real_out.buf);

		/* Below the console level: stored, not printed, unless the level is ignored. */
		console_loglevel = 4;
		real_out.len = 0;
		real_out.buf[0] = '\0';
		printk(KERN_WARNING "ktest: quiet warning\n");
		ignore_loglevel = true;
		printk(KERN_WARNING "ktest: loud warning\n");
		ignore_loglevel = false;
		console_loglevel = saved_level;

		read_ok = read_last(&info);
		unregistered = unregister_console(&con);
	}
	printk_time = saved_time;

	KTEST_EXPECT_NOT_NULL(test, strstr(replay, "** 24 printk messages dropped **\nrecord 24\n"));
	KTEST_EXPECT_NULL(test, strstr(replay, "record 23\n"));
	KTEST_EXPECT_NOT_NULL(test, strstr(replay, "record 39\n"));
	KTEST_EXPECT_NULL(test, strstr(real_out.buf, "quiet warning"));
	KTEST_EXPECT_NOT_NULL(test, strstr(real_out.buf, "loud warning"));
	KTEST_ASSERT_TRUE(test, read_ok);
	KTEST_EXPECT_STREQ(test, text_buf, "ktest: loud warning");
	KTEST_EXPECT_EQ(test, (int)info.level, 4);
	KTEST_EXPECT_EQ(test, unregistered, 0);
}

/* Dumpers: which reasons reach them, and the iterators over the log. */
int dump_calls[KMSG_DUMP_MAX + 1];

void count_dump(struct kmsg_dumper *dumper, enum kmsg_dump_reason reason)
{
	dump_calls[reason]++;
}

void kmsg_dump_reasons(struct ktest *test)
{
	static struct kmsg_dumper by_default = { .dump = count_dump };
	static struct kmsg_dumper nothing = {};
	static const enum kmsg_dump_reason all[] = { KMSG_DUMP_PANIC, KMSG_DUMP_OOPS, KMSG_DUMP_EMERG,
						     KMSG_DUMP_SHUTDOWN };
	static const struct {
		enum kmsg_dump_reason max_reason;
		bool always;
		int calls[KMSG_DUMP_MAX + 1];
	} cases[] = {
		{ KMSG_DUMP_UNDEF, false, { 0, 1, 1, 0, 0, 0 } },
		{ KMSG_DUMP_UNDEF, true, { 0, 1, 1, 1, 1, 0 } },
		{ KMSG_DUMP_SHUTDOWN, false, { 0, 1, 1, 1, 1, 0 } },
		{ KMSG_DUMP_PANIC, true, { 0, 1, 0, 0, 0, 0 } },
	};

	KTEST_EXPECT_EQ(test, kmsg_dump_register(&nothing), -EINVAL);
	KTEST_EXPECT_EQ(test, kmsg_dump_unregister(&by_default), -EINVAL);

	for (const auto &c : cases) {
		by_default.max_reason = c.max_reason;
		always_kmsg_dump = c.always;
		memset(dump_calls, 0, sizeof(dump_calls));
		KTEST_ASSERT_EQ(test, kmsg_dump_register(&by_default), 0);
		KTEST_EXPECT_EQ(test, kmsg_dump_register(&by_default), -EBUSY);
		for (auto reason : all)
			kmsg_dump(reason);
		KTEST_EXPECT_EQ(test, kmsg_dump_unregister(&by_default), 0);
		kmsg_dump(KMSG_DUMP_PANIC);
		for (int i = 0; i <= KMSG_DUMP_MAX; i++)
			KTEST_EXPECT_EQ(test, dump_calls[i], c.calls[i]);
	}
	always_kmsg_dump = false;

	KTEST_EXPECT_STREQ(test, kmsg_dump_reason_str(KMSG_DUMP_OOPS), "Oops");
	KTEST_EXPECT_STREQ(test, kmsg_dump_reason_str(KMSG_DUMP_EMERG), "Emergency");
	KTEST_EXPECT_STREQ(test, kmsg_dump_reason_str(KMSG_DUMP_MAX), "Unknown");
}

void kmsg_dump_iterators(struct ktest *test)
{
	static char blocks[3][32];
	static char lines[3][16];
	struct kmsg_dump_iter iter;
	bool saved_time = printk_time;
	bool more_blocks, more_lines;
	size_t line_size = 0, len;

	/* Checks wait until the kernel's ring is back. */
	printk_time = false;
	{
		ring_swap swap;

		for (int i = 0; i < 10; i++)
			store(KERN_INFO "line %d\n", i);

		/* Blocks of whole lines, newest first, each fitting 30 bytes with its terminator. */
		kmsg_dump_rewind(&iter);
		for (auto &b : blocks) {
			len = 0;
			kmsg_dump_get_buffer(&iter, false, b, 30, &len);
			b[len] = '\0';
		}
		more_blocks = kmsg_dump_get_buffer(&iter, false, blocks[2], 30, &len);

		kmsg_dump_rewind(&iter);
		kmsg_dump_get_line(&iter, true, nullptr, 0, &line_size);
		kmsg_dump_rewind(&iter);
		for (auto &l : lines) {
			len = 0;
			kmsg_dump_get_line(&iter, true, l, sizeof(l), &len);
		}
		iter.cur_seq = 10;
		more_lines = kmsg_dump_get_line(&iter, false, lines[2], sizeof(lines[2]), &len);
	}
	printk_time = saved_time;

	KTEST_EXPECT_STREQ(test, blocks[0], "line 6\nline 7\nline 8\nline 9\n");
	KTEST_EXPECT_STREQ(test, blocks[1], "line 2\nline 3\nline 4\nline 5\n");
	KTEST_EXPECT_STREQ(test, blocks[2], "line 0\nline 1\n");
	KTEST_EXPECT_FALSE(test, more_blocks);
	KTEST_EXPECT_EQ(test, line_size, strlen("<6>line 0\n"));
	KTEST_EXPECT_STREQ(test, lines[0], "<6>line 0\n");
	KTEST_EXPECT_STREQ(test, lines[1], "<6>line 1\n");
	KTEST_EXPECT_FALSE(test, more_lines);
	KTEST_EXPECT_EQ(test, len, 0u);
}

char vmcoreinfo[4096];
size_t vmcoreinfo_len;

__printf(1, 2) void collect_vmcoreinfo(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	vmcoreinfo_len += vscnprintf(vmcoreinfo + vmcoreinfo_len, sizeof(vmcoreinfo) - vmcoreinfo_len, fmt, args);
	va_end(args);
}

void kmsg_dump_vmcoreinfo(struct ktest *test)
{
	static char symbol[64];
	int lines = 0;

	vmcoreinfo_len = 0;
	log_buf_vmcoreinfo_print(collect_vmcoreinfo);
	for (size_t i = 0; i < vmcoreinfo_len; i++)
		lines += vmcoreinfo[i] == '\n';
	KTEST_EXPECT_EQ(test, lines, 39);

	static const char *const wanted[] = {
		"SIZE(printk_ringbuffer)=88\n",   "OFFSET(printk_ringbuffer.fail)=80\n",
		"SIZE(prb_desc_ring)=48\n",       "OFFSET(prb_desc_ring.tail_id)=32\n",
		"SIZE(prb_desc)=24\n",            "OFFSET(prb_desc.text_blk_lpos)=8\n",
		"OFFSET(prb_data_blk_lpos.next)=8\n", "SIZE(printk_info)=88\n",
		"OFFSET(printk_info.caller_id)=20\n", "OFFSET(printk_info.dev_info)=24\n",
		"LENGTH(printk_info_subsystem)=16\n", "OFFSET(dev_printk_info.device)=16\n",
		"LENGTH(printk_info_device)=48\n", "SIZE(prb_data_ring)=32\n",
		"OFFSET(prb_data_ring.tail_lpos)=24\n", "SIZE(atomic_long_t)=8\n",
		"OFFSET(atomic_long_t.counter)=0\n", "SIZE(latched_seq)=24\n",
		"OFFSET(latched_seq.val)=8\n",
	};
	for (const char *w : wanted)
		KTEST_EXPECT_NOT_NULL(test, strstr(vmcoreinfo, w));

	scnprintf(symbol, sizeof(symbol), "SYMBOL(printk_rb_static)=%lx\n", (unsigned long)&printk_rb_static);
	KTEST_EXPECT_NOT_NULL(test, strstr(vmcoreinfo, symbol));
	KTEST_EXPECT_TRUE(test, !strncmp(vmcoreinfo, "SYMBOL(prb)=", 12));
}

const struct ktest_case kmsg_dump_cases[] = {
	KTEST_CASE(kmsg_dump_reasons),
	KTEST_CASE(kmsg_dump_iterators),
	KTEST_CASE(kmsg_dump_vmcoreinfo),
	{},
};

void console_deferred_suspended_and_replayed(struct ktest *test)
{
	static struct console con = {
		.name = "ktestdefer",
		.write = collect,
		.device = no_tty,
		.index = -1,
		.data = &real_out,
	};
	static char after_safe[256], after_suspend[256], after_resume[256], after_stop[256];
	bool saved_time = printk_time;
	console_swap cswap;

	printk_time = false;
	{
		ring_swap swap;

		register_console(&con);

		/* Inside a printk-safe section: stored now, printed by the next flush. */
		unsigned long flags = printk_irq_save();
		__printk_safe_enter();
		printk(KERN_ERR "ktest: deferred\n");
		__printk_safe_exit();
		printk_irq_restore(flags);
		strcpy(after_safe, real_out.buf);
		printk(KERN_ERR "ktest: direct\n");

		/* Suspended consoles print nothing until they resume. */
		suspend_console();
		printk(KERN_ERR "ktest: while suspended\n");
		strcpy(after_suspend, real_out.buf);
		resume_console();
		strcpy(after_resume, real_out.buf);

		/* A stopped console misses nothing: it catches up when started. */
		console_stop(&con);
		printk(KERN_ERR "ktest: while stopped\n");
		strcpy(after_stop, real_out.buf);
		console_start(&con);

		/* The panic flush can replay the whole log. */
		real_out.len = 0;
		real_out.buf[0] = '\0';
		console_flush_on_panic(CONSOLE_REPLAY_ALL);

		(void)unregister_console(&con);
	}
	printk_time = saved_time;

	KTEST_EXPECT_NULL(test, strstr(after_safe, "ktest: deferred"));
	KTEST_EXPECT_NULL(test, strstr(after_suspend, "while suspended"));
	KTEST_EXPECT_NOT_NULL(test, strstr(after_resume, "ktest: deferred\nktest: direct\n"));
	KTEST_EXPECT_NOT_NULL(test, strstr(after_resume, "while suspended"));
	KTEST_EXPECT_NULL(test, strstr(after_stop, "while stopped"));
	/* The replay starts with the oldest record: the registration notice. */
	KTEST_EXPECT_TRUE(test, !strncmp(real_out.buf, "printk: console [ktestdefer0] enabled\n", 38));
	KTEST_EXPECT_NOT_NULL(test, strstr(real_out.buf, "ktest: while stopped\n"));
}

/* The "console=" table, saved and restored around the cases that change it. */
struct cmdline_swap {
	struct console_cmdline saved[MAX_CMDLINECONSOLES];
	int saved_preferred, saved_set;

	cmdline_swap()
	{
		memcpy(saved, console_cmdline, sizeof(saved));
		saved_preferred = preferred_console;
		saved_set = console_set_on_cmdline;
		memset(console_cmdline, 0, sizeof(saved));
		preferred_console = -1;
	}
	~cmdline_swap()
	{
		memcpy(console_cmdline, saved, sizeof(saved));
		preferred_console = saved_preferred;
		console_set_on_cmdline = saved_set;
	}
};

int entries(void)
{
	int n = 0;

	while (n < MAX_CMDLINECONSOLES && console_cmdline[n].name[0])
		n++;
	return n;
}

void console_option_parsing(struct ktest *test)
{
	static char opts[12][40];
	static const char *const values[] = {
		"ttyS0,115200", "tty0", "0", "", "null", "ttyS1,9600n8,extra", "hvc", "averyveryverylongconsolename5",
	};
	cmdline_swap swap;

	for (size_t i = 0; i < ARRAY_SIZE(values); i++) {
		strcpy(opts[i], values[i]);
		KTEST_EXPECT_EQ(test, console_setup(opts[i]), 1);
	}
	KTEST_EXPECT_EQ(test, console_set_on_cmdline, 1);

	KTEST_ASSERT_EQ(test, entries(), 6);
	KTEST_EXPECT_STREQ(test, console_cmdline[0].name, "ttyS");
	KTEST_EXPECT_EQ(test, console_cmdline[0].index, 0);
	KTEST_EXPECT_STREQ(test, console_cmdline[0].options, "115200");
	KTEST_EXPECT_TRUE(test, console_cmdline[0].user_specified);
	KTEST_EXPECT_STREQ(test, console_cmdline[1].name, "tty");
	KTEST_EXPECT_NULL(test, console_cmdline[1].options);
	/* "0" named ttyS0 again; "" and "null" both name ttynull0. */
	KTEST_EXPECT_STREQ(test, console_cmdline[2].name, "ttynull");
	KTEST_EXPECT_EQ(test, console_cmdline[2].index, 0);
	KTEST_EXPECT_STREQ(test, console_cmdline[3].name, "ttyS");
	KTEST_EXPECT_EQ(test, console_cmdline[3].index, 1);
	KTEST_EXPECT_STREQ(test, console_cmdline[3].options, "9600n8,extra");
	KTEST_EXPECT_STREQ(test, console_cmdline[4].name, "hvc");
	/* The name is read up to 19 characters and stored up to 15. */
	KTEST_EXPECT_STREQ(test, console_cmdline[5].name, "averyveryverylo");
	KTEST_EXPECT_EQ(test, console_cmdline[5].index, 0);
	/* The last option names the preferred console. */
	KTEST_EXPECT_EQ(test, preferred_console, 5);

	strcpy(opts[8], "tty0");
	console_setup(opts[8]);
	KTEST_EXPECT_EQ(test, preferred_console, 1);

	/* Eight entries at most: a ninth distinct one is ignored. */
	for (int i = 0; i < 3; i++) {
		scnprintf(opts[9 + i], sizeof(opts[0]), "ttyX%d", i);
		console_setup(opts[9 + i]);
	}
	KTEST_EXPECT_EQ(test, entries(), MAX_CMDLINECONSOLES);
	KTEST_EXPECT_STREQ(test, console_cmdline[7].name, "ttyX");
	KTEST_EXPECT_EQ(test, console_cmdline[7].index, 1);
	KTEST_EXPECT_EQ(test, add_preferred_console("ttyX", 2, nullptr), -E2BIG);
	KTEST_EXPECT_EQ(test, add_preferred_console("ttyS", 1, nullptr), 0);
	KTEST_EXPECT_EQ(test, preferred_console, 3);
}

int setup_calls;
char setup_options[32];

int remember_setup(struct console *con, char *options)
{
	setup_calls++;
	strcpy(setup_options, options ? options : "(none)");
	return 0;
}

int refuse_setup(struct console *con, char *options)
{
	return -ENODEV;
}

void console_registration_follows_the_command_line(struct ktest *test)
{
	static char opt_a[] = "ktestcon2,fast", opt_b[] = "ktestother0";
	static struct console named = {
		.name = "ktestcon",
		.write = collect,
		.device = no_tty,
		.setup = remember_setup,
		.index = -1,
		.data = &real_out,
	};
	static struct console other = {
		.name = "ktestother",
		.write = collect,
		.setup = refuse_setup,
		.index = -1,
		.data = &boot_out,
	};
	static struct console unnamed = {
		.name = "ktestnone",
		.write = collect,
		.device = no_tty,
		.index = -1,
		.data = &boot_out,
	};
	cmdline_swap swap;
	console_swap cswap;

	console_setup(opt_a);
	console_setup(opt_b);

	/* It takes its entry's index and options, and heads the empty list. */
	register_console(&named);
	KTEST_EXPECT_EQ(test, setup_calls, 1);
	KTEST_EXPECT_STREQ(test, setup_options, "fast");
	KTEST_EXPECT_EQ(test, (int)named.index, 2);
	KTEST_EXPECT_TRUE(test, named.flags & CONSOLE_ENABLED);
	KTEST_EXPECT_TRUE(test, console_drivers == &named);

	/* A console whose setup fails is not registered. */
	register_console(&other);
	KTEST_EXPECT_FALSE(test, other.flags & CONSOLE_ENABLED);
	KTEST_EXPECT_TRUE(test, named.next == nullptr);

	/* With a preferred command-line console, an unnamed one is not enabled by default. */
	register_console(&unnamed);
	KTEST_EXPECT_FALSE(test, unnamed.flags & CONSOLE_ENABLED);
	KTEST_EXPECT_TRUE(test, named.next == nullptr);

	KTEST_EXPECT_EQ(test, unregister_console(&named), 0);
	KTEST_EXPECT_EQ(test, unregister_console(&unnamed), -ENODEV);
}

/*
 * Booted with "log_buf_len=1M": start-up moved every early record into the
 * larger ring, numbered from 0 as before. Skipped on other boots.
 */
void log_buf_moves_early_records(struct ktest *test)
{
	static char early_text[PRINTKRB_RECORD_MAX];
	struct printk_info early_info, info;
	struct printk_record r;
	u64 seq, copied = 0;

	if (prb == &printk_rb_static)
		KTEST_SKIP(test, "the static log ring is in use (boot with log_buf_len=1M)");

	KTEST_EXPECT_EQ(test, log_buf_len_get(), 1U << 20);
	KTEST_EXPECT_TRUE(test, log_buf_addr_get() == prb->text_data_ring.data);
	KTEST_EXPECT_EQ(test, prb->text_data_ring.size_bits, 20u);
	KTEST_EXPECT_EQ(test, prb->desc_ring.count_bits, 15u);
	KTEST_EXPECT_EQ(test, prb_first_valid_seq(prb), 0u);

	/* Every record of the static ring has its copy under the same number. */
	prb_rec_init_rd(&r, &early_info, early_text, sizeof(early_text));
	prb_for_each_record(0, &printk_rb_static, seq, &r) {
		KTEST_ASSERT_TRUE(test, read_seq(early_info.seq, &info));
		KTEST_EXPECT_EQ(test, info.text_len, early_info.text_len);
		KTEST_EXPECT_EQ(test, memcmp(text_buf, early_text, early_info.text_len), 0);
		KTEST_EXPECT_EQ(test, (int)info.level, (int)early_info.level);
		copied++;
	}
	KTEST_EXPECT_GT(test, copied, 0u);
	KTEST_EXPECT_EQ(test, copied, prb_next_seq(&printk_rb_static));

	/* The first record is the banner. */
	KTEST_ASSERT_TRUE(test, read_seq(0, &info));
	KTEST_EXPECT_TRUE(test, !strncmp(text_buf, "Vatok version ", 14));
}

const struct ktest_case printk_cases[] = {
	KTEST_CASE(printk_levels_and_prefixes),
	KTEST_CASE(printk_long_message_is_cut),
	KTEST_CASE(printk_truncated_marker),
	KTEST_CASE(printk_continuation_joins),
	KTEST_CASE(printk_continuation_limit),
	KTEST_CASE(printk_recursion_limit),
	KTEST_CASE(printk_plain_and_extended_text),
	KTEST_CASE(console_boot_console_gives_way),
	KTEST_CASE(console_dropped_notice_and_level),
	KTEST_CASE(console_deferred_suspended_and_replayed),
	KTEST_CASE(console_option_parsing),
	KTEST_CASE(console_registration_follows_the_command_line),
	KTEST_CASE(log_buf_moves_early_records),
	{},
};

} // namespace

KTEST_SUITE(printk, printk_cases);
KTEST_SUITE(kmsg_dump, kmsg_dump_cases);
