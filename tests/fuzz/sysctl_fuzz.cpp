/*
 * Sysctl value text written by user space: every value handler gets the
 * bytes as the proc layer hands them over (NUL-terminated just past the
 * count, in a heap block of exactly that size) at a fuzzed position and
 * strict-write mode. A handler may refuse, but must never report more
 * consumed than written, store a value outside its range, or leave a
 * string or bitmap half changed on failure.
 */
#include <vatok/bitmap.h>
#include <vatok/errno.h>
#include <vatok/string.h>
#include <vatok/sysctl.h>

#include "fuzz_common.h"

namespace {

int run(struct ctl_table *t, const std::string &text, loff_t pos, size_t *consumed)
{
	std::unique_ptr<char[]> buf(new char[text.size() + 1]);
	memcpy(buf.get(), text.data(), text.size());
	buf[text.size()] = '\0';
	size_t len = text.size();
	loff_t p = pos;
	int ret = t->proc_handler(t, 1, buf.get(), &len, &p);
	FUZZ_CHECK(ret == 0 || ret == -EINVAL || ret == -ENOMEM);
	if (ret == 0) {
		FUZZ_CHECK(len <= text.size());
		FUZZ_CHECK(p == pos + (loff_t)len || p == pos);
	}
	*consumed = len;
	return ret;
}

void read_back(struct ctl_table *t, size_t room)
{
	std::unique_ptr<char[]> buf(new char[room ? room : 1]);
	size_t len = room;
	loff_t pos = 0;
	FUZZ_CHECK(t->proc_handler(t, 0, buf.get(), &len, &pos) == 0);
	FUZZ_CHECK(len <= room);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	FuzzedDataProvider fdp(data, size);
	int which = fdp.ConsumeIntegralInRange<int>(0, 7);
	loff_t pos = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<int>(0, 64) : 0;
	sysctl_writes_strict = fdp.ConsumeIntegralInRange<int>(-1, 1);
	size_t room = fdp.ConsumeIntegralInRange<size_t>(0, 64);
	std::string text = fdp.ConsumeRemainingBytesAsString();
	size_t consumed;

	static const int lo = -7, hi = 1000;
	static const unsigned int ulo = 3, uhi = 200;
	static const unsigned long llo = 10, lhi = 1UL << 40;
	int ints[3] = {};
	unsigned int u = ulo;
	u8 byte = ulo;
	unsigned long longs[2] = { llo, llo };
	char str[9] = "init";
	unsigned long *map = bitmap_zalloc(100, GFP_KERNEL);
	set_bit(42, map);

	struct ctl_table t = {};
	t.procname = "fuzz";
	switch (which) {
	case 0:
		t = { .procname = "i", .data = ints, .maxlen = sizeof(ints), .proc_handler = proc_dointvec };
		break;
	case 1:
		t = { .procname = "m", .data = ints, .maxlen = sizeof(ints), .proc_handler = proc_dointvec_minmax,
		      .extra1 = (void *)&lo, .extra2 = (void *)&hi };
		break;
	case 2:
		t = { .procname = "j", .data = ints, .maxlen = sizeof(ints), .proc_handler = proc_dointvec_jiffies };
		break;
	case 3:
		t = { .procname = "u", .data = &u, .maxlen = sizeof(u), .proc_handler = proc_douintvec_minmax,
		      .extra1 = (void *)&ulo, .extra2 = (void *)&uhi };
		break;
	case 4:
		t = { .procname = "b", .data = &byte, .maxlen = 1, .proc_handler = proc_dou8vec_minmax,
		      .extra1 = (void *)&ulo, .extra2 = (void *)&uhi };
		break;
	case 5:
		t = { .procname = "l", .data = longs, .maxlen = sizeof(longs),
		      .proc_handler = proc_doulongvec_ms_jiffies_minmax, .extra1 = (void *)&llo,
		      .extra2 = (void *)&lhi };
		break;
	case 6:
		t = { .procname = "s", .data = str, .maxlen = sizeof(str), .proc_handler = proc_dostring };
		break;
	default:
		t = { .procname = "map", .data = &map, .maxlen = 100, .proc_handler = proc_do_large_bitmap };
		break;
	}

	int ret = run(&t, text, pos, &consumed);
	switch (which) {
	case 1:
		for (int v : ints)
			FUZZ_CHECK(v == 0 || (v >= lo && v <= hi));
		break;
	case 3:
		FUZZ_CHECK(u >= ulo && u <= uhi);
		break;
	case 4:
		FUZZ_CHECK(byte >= ulo && byte <= uhi);
		break;
	case 5:
		for (unsigned long v : longs)
			FUZZ_CHECK(v >= llo && v <= lhi);
		break;
	case 6:
		FUZZ_CHECK(memchr(str, 0, sizeof(str)) != nullptr);
		break;
	case 7:
		if (ret)
			FUZZ_CHECK(test_bit(42, map) && bitmap_weight(map, 100) == 1);
		break;
	}
	read_back(&t, room);
	bitmap_free(map);
	return 0;
}
