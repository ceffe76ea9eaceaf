/*
 * The in-kernel test runner: selects suites and cases from the command
 * line ("ktest.filter=suite[.case],..." with '*' wildcards), runs them,
 * reports in TAP on the console and leaves QEMU through the debug-exit
 * port with the verdict. The closing line carries the salt given on the
 * command line ("ktest.salt="), so a truncated or stale log never passes.
 */
#include <asm/io.h>
#include <asm/setup.h>
#include <asm/special_insns.h>
#include <vatok/kernel.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/radix-tree.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>

extern "C" {
extern const struct ktest_suite *const __start_ktest_suites[];
extern const struct ktest_suite *const __stop_ktest_suites[];
}

#define KTEST_EXIT_PORT 0xf4
#define KTEST_EXIT_PASS 0x10
#define KTEST_EXIT_FAIL 0x11

static char filter[512];
static char salt[64];

static void ktest_diag(struct ktest *test, const char *text)
{
	printk("# %s.%s: %s\n", test->suite, test->name, text);
}

bool ktest_check(struct ktest *test, bool ok, const char *file, int line, const char *what)
{
	char buf[256];

	if (ok)
		return true;
	test->status = KTEST_FAILURE;
	snprintf(buf, sizeof(buf), "%s:%d: %s failed", file, line, what);
	ktest_diag(test, buf);
	return false;
}

bool ktest_check_values(struct ktest *test, bool ok, const char *file, int line, const char *what,
			long long left, long long right)
{
	char buf[320];

	if (ok)
		return true;
	test->status = KTEST_FAILURE;
	snprintf(buf, sizeof(buf), "%s:%d: %s failed: %lld (0x%llx) vs %lld (0x%llx)", file, line, what, left,
		 left, right, right);
	ktest_diag(test, buf);
	return false;
}

bool ktest_check_strings(struct ktest *test, const char *a, const char *b, const char *file, int line,
			 const char *what)
{
	char buf[320];

	if (a && b && !strcmp(a, b))
		return true;
	test->status = KTEST_FAILURE;
	snprintf(buf, sizeof(buf), "%s:%d: %s failed: \"%s\" vs \"%s\"", file, line, what, a ? a : "(null)",
		 b ? b : "(null)");
	ktest_diag(test, buf);
	return false;
}

void ktest_fail(struct ktest *test, const char *file, int line, const char *fmt, ...)
{
	char msg[256], buf[320];
	va_list args;

	va_start(args, fmt);
	vsnprintf(msg, sizeof(msg), fmt, args);
	va_end(args);
	test->status = KTEST_FAILURE;
	snprintf(buf, sizeof(buf), "%s:%d: %s", file, line, msg);
	ktest_diag(test, buf);
}

void ktest_skip(struct ktest *test, const char *reason)
{
	if (test->status != KTEST_FAILURE)
		test->status = KTEST_SKIPPED;
	snprintf(test->skip_reason, sizeof(test->skip_reason), "%s", reason);
}

/* Shell-style match with '*' only. */
static bool glob_match(const char *pat, const char *pend, const char *str)
{
	while (pat < pend) {
		if (*pat == '*') {
			pat++;
			if (pat == pend)
				return true;
			for (; *str; str++)
				if (glob_match(pat, pend, str))
					return true;
			return glob_match(pat, pend, str);
		}
		if (*pat != *str)
			return false;
		pat++;
		str++;
	}
	return *str == '\0';
}

static bool selected(const char *suite, const char *name)
{
	char full[160];
	const char *p = filter;

	if (!filter[0])
		return true;
	snprintf(full, sizeof(full), "%s.%s", suite, name);
	while (*p) {
		const char *end = p;

		while (*end && *end != ',')
			end++;
		if (glob_match(p, end, suite) || glob_match(p, end, full))
			return true;
		p = *end ? end + 1 : end;
	}
	return false;
}

static void copy_option(const char *cmdline, const char *opt, char *out, size_t size)
{
	size_t len = strlen(opt);
	const char *p = cmdline;

	out[0] = '\0';
	while (*p) {
		while (*p == ' ')
			p++;
		if (!strncmp(p, opt, len)) {
			size_t n = 0;

			p += len;
			while (p[n] && p[n] != ' ' && n < size - 1)
				n++;
			memcpy(out, p, n);
			out[n] = '\0';
		}
		while (*p && *p != ' ')
			p++;
	}
}

static unsigned long read_flags(void)
{
	unsigned long flags;

	asm volatile("pushfq; popq %0" : "=r"(flags));
	return flags;
}

[[noreturn]] static void ktest_exit(bool pass)
{
	outb(pass ? KTEST_EXIT_PASS : KTEST_EXIT_FAIL, KTEST_EXIT_PORT);
	/* Without the debug-exit device, stop here. */
	halt_forever();
}

void ktest_run_from_cmdline(const char *cmdline)
{
	const struct ktest_suite *const *s;
	unsigned int total = 0, n = 0, passed = 0, failed = 0, skipped = 0;

	copy_option(cmdline, "ktest.filter=", filter, sizeof(filter));
	copy_option(cmdline, "ktest.salt=", salt, sizeof(salt));

	for (s = __start_ktest_suites; s < __stop_ktest_suites; s++)
		for (const struct ktest_case *c = (*s)->cases; c->run_case; c++)
			if (selected((*s)->name, c->name))
				total++;

	printk("TAP version 13\n");
	printk("1..%u\n", total);

	for (s = __start_ktest_suites; s < __stop_ktest_suites; s++) {
		for (const struct ktest_case *c = (*s)->cases; c->run_case; c++) {
			struct ktest test = {};
			unsigned long flags_before;
			const char *leak;

			if (!selected((*s)->name, c->name))
				continue;
			n++;
			test.suite = (*s)->name;
			test.name = c->name;
			test.status = KTEST_SUCCESS;

			ktest_services_reset();
			flags_before = read_flags();
			c->run_case(&test);

			/* A case must leave no lock held and the interrupt state as it found it. */
			leak = ktest_services_check();
			if (leak) {
				test.status = KTEST_FAILURE;
				ktest_diag(&test, leak);
			}
			if ((read_flags() ^ flags_before) & 0x200) {
				test.status = KTEST_FAILURE;
				ktest_diag(&test, "interrupt state not restored");
				if (flags_before & 0x200)
					asm volatile("sti");
				else
					asm volatile("cli");
			}

			switch (test.status) {
			case KTEST_SUCCESS:
				passed++;
				printk("ok %u - %s.%s\n", n, test.suite, test.name);
				break;
			case KTEST_SKIPPED:
				skipped++;
				printk("ok %u - %s.%s # SKIP %s\n", n, test.suite, test.name, test.skip_reason);
				break;
			default:
				failed++;
				printk("not ok %u - %s.%s\n", n, test.suite, test.name);
				break;
			}
		}
	}

	printk("# ktest: %u passed, %u failed, %u skipped\n", passed, failed, skipped);
	printk("ktest-done salt=%s result=%s\n", salt, failed ? "fail" : "pass");
	ktest_exit(failed == 0);
}

/* Cases that end the boot run only when the command line asks for them. */
bool ktest_crash_requested(struct ktest *test)
{
	const char *p = strstr(boot_command_line, "ktest.crash");

	if (p && (p == boot_command_line || p[-1] == ' ') && (p[11] == '\0' || p[11] == ' '))
		return true;
	ktest_skip(test, "needs ktest.crash: the case ends the boot");
	return false;
}
