/*
 * Warnings in the running kernel: each one is a real ud2 trap that the
 * invalid-opcode path hands to report_bug, is reported with this file's
 * name and its line, taints the kernel and lets the case carry on after
 * the trap. The reports themselves go to the console, which a case cannot
 * read; tests/ktest/check_warning_log.py checks them in the serial log,
 * using the "reports: N" note on each warning line below: how many
 * reports that line must leave in the log.
 */
#include <vatok/bug.h>
#include <vatok/ktest.h>
#include <vatok/panic.h>
#include <vatok/string.h>

namespace {

/* Read at run time, so the compiler cannot fold the conditions away. */
volatile int three = 3;

/* The table entry of the warning on `line` of this file, or NULL. */
struct bug_entry *entry_at(unsigned int line)
{
	for (struct bug_entry *bug = __start___bug_table; bug < __stop___bug_table; bug++) {
		const char *file;
		unsigned int l;

		bug_get_file_line(bug, &file, &l);
		if (l == line && file && !strcmp(file, __FILE__))
			return bug;
	}
	return nullptr;
}

unsigned long trap_address(const struct bug_entry *bug)
{
	return (unsigned long)&bug->bug_addr_disp + bug->bug_addr_disp;
}

/*
 * The entry must describe the trap that just fired: a warning whose trap
 * address find_bug maps back to it, holding the two ud2 bytes, and whose
 * file and line decode to this file and the warning's line.
 */
void check_entry(struct ktest *test, struct bug_entry *bug, unsigned int line)
{
	const char *file;
	unsigned int l;
	unsigned long addr;

	KTEST_ASSERT_NOT_NULL(test, bug);
	addr = trap_address(bug);
	KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_WARNING);
	KTEST_EXPECT_EQ(test, (unsigned int)BUG_GET_TAINT(bug), (unsigned int)TAINT_WARN);
	KTEST_EXPECT_TRUE(test, find_bug(addr) == bug);
	KTEST_EXPECT_TRUE(test, is_valid_bugaddr(addr));
	bug_get_file_line(find_bug(addr), &file, &l);
	KTEST_EXPECT_STREQ(test, file, __FILE__);
	KTEST_EXPECT_EQ(test, l, line);
}

void warn_on_reports_and_carries_on(struct ktest *test)
{
	volatile bool carried_on = false;
	int quiet, ret;
	unsigned int line;

	quiet = WARN_ON(three != 3); /* reports: 0 */
	KTEST_EXPECT_EQ(test, quiet, 0);

	ret = WARN_ON(three == 3); line = __LINE__; /* reports: 1 */
	carried_on = true;

	KTEST_EXPECT_EQ(test, ret, 1);
	KTEST_EXPECT_TRUE(test, carried_on);
	KTEST_EXPECT_TRUE(test, test_taint(TAINT_WARN));

	struct bug_entry *bug = entry_at(line);
	check_entry(test, bug, line);
	if (bug) {
		/* A plain warning reports every time: it never gets the already-reported bit. */
		KTEST_EXPECT_FALSE(test, bug->flags & (BUGFLAG_ONCE | BUGFLAG_DONE | BUGFLAG_NO_CUT_HERE));
	}
}

unsigned int once_line;

/*
 * One once-warning site. Kept out of line: an inlined or unrolled copy
 * would be a second trap with its own entry and its own once-bit.
 */
noinline int warn_once_site(void)
{
	int ret = WARN_ON_ONCE(three == 3); once_line = __LINE__; /* reports: 2 */

	return ret;
}

void warn_on_once_reports_only_the_first_time(struct ktest *test)
{
	struct bug_entry *bug;

	/* The condition comes back each time, reported or not. */
	KTEST_EXPECT_EQ(test, warn_once_site(), 1);
	bug = entry_at(once_line);
	check_entry(test, bug, once_line);
	KTEST_ASSERT_NOT_NULL(test, bug);
	KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_ONCE);
	KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_DONE);

	KTEST_EXPECT_EQ(test, warn_once_site(), 1);
	KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_DONE);

	/* Silent while the bit stands, trap or not: no report in the log for this call. */
	KTEST_EXPECT_EQ(test, report_bug(trap_address(bug), nullptr), BUG_TRAP_TYPE_WARN);

	/* Cleared, the site reports once more (the second of its two reports), then is silent again. */
	generic_bug_clear_once();
	KTEST_EXPECT_FALSE(test, bug->flags & BUGFLAG_DONE);
	KTEST_EXPECT_EQ(test, warn_once_site(), 1);
	KTEST_EXPECT_EQ(test, warn_once_site(), 1);
	KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_DONE);
}

void warn_prints_its_message(struct ktest *test)
{
	int quiet, ret;
	unsigned int line;

	quiet = WARN(three != 3, "bug_ktest: not printed\n"); /* reports: 0 */
	KTEST_EXPECT_EQ(test, quiet, 0);

	ret = WARN(three == 3, "bug_ktest: three is %d\n", three); line = __LINE__; /* reports: 1 */
	KTEST_EXPECT_EQ(test, ret, 1);

	struct bug_entry *bug = entry_at(line);
	check_entry(test, bug, line);
	if (bug) {
		/* __warn_printk printed the banner before the message. */
		KTEST_EXPECT_TRUE(test, bug->flags & BUGFLAG_NO_CUT_HERE);
	}
}

/* After the reports above, the kernel is still running the suite: this case proves it. */
void unknown_trap_addresses_are_not_bugs(struct ktest *test)
{
	unsigned long not_a_trap = (unsigned long)&unknown_trap_addresses_are_not_bugs;

	KTEST_EXPECT_NULL(test, find_bug(not_a_trap));
	KTEST_EXPECT_EQ(test, report_bug(not_a_trap, nullptr), BUG_TRAP_TYPE_NONE);
	/* A user-range address is refused before its bytes are read. */
	KTEST_EXPECT_EQ(test, report_bug(0x1000, nullptr), BUG_TRAP_TYPE_NONE);
}

const struct ktest_case bug_cases[] = {
	KTEST_CASE(warn_on_reports_and_carries_on),
	KTEST_CASE(warn_on_once_reports_only_the_first_time),
	KTEST_CASE(warn_prints_its_message),
	KTEST_CASE(unknown_trap_addresses_are_not_bugs),
	{},
};

} // namespace

KTEST_SUITE(bug, bug_cases);
