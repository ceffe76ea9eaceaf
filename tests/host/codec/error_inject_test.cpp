/*
 * The error-injection list: marks of a module becoming address ranges when
 * it comes and leaving when it goes.
 */
#include <vatok/error-injection.h>
#include <vatok/module.h>

#include <vatok_host/kallsyms.h>
#include <vatok_host/shim.h>

namespace {

/* Stand-ins for marked functions: their "text" is this array. */
unsigned char text[1024];

unsigned long at(int i)
{
	return (unsigned long)&text[i];
}

TEST(error_injection, module_marks_become_ranges_and_leave_with_it)
{
	struct error_injection_entry marks_a[] = {
		{ at(0), EI_ETYPE_ERRNO },
		{ at(512), EI_ETYPE_NULL },
		{ at(900), EI_ETYPE_TRUE },		/* no symbol: reported and skipped */
		{ at(264), EI_ETYPE_ERRNO_NULL },	/* starts inside its symbol */
	};
	struct error_injection_entry marks_b[] = { { at(700), EI_ETYPE_TRUE } };
	struct module a = { MODULE_STATE_COMING, marks_a, 4 }, b = { MODULE_STATE_COMING, marks_b, 1 };

	vatok_host::kallsyms_add(at(0), 100, "f_errno");
	vatok_host::kallsyms_add(at(512), 64, "f_null");
	vatok_host::kallsyms_add(at(256), 32, "f_mid");
	vatok_host::kallsyms_add(at(700), 16, "f_true");
	long live = vatok_host::live_allocations();

	/* The host image has no marks of its own: only the notifier is set up. */
	ASSERT_EQ(init_error_injection(), 0);
	vatok_host::take_log();
	vatok_host::module_notify(&a, MODULE_STATE_COMING);
	vatok_host::module_notify(&b, MODULE_STATE_COMING);
	EXPECT_NE(vatok_host::take_log().find("Failed to find error inject entry at"), std::string::npos);

	EXPECT_TRUE(within_error_injection_list(at(0)));
	EXPECT_TRUE(within_error_injection_list(at(99)));
	EXPECT_FALSE(within_error_injection_list(at(100)));	/* the first byte after */
	EXPECT_EQ(get_injectable_error_type(at(50)), EI_ETYPE_ERRNO);
	EXPECT_EQ(get_injectable_error_type(at(575)), EI_ETYPE_NULL);
	EXPECT_EQ(get_injectable_error_type(at(576)), EI_ETYPE_NONE);
	EXPECT_FALSE(within_error_injection_list(at(900)));

	/* The range starts at the mark and spans the symbol's whole size. */
	EXPECT_FALSE(within_error_injection_list(at(260)));
	EXPECT_EQ(get_injectable_error_type(at(264)), EI_ETYPE_ERRNO_NULL);
	EXPECT_EQ(get_injectable_error_type(at(295)), EI_ETYPE_ERRNO_NULL);

	/* Unloading one module removes exactly its elements. */
	vatok_host::module_notify(&a, MODULE_STATE_GOING);
	EXPECT_FALSE(within_error_injection_list(at(0)));
	EXPECT_EQ(get_injectable_error_type(at(705)), EI_ETYPE_TRUE);
	vatok_host::module_notify(&b, MODULE_STATE_GOING);
	EXPECT_FALSE(within_error_injection_list(at(705)));
	EXPECT_EQ(vatok_host::live_allocations(), live);

	EXPECT_STREQ(error_type_string(EI_ETYPE_ERRNO_NULL), "ERRNO_NULL");
	EXPECT_STREQ(error_type_string(EI_ETYPE_NONE), "(unknown)");
	EXPECT_STREQ(error_type_string(42), "(unknown)");
	vatok_host::kallsyms_clear();
}

} // namespace
