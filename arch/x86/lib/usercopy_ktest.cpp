/*
 * The user-access primitives on real user addresses of a private address
 * space: exact short counts when a copy or clear runs into an unmapped
 * page, with every copy variant whatever the boot patched in; the range
 * limit at the top of user space; the supervisor access window.
 */
#include <asm/cpufeature.h>
#include <asm/extable.h>
#include <asm/processor.h>
#include <asm/processor-flags.h>
#include <asm/extable_fixup_types.h>
#include <asm/irqflags.h>
#include <asm/smap.h>
#include <asm/special_insns.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/gfp.h>
#include <vatok/slab.h>
#include <vatok/vmalloc.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/preempt.h>
#include <vatok/string.h>
#include <vatok/uaccess.h>

namespace {

/* A mapped user page with nothing mapped after it. */
constexpr unsigned long edge_page = 0x10000000UL;
constexpr unsigned long edge_end = edge_page + PAGE_SIZE;
/* The last page below the user limit. */
constexpr unsigned long top_page = TASK_SIZE_MAX - PAGE_SIZE;

struct fixture {
	struct ktest_user_space us;
	u8 *edge;
	u8 *top;
	bool loaded;
};

fixture fx;

bool setup(struct ktest *test)
{
	if (!ktest_user_space_init(&fx.us)) {
		KTEST_FAIL(test, "no memory for the user space");
		return false;
	}
	fx.edge = (u8 *)ktest_user_map_page(&fx.us, edge_page, true, false);
	fx.top = (u8 *)ktest_user_map_page(&fx.us, top_page, true, false);
	if (!fx.edge || !fx.top) {
		KTEST_FAIL(test, "cannot map the user pages");
		ktest_user_space_destroy(&fx.us);
		return false;
	}
	preempt_disable();
	ktest_user_space_load(&fx.us);
	return true;
}

void teardown(void)
{
	ktest_user_space_unload();
	preempt_enable();
	ktest_user_space_destroy(&fx.us);
}

template <class T> T __user *uptr(unsigned long a)
{
	return (T __user *)a;
}

using copy_fn = unsigned long (*)(void *, const void *, unsigned long);

/* Direct calls: the assembly routines carry no type hash for indirect calls. */
unsigned long patched_copy(void *to, const void *from, unsigned long n)
{
	return copy_user_generic(to, from, n);
}

unsigned long unrolled_copy(void *to, const void *from, unsigned long n)
{
	return copy_user_generic_unrolled(to, from, n);
}

unsigned long string_copy(void *to, const void *from, unsigned long n)
{
	return copy_user_generic_string(to, from, n);
}

unsigned long fast_string_copy(void *to, const void *from, unsigned long n)
{
	return copy_user_enhanced_fast_string(to, from, n);
}

unsigned long nocache_copy(void *to, const void *from, unsigned long n)
{
	return __copy_user_nocache(to, from, n);
}

struct copy_variant {
	const char *name;
	copy_fn fn;
	bool to_user_too; /* the non-temporal copy only reads user memory */
};

const copy_variant variants[] = {
	{ "unrolled", unrolled_copy, true },
	{ "string", string_copy, true },
	{ "fast string", fast_string_copy, true },
	{ "nocache", nocache_copy, false },
	{ "patched", patched_copy, true },
};

void copies_stop_exactly_at_an_unmapped_page(struct ktest *test)
{
	if (!setup(test))
		return;
	u8 buf[128];

	for (const auto &v : variants) {
		/* From user memory: the 37 bytes before the hole arrive, the rest is reported. */
		for (int i = 0; i < 37; i++)
			fx.edge[PAGE_SIZE - 37 + i] = (u8)(i + 1);
		memset(buf, 0xaa, sizeof(buf));
		unsigned long left = v.fn(buf, (const void *)(edge_end - 37), 100);
		if (left != 63)
			KTEST_FAIL(test, "%s: %lu bytes left from user memory, want 63", v.name, left);
		if (buf[0] != 1 || buf[36] != 37 || buf[37] != 0xaa)
			KTEST_FAIL(test, "%s: copied %02x..%02x then %02x", v.name, buf[0], buf[36], buf[37]);

		/* A copy of nothing touches nothing. */
		KTEST_EXPECT_EQ(test, v.fn(buf, (const void *)edge_page, 0), 0UL);

		/* Long and unaligned copies inside the page are complete. */
		left = v.fn(buf, (const void *)(edge_end - 37 - 91), 91);
		KTEST_EXPECT_EQ(test, left, 0UL);

		if (!v.to_user_too)
			continue;
		memset(fx.edge + PAGE_SIZE - 64, 0, 64);
		for (int i = 0; i < 100; i++)
			buf[i] = (u8)(0x40 + i);
		left = v.fn((void *)(edge_end - 37), buf, 100);
		if (left != 63)
			KTEST_FAIL(test, "%s: %lu bytes left to user memory, want 63", v.name, left);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 37], 0x40);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 1], 0x40 + 36);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 38], 0);
	}

	/* The C wrappers: the kernel side of what was not copied is zeroed. */
	for (int i = 0; i < 37; i++)
		fx.edge[PAGE_SIZE - 37 + i] = (u8)(i + 1);
	memset(buf, 0xaa, sizeof(buf));
	KTEST_EXPECT_EQ(test, copy_from_user(buf, uptr<u8>(edge_end - 37), 100), 63UL);
	KTEST_EXPECT_EQ(test, buf[36], 37);
	KTEST_EXPECT_EQ(test, buf[37], 0);
	KTEST_EXPECT_EQ(test, buf[99], 0);
	/* A range that leaves user memory is refused whole. */
	KTEST_EXPECT_EQ(test, copy_to_user(uptr<u8>(TASK_SIZE_MAX - 4), buf, 8), 8UL);
	KTEST_EXPECT_EQ(test, copy_from_user_nmi(buf, uptr<u8>(TASK_SIZE_MAX - 99), 100), 100UL);
	KTEST_EXPECT_EQ(test, copy_from_user_nmi(buf, uptr<u8>(edge_end - 37), 100), 63UL);
	teardown();
}

void clears_stop_exactly_at_an_unmapped_page(struct ktest *test)
{
	if (!setup(test))
		return;
	static const struct {
		void (*fn)(void);
		unsigned long len;
	} cases[] = {
		{ clear_user_original, 100 }, { clear_user_rep_good, 100 }, { clear_user_erms, 100 },
		{ clear_user_rep_good, 63 },  { clear_user_erms, 64 },
	};

	for (const auto &c : cases) {
		/* Word stores are not retried byte-wise: start aligned, so every variant is exact. */
		memset(fx.edge + PAGE_SIZE - 128, 0x55, 128);
		unsigned long addr = edge_end - 40, count = c.len;
		stac();
		asm volatile("call *%[fn]"
			     : "+c"(count), "+D"(addr)
			     : [fn] "r"(c.fn), "a"(0)
			     : "rdx", "memory");
		clac();
		KTEST_EXPECT_EQ(test, count, c.len - 40);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 41], 0x55);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 40], 0);
		KTEST_EXPECT_EQ(test, fx.edge[PAGE_SIZE - 1], 0);
	}
	memset(fx.edge, 0x55, PAGE_SIZE);
	KTEST_EXPECT_EQ(test, clear_user(uptr<u8>(edge_page + 3), 200), 0UL);
	KTEST_EXPECT_EQ(test, fx.edge[2], 0x55);
	KTEST_EXPECT_EQ(test, fx.edge[3], 0);
	KTEST_EXPECT_EQ(test, fx.edge[202], 0);
	KTEST_EXPECT_EQ(test, fx.edge[203], 0x55);
	KTEST_EXPECT_EQ(test, clear_user(uptr<u8>(edge_end - 40), 100), 60UL);
	KTEST_EXPECT_EQ(test, clear_user(uptr<u8>(TASK_SIZE_MAX - 4), 8), 8UL);
	teardown();
}

void single_values_end_at_the_user_limit(struct ktest *test)
{
	if (!setup(test))
		return;
	u64 v8 = 0x1122334455667788ULL;
	memcpy(fx.top + PAGE_SIZE - 8, &v8, 8);
	fx.top[PAGE_SIZE - 1] = 0x99;

	u64 got8 = 1;
	KTEST_EXPECT_EQ(test, get_user(got8, uptr<u64>(TASK_SIZE_MAX - 8)), 0);
	KTEST_EXPECT_EQ(test, got8, 0x9922334455667788ULL);
	got8 = 1;
	KTEST_EXPECT_EQ(test, get_user(got8, uptr<u64>(TASK_SIZE_MAX - 7)), -EFAULT);
	KTEST_EXPECT_EQ(test, got8, 0ULL);

	u8 got1 = 1;
	KTEST_EXPECT_EQ(test, get_user(got1, uptr<u8>(TASK_SIZE_MAX - 1)), 0);
	KTEST_EXPECT_EQ(test, got1, 0x99);
	KTEST_EXPECT_EQ(test, get_user(got1, uptr<u8>(TASK_SIZE_MAX)), -EFAULT);
	u16 got2;
	KTEST_EXPECT_EQ(test, get_user(got2, uptr<u16>(TASK_SIZE_MAX - 1)), -EFAULT);
	u32 got4;
	KTEST_EXPECT_EQ(test, get_user(got4, uptr<u32>(TASK_SIZE_MAX - 4)), 0);
	KTEST_EXPECT_EQ(test, got4, 0x99223344U);
	/* Kernel addresses are never user memory. */
	KTEST_EXPECT_EQ(test, get_user(got8, uptr<u64>((unsigned long)&v8)), -EFAULT);
	/* An unmapped user page fails through the fix-up. */
	got4 = 7;
	KTEST_EXPECT_EQ(test, get_user(got4, uptr<u32>(edge_end)), -EFAULT);
	KTEST_EXPECT_EQ(test, got4, 0U);
	KTEST_EXPECT_EQ(test, __get_user(got4, uptr<u32>(edge_page)), 0);

	KTEST_EXPECT_EQ(test, put_user((u64)0xabcdef, uptr<u64>(TASK_SIZE_MAX - 8)), 0);
	KTEST_EXPECT_EQ(test, fx.top[PAGE_SIZE - 8], 0xef);
	KTEST_EXPECT_EQ(test, put_user((u64)1, uptr<u64>(TASK_SIZE_MAX - 7)), -EFAULT);
	KTEST_EXPECT_EQ(test, put_user((u8)5, uptr<u8>(TASK_SIZE_MAX - 1)), 0);
	KTEST_EXPECT_EQ(test, fx.top[PAGE_SIZE - 1], 5);
	KTEST_EXPECT_EQ(test, put_user((u16)5, uptr<u16>(edge_end - 1)), -EFAULT);
	KTEST_EXPECT_EQ(test, __put_user((u32)0x01020304, uptr<u32>(edge_page + 4)), 0);
	KTEST_EXPECT_EQ(test, fx.edge[4], 4);
	teardown();
}

/* Sane objects pass the hardened check: each copy below returns, the rest of the case runs. */
void sane_objects_pass_the_hardened_check(struct ktest *test)
{
	u8 local[32];
	static u8 global[64];

	__check_object_size(nullptr, 0, true);     /* nothing to copy: the pointer is not looked at */
	__check_object_size((void *)16, 0, false);
	__check_object_size(local, sizeof(local), true);
	__check_object_size(global, sizeof(global), false);
	void *k = kmalloc(100, GFP_KERNEL);
	KTEST_ASSERT_NOT_NULL(test, k);
	__check_object_size(k, 100, true);
	kfree(k);
	void *v = vmalloc(3 * PAGE_SIZE);
	KTEST_ASSERT_NOT_NULL(test, v);
	__check_object_size((u8 *)v + PAGE_SIZE, 2 * PAGE_SIZE, false);
	vfree(v);
	unsigned long pages = __get_free_pages(GFP_KERNEL | __GFP_COMP, 2);
	KTEST_ASSERT_NE(test, pages, 0UL);
	__check_object_size((void *)(pages + PAGE_SIZE), 3 * PAGE_SIZE, true);
	free_pages(pages, 2);
	KTEST_EXPECT_TRUE(test, true);
}

/* With supervisor-mode access prevention on, only an open window reaches user memory. */
void user_memory_needs_the_access_window(struct ktest *test)
{
	if (!boot_cpu_has(X86_FEATURE_SMAP))
		KTEST_SKIP(test, "no supervisor-mode access prevention");
	KTEST_EXPECT_TRUE(test, __read_cr4() & X86_CR4_SMAP);
	if (!setup(test))
		return;
	fx.edge[5] = 0x5a;
	u8 v;
	KTEST_EXPECT_EQ(test, read_byte_nofault((const u8 *)(edge_page + 5), &v), 14);
	stac();
	int trap = read_byte_nofault((const u8 *)(edge_page + 5), &v);
	clac();
	KTEST_EXPECT_EQ(test, trap, 0);
	KTEST_EXPECT_EQ(test, v, 0x5a);
	/* The primitives open and close it themselves. */
	KTEST_EXPECT_EQ(test, get_user(v, uptr<u8>(edge_page + 5)), 0);
	KTEST_EXPECT_FALSE(test, native_save_fl() & X86_EFLAGS_AC);
	teardown();
}

/* Whole copies or error pointers; strings measured with their terminator against the limit. */
void user_memory_is_duplicated_whole_or_not_at_all(struct ktest *test)
{
	if (!setup(test))
		return;
	memcpy(fx.edge + PAGE_SIZE - 8, "seven!!", 8);

	u8 *p = (u8 *)memdup_user(uptr<u8>(edge_end - 8), 8);
	KTEST_ASSERT_FALSE(test, IS_ERR(p));
	KTEST_EXPECT_EQ(test, memcmp(p, "seven!!", 8), 0);
	kfree(p);
	KTEST_EXPECT_EQ(test, PTR_ERR(memdup_user(uptr<u8>(edge_end - 8), 9)), (long)-EFAULT);
	p = (u8 *)vmemdup_user(uptr<u8>(edge_end - 8), 8);
	KTEST_ASSERT_FALSE(test, IS_ERR(p));
	kvfree(p);
	KTEST_EXPECT_EQ(test, PTR_ERR(vmemdup_user(uptr<u8>(edge_end - 100), 101)), (long)-EFAULT);

	/* "seven!!" is 7 characters: a limit of 8 holds it, 7 does not. */
	char *s = strndup_user(uptr<char>(edge_end - 8), 8);
	KTEST_ASSERT_FALSE(test, IS_ERR(s));
	KTEST_EXPECT_STREQ(test, s, "seven!!");
	kfree(s);
	KTEST_EXPECT_EQ(test, PTR_ERR(strndup_user(uptr<char>(edge_end - 8), 7)), (long)-EINVAL);
	/* No terminator before the unmapped page. */
	fx.edge[PAGE_SIZE - 1] = 'x';
	KTEST_EXPECT_EQ(test, PTR_ERR(strndup_user(uptr<char>(edge_end - 8), 100)), (long)-EFAULT);
	KTEST_EXPECT_EQ(test, PTR_ERR(strndup_user(uptr<char>(TASK_SIZE_MAX), 10)), (long)-EFAULT);
	teardown();
}

} // namespace

static struct ktest_case usercopy_cases[] = {
	KTEST_CASE(copies_stop_exactly_at_an_unmapped_page),
	KTEST_CASE(clears_stop_exactly_at_an_unmapped_page),
	KTEST_CASE(single_values_end_at_the_user_limit),
	KTEST_CASE(user_memory_is_duplicated_whole_or_not_at_all),
	KTEST_CASE(user_memory_needs_the_access_window),
	KTEST_CASE(sane_objects_pass_the_hardened_check),
	{},
};

KTEST_SUITE(usercopy, usercopy_cases);
