/*
 * Copies the hardened check must stop, one per boot of
 * tests/system/usercopy.py: each case runs only with "ktest.crash" on the
 * command line, and the system test reads the report and the oops. With
 * "hardened_usercopy=off" the same copies are not checked at all.
 */
#include <vatok/gfp.h>
#include <vatok/ktest.h>
#include <vatok/printk.h>
#include <vatok/uaccess.h>
#include <vatok/vmalloc.h>

namespace {

noinline void check_below_own_frame(void)
{
	u8 here;

	/* Memory below this frame belongs to no live function. */
	__check_object_size(&here - 256, 64, true);
}

void stack_object_outside_frames_aborts(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	check_below_own_frame();
	pr_info("usercopy: not stopped\n");
}

void vmalloc_overrun_aborts(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	void *v = vmalloc(PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, v);
	__check_object_size(v, 3 * PAGE_SIZE, true);
	pr_info("usercopy: not stopped\n");
	vfree(v);
}

void compound_page_overrun_aborts(struct ktest *test)
{
	if (!ktest_crash_requested(test))
		return;
	unsigned long pages = __get_free_pages(GFP_KERNEL | __GFP_COMP, 2);
	KTEST_ASSERT_NE(test, pages, 0UL);
	__check_object_size((void *)(pages + PAGE_SIZE), 4 * PAGE_SIZE, false);
	pr_info("usercopy: not stopped\n");
	free_pages(pages, 2);
}

} // namespace

static struct ktest_case usercopy_crash_cases[] = {
	KTEST_CASE(stack_object_outside_frames_aborts),
	KTEST_CASE(vmalloc_overrun_aborts),
	KTEST_CASE(compound_page_overrun_aborts),
	{},
};

KTEST_SUITE(usercopy_crash, usercopy_crash_cases);
