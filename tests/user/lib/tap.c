/* TAP output into the result page; the kernel prints and judges it. */
#include <vuser.h>

static int test_number;

static void emit(const char *s)
{
	volatile struct vuser_result *r = VUSER_RESULT;

	while (*s && r->len < sizeof(r->text) - 1)
		r->text[r->len++] = *s++;
	r->text[r->len] = '\0';
}

static void emit_line(const char *prefix, const char *fmt, __builtin_va_list ap)
{
	char line[200];
	int n = snprintf_user(line, sizeof(line), "%s", prefix);

	vsnprintf_user(line + n, sizeof(line) - (size_t)n, fmt, ap);
	emit(line);
	emit("\n");
}

void tap_plan(int n)
{
	char line[32];
	volatile struct vuser_result *r = VUSER_RESULT;

	r->magic = VUSER_RESULT_MAGIC;
	r->planned = (u32)n;
	snprintf_user(line, sizeof(line), "1..%d\n", n);
	emit(line);
}

void tap_ok(int ok, const char *fmt, ...)
{
	char prefix[32];
	__builtin_va_list ap;
	volatile struct vuser_result *r = VUSER_RESULT;

	test_number++;
	if (ok)
		r->passed++;
	else
		r->failed++;
	snprintf_user(prefix, sizeof(prefix), "%s %d - ", ok ? "ok" : "not ok", test_number);
	__builtin_va_start(ap, fmt);
	emit_line(prefix, fmt, ap);
	__builtin_va_end(ap);
}

void tap_diag(const char *fmt, ...)
{
	__builtin_va_list ap;

	__builtin_va_start(ap, fmt);
	emit_line("# ", fmt, ap);
	__builtin_va_end(ap);
}

int tap_done(void)
{
	volatile struct vuser_result *r = VUSER_RESULT;

	return r->failed == 0 && r->passed == r->planned ? 0 : 1;
}
