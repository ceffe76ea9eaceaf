/*
 * Hardened user copies: before a copy of a size not known at build time,
 * the kernel range must be one sane object: not wrapping, not near NULL,
 * within one stack frame of the current task if it is on its stack, within
 * one vmalloc area or one compound page block, and outside kernel text. A
 * violation is an attack or a bug: it is reported and the copying operation
 * is stopped with an oops.
 */
#include <asm/page_types.h>
#include <asm/sections.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/init.h>
#include <vatok/jump_label.h>
#include <vatok/kstrtox.h>
#include <vatok/mm.h>
#include <vatok/page-flags.h>
#include <vatok/printk.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/uaccess.h>
#include <vatok/vmalloc.h>

enum {
	BAD_STACK = -1,
	NOT_STACK = 0,
	GOOD_FRAME = 1,
};

static bool enable_checks __initdata = true;
static DEFINE_STATIC_KEY_FALSE(bypass_usercopy_checks);

struct slab;

/* The slab allocator's check of an object against its cache's usercopy window. */
__weak void __check_heap_object(const void *ptr, unsigned long n, const struct slab *slab, bool to_user)
{
}

[[noreturn]] void usercopy_abort(const char *name, const char *detail, bool to_user, unsigned long offset,
				 unsigned long len)
{
	pr_emerg("usercopy: Kernel memory %s attempt detected %s %s%s%s%s (offset %lu, size %lu)!\n",
		 to_user ? "exposure" : "overwrite", to_user ? "from" : "to", name ? name : "unknown?!",
		 detail ? " '" : "", detail ? detail : "", detail ? "'" : "", offset, len);
	BUG();
}

/*
 * Walks the saved frame pointers up from the checker's own frame: the
 * object must lie within the locals and arguments of one function, above
 * the frame pointer and return address of the function it called.
 */
static __always_inline int check_stack_object(const void *obj, unsigned long len)
{
	const unsigned long stack = (unsigned long)current->stack;
	const unsigned long stackend = stack + THREAD_SIZE;
	const unsigned long start = (unsigned long)obj, end = start + len;

	if (end <= stack || start >= stackend)
		return NOT_STACK;
	if (start < stack || end > stackend)
		return BAD_STACK;

	unsigned long lower = (unsigned long)__builtin_frame_address(0);
	unsigned long upper = *(unsigned long *)lower;

	while (upper >= stack && upper < stackend) {
		if (end <= upper)
			return start >= lower + 2 * sizeof(void *) ? GOOD_FRAME : BAD_STACK;
		lower = upper;
		upper = *(unsigned long *)upper;
	}
	return BAD_STACK;
}

static __always_inline unsigned long current_sp(void)
{
	unsigned long sp;

	asm volatile("movq %%rsp, %0" : "=r"(sp));
	return sp;
}

static void check_heap_object(const void *ptr, unsigned long n, bool to_user)
{
	unsigned long addr = (unsigned long)ptr;

	if (is_vmalloc_addr(ptr) && !current->pagefault_disabled) {
		struct vmap_area *area = find_vmap_area(addr);

		if (!area)
			usercopy_abort("vmalloc", "no area", to_user, 0, n);
		if (n > area->va_end - addr)
			usercopy_abort("vmalloc", nullptr, to_user, addr - area->va_start, n);
		return;
	}
	/* Only the linear map holds heap pages; the image's own data is no heap object. */
	if (addr >= (unsigned long)_text && addr < (unsigned long)_end)
		return;
	if (!virt_addr_valid(ptr))
		return;

	struct page *page = compound_head(virt_to_page(ptr));

	if (PageFlag(page, PG_slab)) {
		__check_heap_object(ptr, n, (const struct slab *)page, to_user);
	} else if (PageHead(page)) {
		unsigned long offset = addr - (unsigned long)page_address(page);
		unsigned long size = PAGE_SIZE << compound_order(page);

		if (n > size - offset)
			usercopy_abort("page alloc", nullptr, to_user, offset, n);
	}
}

static void check_kernel_text_object(unsigned long ptr, unsigned long n, bool to_user)
{
	unsigned long textlow = (unsigned long)_stext, texthigh = (unsigned long)_etext;

	if (ptr < texthigh && textlow < ptr + n)
		usercopy_abort("kernel text", nullptr, to_user, ptr - textlow, n);

	/* The same bytes through the linear map of physical memory. */
	unsigned long lowalias = (unsigned long)__va(__pa_symbol(_stext));
	unsigned long highalias = lowalias + (texthigh - textlow);
	if (ptr < highalias && lowalias < ptr + n)
		usercopy_abort("linear kernel text", nullptr, to_user, ptr - lowalias, n);
}

/* Returns when [ptr, ptr + n) may be copied; never returns otherwise. */
noinline void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	if (static_branch_unlikely(&bypass_usercopy_checks) || !n)
		return;

	unsigned long addr = (unsigned long)ptr;
	if (addr + (n - 1) < addr)
		usercopy_abort("wrapped address", nullptr, to_user, 0, addr + n);
	if (addr <= 16)
		usercopy_abort("null address", nullptr, to_user, addr, n);

	switch (check_stack_object(ptr, n)) {
	case NOT_STACK:
		break;
	case GOOD_FRAME:
		return;
	default:
		usercopy_abort("process stack", nullptr, to_user, current_sp() - addr, n);
	}

	check_heap_object(ptr, n, to_user);
	check_kernel_text_object(addr, n, to_user);
}

static int __init parse_hardened_usercopy(char *str)
{
	if (kstrtobool(str, &enable_checks))
		pr_warn("usercopy: Invalid option string for hardened_usercopy: '%s'\n", str);
	return 1;
}
__setup("hardened_usercopy=", parse_hardened_usercopy);

static int __init set_hardened_usercopy(void)
{
	if (!enable_checks)
		static_branch_enable(&bypass_usercopy_checks);
	return 1;
}
late_initcall(set_hardened_usercopy);
