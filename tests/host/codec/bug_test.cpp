/*
 * Warning and trap reports over a real bug table: trap sites and their
 * 12-byte entries are emitted here exactly as the assertion macros emit
 * them in the kernel (each displacement taken from its own field), and the
 * linker collects them into __bug_table.
 */
#include <vatok/bug.h>

#include <vatok_host/bug.h>
#include <vatok_host/shim.h>

#define BUG_SITE(name) ".globl " #name "\n.hidden " #name "\n" #name ":\tud2\n"
#define BUG_ENTRY(name, file, line, flags)      \
	"2:\t.long " #name " - .\n"             \
	"\t.long " file "\n"                    \
	"\t.word " #line "\n"                   \
	"\t.word " #flags "\n"

asm(".pushsection .text.vatok_bug_sites,\"ax\"\n"
    BUG_SITE(bug_site_warn) BUG_SITE(bug_site_once) BUG_SITE(bug_site_nocut)
    BUG_SITE(bug_site_bug) BUG_SITE(bug_site_anon) BUG_SITE(bug_site_unlisted)
    ".globl bug_site_nop\n.hidden bug_site_nop\nbug_site_nop:\tnop\n\tnop\n"
    ".popsection\n"
    ".pushsection .rodata.vatok_bug_file,\"a\"\n"
    ".Lvatok_bug_file:\t.asciz \"lib/bugtest.c\"\n"
    ".popsection\n"
    ".pushsection __bug_table,\"aw\"\n"
    BUG_ENTRY(bug_site_warn, ".Lvatok_bug_file - .", 10, 0x0901)
    BUG_ENTRY(bug_site_once, ".Lvatok_bug_file - .", 20, 0x0903)
    BUG_ENTRY(bug_site_nocut, ".Lvatok_bug_file - .", 30, 0x0909)
    BUG_ENTRY(bug_site_bug, ".Lvatok_bug_file - .", 40, 0x0000)
    BUG_ENTRY(bug_site_anon, "0", 50, 0x0000)
    BUG_ENTRY(bug_site_nop, ".Lvatok_bug_file - .", 60, 0x0901)
    ".popsection\n");

extern "C" char bug_site_warn[], bug_site_once[], bug_site_nocut[], bug_site_bug[], bug_site_anon[],
	bug_site_unlisted[], bug_site_nop[];

namespace {

const std::string cut_here = "------------[ cut here ]------------";

unsigned long addr(const char *site)
{
	return reinterpret_cast<unsigned long>(site);
}

bool has(const std::string &log, const std::string &what)
{
	return log.find(what) != std::string::npos;
}

TEST(report_bug, table_entries_decode_their_sites)
{
	struct bug_entry *b = find_bug(addr(bug_site_bug));
	ASSERT_NE(b, nullptr);
	const char *file;
	unsigned int line;
	bug_get_file_line(b, &file, &line);
	EXPECT_STREQ(file, "lib/bugtest.c");
	EXPECT_EQ(line, 40u);
	EXPECT_EQ(find_bug(addr(bug_site_unlisted)), nullptr);
	EXPECT_EQ(find_bug(addr(bug_site_warn) + 1), nullptr);
}

TEST(report_bug, warnings_report_and_continue)
{
	vatok_host::take_log();
	EXPECT_EQ(report_bug(addr(bug_site_warn), nullptr), BUG_TRAP_TYPE_WARN);
	std::string log = vatok_host::take_log();
	EXPECT_TRUE(has(log, cut_here)) << log;
	EXPECT_TRUE(has(log, "WARNING: CPU: 0 PID: 1 at lib/bugtest.c:10")) << log;

	/* Not report-once: it reports every time. */
	EXPECT_EQ(report_bug(addr(bug_site_warn), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_TRUE(has(vatok_host::take_log(), "lib/bugtest.c:10"));

	/* The caller printed the banner already. */
	EXPECT_EQ(report_bug(addr(bug_site_nocut), nullptr), BUG_TRAP_TYPE_WARN);
	log = vatok_host::take_log();
	EXPECT_FALSE(has(log, cut_here)) << log;
	EXPECT_TRUE(has(log, "lib/bugtest.c:30")) << log;
}

TEST(report_bug, once_warnings_are_silent_until_cleared)
{
	generic_bug_clear_once();
	vatok_host::take_log();
	EXPECT_EQ(report_bug(addr(bug_site_once), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_TRUE(has(vatok_host::take_log(), "lib/bugtest.c:20"));
	EXPECT_EQ(report_bug(addr(bug_site_once), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(vatok_host::take_log(), "");

	generic_bug_clear_once();
	EXPECT_EQ(report_bug(addr(bug_site_once), nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_TRUE(has(vatok_host::take_log(), "lib/bugtest.c:20"));
}

TEST(report_bug, fatal_assertions_and_unknown_traps)
{
	vatok_host::take_log();
	EXPECT_EQ(report_bug(addr(bug_site_bug), nullptr), BUG_TRAP_TYPE_BUG);
	std::string log = vatok_host::take_log();
	EXPECT_TRUE(has(log, cut_here));
	EXPECT_TRUE(has(log, "kernel BUG at lib/bugtest.c:40!")) << log;

	EXPECT_EQ(report_bug(addr(bug_site_anon), nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_TRUE(has(vatok_host::take_log(), "[verbose debug info unavailable]"));

	/* A trap without an entry, and an entry whose site is not a trap. */
	EXPECT_EQ(report_bug(addr(bug_site_unlisted), nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_EQ(report_bug(addr(bug_site_nop), nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_EQ(vatok_host::take_log(), "");
}

TEST(bug_reports, lock_debugging_switches_off_once)
{
	int verbose = vatok_host::console_verbose_calls();
	debug_locks = 1;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	EXPECT_EQ(vatok_host::console_verbose_calls(), verbose + 1);

	debug_locks = 1;
	debug_locks_silent = 1;
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
	debug_locks_silent = 0;
	debug_locks = 1;
}

TEST(bug_reports, nested_oopses_wake_the_log_reader_once)
{
	int woken = vatok_host::klogd_wakeups();
	bust_spinlocks(1);
	bust_spinlocks(1);
	EXPECT_EQ(oops_in_progress, 2);
	bust_spinlocks(0);
	EXPECT_EQ(vatok_host::klogd_wakeups(), woken);
	bust_spinlocks(0);
	EXPECT_EQ(oops_in_progress, 0);
	EXPECT_EQ(vatok_host::klogd_wakeups(), woken + 1);
	EXPECT_EQ(vatok_host::console_unblank_calls() >= 2, true);
}

} // namespace
