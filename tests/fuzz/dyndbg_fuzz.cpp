/*
 * Dynamic debug queries as an administrator writes them: the text goes
 * through the control-file write path (a NUL-terminated copy of exactly
 * the written bytes) against a small set of sites. A query either fails
 * with -EINVAL and changes nothing, or reports how many sites matched;
 * no site ever gets a flag outside the five known ones.
 */
#include <vatok/dynamic_debug.h>
#include <vatok/errno.h>
#include <vatok/string.h>

#include "fuzz_common.h"

namespace {

const char *classes[] = { "LOW", "HIGH" };
const char modname[] = "fz";
struct ddebug_class_map map = { .mod_name = "fz", .class_names = classes, .length = 2, .base = 4,
				.map_type = DD_CLASS_TYPE_DISJOINT_BITS };

struct _ddebug make(const char *func, const char *file, const char *fmt, unsigned int line, unsigned int cls)
{
	struct _ddebug d = {};
	d.modname = modname;
	d.function = func;
	d.filename = file;
	d.format = fmt;
	d.lineno = line;
	d.class_id = cls;
	return d;
}

struct _ddebug sites[4] = {
	make("alpha", "drivers/a/b.c", "start %d\n", 1, _DPRINTK_CLASS_DFLT),
	make("beta", "drivers/a/c.c", "say \"hi\"\t\n", 200000, _DPRINTK_CLASS_DFLT),
	make("gamma", "b.c", "", 0, 4),
	make("delta", "x/y/z.c", "end", 77, 5),
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static bool ready = [] {
		struct _ddebug_info info = { sites, &map, 4, 1 };
		return ddebug_add_module(&info, modname) == 0;
	}();
	FUZZ_CHECK(ready);
	if (size > 4200)
		return 0;

	for (auto &s : sites)
		s.flags = 0;

	std::unique_ptr<char[]> text(new char[size ? size : 1]);
	memcpy(text.get(), data, size);
	bool single = !memchr(data, ';', size) && !memchr(data, '\n', size);

	/* The host stand-in reads "user" memory directly. */
	loff_t pos = 0;
	ssize_t ret = ddebug_proc_write((const char __user *)text.get(), size, &pos);
	if (size >= 4096) {
		FUZZ_CHECK(ret == -E2BIG);
		return 0;
	}
	FUZZ_CHECK(ret == (ssize_t)size || ret == -EINVAL);
	FUZZ_CHECK(pos == (ret < 0 ? 0 : (loff_t)size));
	for (auto &s : sites) {
		FUZZ_CHECK((s.flags & ~0x1fu) == 0);
		if (ret < 0 && single)
			FUZZ_CHECK(s.flags == 0);
	}
	return 0;
}
