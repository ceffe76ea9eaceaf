/*
 * Dynamic debug: query parsing and its error messages, matching by module,
 * file, function, format, line and class, the control file's write and read
 * sides, the printed prefixes and the "dyndbg" parameters.
 */
#include <vatok/dynamic_debug.h>
#include <vatok/errno.h>
#include <vatok/seq_file.h>
#include <vatok/string.h>

#include <vatok_host/shim.h>
#include <vatok_host/uaccess.h>

namespace {

struct _ddebug site(const char *mod, const char *func, const char *file, const char *fmt, unsigned int line,
		    unsigned int cls = _DPRINTK_CLASS_DFLT)
{
	struct _ddebug d = {};
	d.modname = mod;
	d.function = func;
	d.filename = file;
	d.format = fmt;
	d.lineno = line;
	d.class_id = cls;
	return d;
}

const char *foo_classes[] = { "FOO", "BAR" };

class dyndbg : public ::testing::Test {
protected:
	/* Names are registered by pointer: each table keeps its own. */
	const char *foo = "foo";
	const char *bar = "bar";
	struct _ddebug foo_sites[5] = {
		site(foo, "probe_one", "drivers/x/y.c", "probe %d\n", 120),
		site(foo, "remove", "drivers/x/y.c", "removing\n", 131),
		site(foo, "probe_two", "drivers/x/z.c", "about to probe\n", 50),
		site(foo, "classed", "drivers/x/y.c", "class foo\n", 10, 0),
		site(foo, "classed", "drivers/x/y.c", "class bar\n", 11, 1),
	};
	struct _ddebug bar_sites[1] = { site(bar, "bar_fn", "lib/bar.c", "bar\n", 7) };
	struct ddebug_class_map foo_map = { .mod_name = "foo", .class_names = foo_classes, .length = 2, .base = 0,
					    .map_type = DD_CLASS_TYPE_DISJOINT_NAMES };

	void SetUp() override
	{
		struct _ddebug_info foo_info = { foo_sites, &foo_map, 5, 1 };
		struct _ddebug_info bar_info = { bar_sites, nullptr, 1, 0 };
		ASSERT_EQ(ddebug_add_module(&foo_info, foo), 0);
		ASSERT_EQ(ddebug_add_module(&bar_info, bar), 0);
		vatok_host::take_log();
	}
	void TearDown() override
	{
		EXPECT_EQ(ddebug_remove_module(foo), 0);
		EXPECT_EQ(ddebug_remove_module(bar), 0);
		dynamic_debug_verbose = 0;
	}

	int exec(const char *text, const char *mod = nullptr)
	{
		std::string copy(text);
		return ddebug_exec_queries(copy.data(), mod);
	}

	std::string flags() const
	{
		std::string s;
		for (const auto &d : foo_sites)
			s += std::to_string(d.flags) + " ";
		return s + std::to_string(bar_sites[0].flags);
	}

	std::string control()
	{
		char buf[4096];
		struct ddebug_iter iter = {};
		struct seq_file m = { buf, sizeof(buf), 0, &iter };
		loff_t pos = 0;
		void *p = ddebug_proc_start(&m, &pos);
		while (p) {
			ddebug_proc_show(&m, p);
			p = ddebug_proc_next(&m, p, &pos);
		}
		ddebug_proc_stop(&m, p);
		return std::string(buf, m.count);
	}
};

TEST_F(dyndbg, queries_select_sites)
{
	struct row {
		const char *query;
		int matches;
		const char *flags;
	} rows[] = {
		{ "module foo +p", 3, "1 1 1 0 0 0" },
		{ "module f?o =_", 3, "0 0 0 0 0 0" },
		{ "file drivers/x/y.c +p", 2, "1 1 0 0 0 0" },
		{ "file y.c +p", 2, "1 1 0 0 0 0" },
		{ "file y.c:120-130 +p", 1, "1 0 0 0 0 0" },
		{ "file y.c:probe* +p", 1, "1 0 0 0 0 0" },
		{ "func probe* +pmf", 2, "7 0 7 0 0 0" },
		{ "line 0 +p", 4, "1 1 1 0 0 1" },
		{ "line 50- +p", 3, "1 1 1 0 0 0" },
		{ "line -60 +l", 2, "0 0 8 0 0 8" },
		{ "format ^probe +p", 1, "1 0 0 0 0 0" },
		{ "format probe +p", 2, "1 0 1 0 0 0" },
		{ "format 'about to' +p", 1, "0 0 1 0 0 0" },
		{ "format about\\040to +p", 1, "0 0 1 0 0 0" },
		{ "class FOO +p", 1, "0 0 0 1 0 0" },
		{ "class BAZ +p", 0, "0 0 0 0 0 0" },
		{ "module foo +p # comment", 3, "1 1 1 0 0 0" },
		{ "module foo +p; module bar +t\n  # nothing\n", 4, "1 1 1 0 0 16" },
		{ "  ", 0, "0 0 0 0 0 0" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.query);
		EXPECT_EQ(exec(r.query), r.matches);
		EXPECT_EQ(flags(), r.flags);
		exec("module * =_; class FOO =_; class BAR =_");
	}
}

TEST_F(dyndbg, a_caller_module_applies_unless_the_query_names_one)
{
	EXPECT_EQ(exec("func * +p", "bar"), 1);
	EXPECT_EQ(flags(), "0 0 0 0 0 1");
	EXPECT_EQ(exec("module foo func remove +p", "bar"), 1);
	EXPECT_EQ(flags(), "0 1 0 0 0 1");
}

TEST_F(dyndbg, parse_errors_change_nothing_and_say_why)
{
	struct row {
		const char *query;
		const char *message;
	} rows[] = {
		{ "a b c d e f g h i +p", "dyndbg: too many words, legal max <=9\n" },
		{ "func a func b +p", "dyndbg: match-spec:func val:a overridden by b\n" },
		{ "module foo", "dyndbg: bad flag-op f, at start of foo\n" },
		{ "module foo +px", "dyndbg: unknown flag 'x'\n" },
		{ "module foo bar +p", "dyndbg: expecting pairs of match-spec <value>\n" },
		{ "line 20-10 +p", "dyndbg: last-line:10 < 1st-line:20\n" },
		{ "line 1x +p", "dyndbg: bad line-number: 1x\n" },
		{ "line 1 line 2 +p", "dyndbg: match-spec: line used 2x\n" },
		{ "colour red +p", "dyndbg: unknown keyword \"colour\"\n" },
		{ "format 'open +p", "dyndbg: unclosed quote: open +p\n" },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.query);
		EXPECT_EQ(exec(r.query), -EINVAL);
		EXPECT_EQ(flags(), "0 0 0 0 0 0");
		std::string log = vatok_host::take_log();
		EXPECT_EQ(log.substr(0, strlen(r.message)), r.message);
	}
	/* A failing query does not stop the others; the result is the error. */
	EXPECT_EQ(exec("module bar +p; module foo"), -EINVAL);
	EXPECT_EQ(flags(), "0 0 0 0 0 1");
}

TEST_F(dyndbg, control_file_write_and_read)
{
	vatok_host::user_pages user;
	const char text[] = "module foo +pl; module bar +p";
	memcpy(user.begin(), text, sizeof(text) - 1);
	loff_t pos = 0;
	EXPECT_EQ(ddebug_proc_write((const char __user *)user.begin(), sizeof(text) - 1, &pos),
		  (ssize_t)sizeof(text) - 1);
	EXPECT_EQ(pos, (loff_t)sizeof(text) - 1);

	EXPECT_EQ(control(), "# filename:lineno [module]function flags format\n"
			     "drivers/x/y.c:11 [foo]classed =_ \"class bar\\n\" class:BAR\n"
			     "drivers/x/y.c:10 [foo]classed =_ \"class foo\\n\" class:FOO\n"
			     "drivers/x/z.c:50 [foo]probe_two =pl \"about to probe\\n\"\n"
			     "drivers/x/y.c:131 [foo]remove =pl \"removing\\n\"\n"
			     "drivers/x/y.c:120 [foo]probe_one =pl \"probe %d\\n\"\n"
			     "lib/bar.c:7 [bar]bar_fn =p \"bar\\n\"\n");

	std::vector<char> big(4096, ' ');
	EXPECT_EQ(ddebug_proc_write((const char __user *)big.data(), 4096, &pos), -E2BIG);
	EXPECT_EQ(vatok_host::take_log(), "dyndbg: expected <4096 bytes into control\n");
	EXPECT_EQ(ddebug_proc_write((const char __user *)big.data(), 0, &pos), 0);
	vatok_host::uaccess_add_fault(user.begin(), 4);
	EXPECT_EQ(ddebug_proc_write((const char __user *)user.begin(), 8, &pos), -EFAULT);
	vatok_host::uaccess_clear_faults();
	EXPECT_EQ(ddebug_proc_write((const char __user *)user.begin(), 5, &pos), -EINVAL);
}

/*
 * The host log formats with the C library, which prints %pV as a plain
 * pointer: only the prefix in front of it is compared.
 */
std::string prefix_of(const std::string &line)
{
	return line.substr(0, line.rfind("0x"));
}

TEST_F(dyndbg, printed_prefixes)
{
	exec("func probe_one +pmflt");
	__dynamic_pr_debug(&foo_sites[0], "probe %d\n", 3);
	EXPECT_EQ(prefix_of(vatok_host::take_log()), "[1] foo:probe_one:120: ");
	exec("func probe_one =p");
	__dynamic_pr_debug(&foo_sites[0], "probe %d\n", 4);
	EXPECT_EQ(prefix_of(vatok_host::take_log()), "");
	exec("func probe_one =pt");
	__dynamic_pr_debug(&foo_sites[0], "x\n");
	EXPECT_EQ(prefix_of(vatok_host::take_log()), "[1] ");
	/* Turning the print flag on and off switches the site's branch. */
	EXPECT_TRUE(static_key_enabled(&foo_sites[0].key.dd_key_true));
	exec("func probe_one -p");
	EXPECT_FALSE(static_key_enabled(&foo_sites[0].key.dd_key_true));
}

TEST_F(dyndbg, dyndbg_parameters)
{
	char p1[] = "foo.dyndbg", v1[] = "func remove +p";
	EXPECT_EQ(ddebug_dyndbg_boot_param_cb(p1, v1, nullptr, nullptr), 0);
	EXPECT_EQ(flags(), "0 1 0 0 0 0");
	char p2[] = "bar.dyndbg";
	EXPECT_EQ(ddebug_dyndbg_boot_param_cb(p2, nullptr, nullptr, nullptr), 0);
	EXPECT_EQ(flags(), "0 1 0 0 0 1");
	char p3[] = "foo.other", v3[] = "x";
	EXPECT_EQ(ddebug_dyndbg_boot_param_cb(p3, v3, nullptr, nullptr), 0);
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(p3, v3, "foo"), -ENOENT);
	char p4[] = "dyndbg", v4[] = "=_";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(p4, v4, "foo"), 0);
	EXPECT_EQ(flags(), "0 0 0 0 0 1");
	/* A failing query does not fail the load. */
	char v5[] = "bogus";
	EXPECT_EQ(ddebug_dyndbg_module_param_cb(p4, v5, "foo"), 0);
}

TEST_F(dyndbg, tables_are_removed_by_their_name_pointer)
{
	std::string copy("foo");
	EXPECT_EQ(ddebug_remove_module(copy.c_str()), -ENOENT);
	struct _ddebug_info none = {};
	EXPECT_EQ(ddebug_add_module(&none, "empty"), 0);
	EXPECT_EQ(ddebug_remove_module("empty"), -ENOENT);
}

} // namespace

#include <vatok/moduleparam.h>

namespace {

TEST_F(dyndbg, class_parameters)
{
	unsigned long bits = 0;
	struct ddebug_class_param dcp = {};
	dcp.bits = &bits;
	strcpy(dcp.flags, "p");
	dcp.map = &foo_map;
	struct kernel_param kp = {};
	kp.name = "foo.classes";
	kp.arg = &dcp;
	char out[64];

	/* Names, each on or off. */
	EXPECT_EQ(param_set_dyndbg_classes("FOO\n", &kp), 0);
	EXPECT_EQ(flags(), "0 0 0 1 0 0");
	EXPECT_EQ(param_set_dyndbg_classes("-FOO,+BAR,BAZ", &kp), 0);
	EXPECT_EQ(flags(), "0 0 0 0 1 0");
	EXPECT_EQ(vatok_host::take_log(), "dyndbg: BAZ unknown to foo.classes\n");
	EXPECT_EQ(param_get_dyndbg_classes(out, &kp), 4);
	EXPECT_STREQ(out, "0x2\n");

	/* A bit mask wider than the map is cut to it. */
	foo_map.map_type = DD_CLASS_TYPE_DISJOINT_BITS;
	EXPECT_EQ(param_set_dyndbg_classes("0x1ff", &kp), 0);
	EXPECT_EQ(bits, 0x3ul);
	EXPECT_EQ(flags(), "0 0 0 1 1 0");
	EXPECT_EQ(vatok_host::take_log(), "dyndbg: foo.classes: input: 0x1ff exceeds mask: 0x3, masking\n");
	EXPECT_EQ(param_set_dyndbg_classes("x", &kp), -EINVAL);

	/* Levels: level L switches on the L lowest classes. */
	unsigned int lvl = 0;
	dcp.lvl = &lvl;
	exec("class FOO =_; class BAR =_");
	foo_map.map_type = DD_CLASS_TYPE_LEVEL_NUM;
	EXPECT_EQ(param_set_dyndbg_classes("5", &kp), 0);
	EXPECT_EQ(lvl, 2u);
	EXPECT_EQ(flags(), "0 0 0 1 1 0");
	EXPECT_EQ(param_set_dyndbg_classes("1", &kp), 0);
	EXPECT_EQ(flags(), "0 0 0 1 0 0");
	EXPECT_EQ(param_get_dyndbg_classes(out, &kp), 2);
	EXPECT_STREQ(out, "1\n");

	foo_map.map_type = DD_CLASS_TYPE_LEVEL_NAMES;
	EXPECT_EQ(param_set_dyndbg_classes("+BAR", &kp), 0);
	EXPECT_EQ(lvl, 2u);
	EXPECT_EQ(flags(), "0 0 0 1 1 0");
	EXPECT_EQ(param_set_dyndbg_classes("-FOO", &kp), 0);
	EXPECT_EQ(lvl, 0u);
	EXPECT_EQ(flags(), "0 0 0 0 0 0");
	foo_map.map_type = DD_CLASS_TYPE_DISJOINT_NAMES;
}

} // namespace
