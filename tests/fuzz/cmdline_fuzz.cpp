/*
 * The command-line scanners: a whole command line split into words with
 * next_arg and argv_split, number lists read with get_option/get_options
 * into arrays of exactly the size given (the count reported never exceeds
 * what was stored), sizes read with memparse, option lists searched with
 * parse_option_str, and a number list copied from user memory and parsed
 * the way array-writing interfaces do (count first, then fill).
 */
#include <vatok/argv_split.h>
#include <vatok/cmdline.h>
#include <vatok/errno.h>
#include <vatok/err.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>
#include <vatok_host/uaccess.h>

#include "fuzz_common.h"

namespace {

void check_get_options(const char *s, size_t len, int nints)
{
	std::unique_ptr<int[]> ints(new int[nints]);
	char *end = get_options(s, nints, ints.get());
	FUZZ_CHECK(end >= s && end <= s + len);
	FUZZ_CHECK(ints[0] >= 0 && ints[0] <= nints - 1, "count beyond the array");
}

/* Count, allocate, fill: what an interface taking "1,3-5" from user space does. */
void check_int_array_user(const std::string &text)
{
	vatok_host::user_pages up;
	size_t n = std::min<size_t>(text.size(), 4000);
	const char __user *u = up.place_at_end(text.data(), n);
	char *buf = (char *)memdup_user_nul(u, n);
	FUZZ_CHECK(!IS_ERR(buf));
	int count;
	get_options(buf, 0, &count);
	if (count >= 0 && count < 1 << 16) {
		int *ints = (int *)kcalloc(count + 1, sizeof(int), GFP_KERNEL);
		FUZZ_CHECK(ints);
		get_options(buf, count + 1, ints);
		FUZZ_CHECK(ints[0] >= 0 && ints[0] <= count, "count beyond the array");
		kfree(ints);
	}
	kfree(buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	int nints = 1 + fdp.ConsumeIntegral<uint8_t>() % 32;
	std::string option = fdp.ConsumeRandomLengthString(32);
	std::string text = fdp.ConsumeRemainingBytesAsString();
	fuzz::cstring s(text);
	const size_t len = strlen(s.get());

	check_get_options(s.get(), len, nints);
	check_int_array_user(std::string(s.get(), len));

	/* get_option walks a list one number at a time, always forward. */
	char *p = s.get();
	for (int guard = 0; guard < 4096; guard++) {
		int v;
		char *before = p;
		int r = get_option(&p, &v);
		FUZZ_CHECK(r >= 0 && r <= 3);
		FUZZ_CHECK(p >= s.get() && p <= s.get() + len);
		if (r == 0 || r == 1)
			break;
		FUZZ_CHECK(p > before, "no progress");
		if (r == 3)
			p++;
	}

	char *end;
	(void)memparse(s.get(), &end);
	FUZZ_CHECK(end >= s.get() && end <= s.get() + len);

	fuzz::cstring opt(option);
	(void)parse_option_str(s.get(), opt.get());

	/* Split into words: each word and value lies inside the line. */
	fuzz::cstring line(std::string(s.get(), len));
	char *args = skip_spaces(line.get());
	char *const lo = line.get(), *const hi = line.get() + len;
	for (int guard = 0; *args && guard < 4096; guard++) {
		char *param, *val;
		char *next = next_arg(args, &param, &val);
		FUZZ_CHECK(next > args && next <= hi, "next_arg made no progress");
		FUZZ_CHECK(param >= lo && param <= hi && strlen(param) <= (size_t)(hi - param));
		if (val)
			FUZZ_CHECK(val >= lo && val <= hi && strlen(val) <= (size_t)(hi - val));
		args = next;
	}

	int argc = -1;
	char **argv = argv_split(GFP_KERNEL, s.get(), &argc);
	if (argv) {
		FUZZ_CHECK(argc >= 0 && argv[argc] == nullptr);
		for (int i = 0; i < argc; i++)
			FUZZ_CHECK(argv[i] && *argv[i]);
		argv_free(argv);
	}
	return 0;
}
