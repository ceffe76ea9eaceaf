/*
 * The I/O iterator contract over every kind: short counts, the iterator
 * standing right after the last byte moved, advance, revert and restore,
 * and the import of user vectors with their limits.
 */
#include <vatok/errno.h>
#include <vatok/mm.h>
#include <vatok/radix-tree.h>
#include <vatok/slab.h>
#include <vatok/string.h>
#include <vatok/uio.h>
#include <vatok/xarray.h>

#include <vatok_host/shim.h>

extern struct kmem_cache *radix_tree_node_cachep;
#include <vatok_host/uaccess.h>

namespace {

std::string pattern(size_t n, char seed = 'a')
{
	std::string s(n, 0);
	for (size_t k = 0; k < n; k++)
		s[k] = (char)(seed + k % 23);
	return s;
}

/* Page-aligned host memory with page descriptors for it. */
struct pages {
	char *mem;
	explicit pages(size_t n) : mem((char *)aligned_alloc(PAGE_SIZE, n * PAGE_SIZE)) { memset(mem, 0, n * PAGE_SIZE); }
	~pages() { free(mem); }
	struct page *page(size_t n) const { return virt_to_page(mem + n * PAGE_SIZE); }
};

class iov_iter_test : public ::testing::Test {
protected:
	void SetUp() override
	{
		static std::once_flag once;
		/* One node cache per program, whichever fixture comes first. */
		std::call_once(once, [] {
			if (!radix_tree_node_cachep)
				radix_tree_init();
		});
		vatok_host::reset_warnings();
	}
	void TearDown() override { vatok_host::uaccess_clear_faults(); }
};

TEST_F(iov_iter_test, kernel_vectors_skip_empty_segments_and_end_on_the_next_segment)
{
	char a[5], b[3], c[8];
	struct kvec vec[4] = { { a, 5 }, { nullptr, 0 }, { b, 3 }, { c, 8 } };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, vec, 4, 16);
	std::string src = pattern(16);

	/* Exactly the first segment: the iterator moves on to the next one. */
	EXPECT_EQ(_copy_to_iter(src.data(), 5, &it), 5u);
	EXPECT_EQ(it.kvec, &vec[1]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.nr_segs, 3u);

	/* Through the empty segment into the last one. */
	EXPECT_EQ(_copy_to_iter(src.data() + 5, 4, &it), 4u);
	EXPECT_EQ(it.kvec, &vec[3]);
	EXPECT_EQ(it.iov_offset, 1u);
	EXPECT_EQ(it.count, 7u);

	/* More than remains: only the count moves. */
	EXPECT_EQ(_copy_to_iter(src.data() + 9, 100, &it), 7u);
	EXPECT_EQ(it.count, 0u);
	EXPECT_EQ(std::string(a, 5) + std::string(b, 3) + std::string(c, 8), src);
	EXPECT_EQ(_copy_to_iter(src.data(), 1, &it), 0u);

	/* Reverting everything restores the position before the copies. */
	iov_iter_revert(&it, 16);
	EXPECT_EQ(it.kvec, &vec[0]);
	EXPECT_EQ(it.nr_segs, 4u);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(it.count, 16u);

	char back[16];
	EXPECT_EQ(_copy_from_iter(back, 16, &it), 16u);
	EXPECT_EQ(std::string(back, 16), src);
}

TEST_F(iov_iter_test, a_faulting_user_page_gives_a_short_count_and_the_iterator_stays_at_the_fault)
{
	vatok_host::user_pages user(1);
	char *tail = user.fault_start() - 100;
	struct iovec vec[2] = { { (void __user *)tail, 300 }, { (void __user *)user.begin(), 50 } };
	struct iov_iter it;
	iov_iter_init(&it, READ, vec, 2, 350);
	std::string src = pattern(350);

	EXPECT_EQ(_copy_to_iter(src.data(), 350, &it), 100u);
	EXPECT_EQ(std::string(tail, 100), src.substr(0, 100));
	EXPECT_EQ(it.iov, &vec[0]);
	EXPECT_EQ(it.iov_offset, 100u);
	EXPECT_EQ(it.count, 250u);

	/* Skipping the bad part resumes in the second segment. */
	iov_iter_advance(&it, 200);
	EXPECT_EQ(it.iov, &vec[1]);
	EXPECT_EQ(it.iov_offset, 0u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 50u);
	EXPECT_EQ(iov_iter_zero(50, &it), 50u);
	EXPECT_EQ(it.count, 0u);

	/* A range outside user space moves nothing. */
	struct iovec bad = { (void __user *)(TASK_SIZE_MAX - 8), 16 };
	iov_iter_init(&it, WRITE, &bad, 1, 16);
	char buf[16];
	EXPECT_EQ(_copy_from_iter(buf, 16, &it), 0u);
	EXPECT_EQ(it.count, 16u);
}

TEST_F(iov_iter_test, single_user_buffers)
{
	vatok_host::user_pages user(1);
	struct iov_iter it;
	iov_iter_ubuf(&it, WRITE, (void __user *)(user.fault_start() - 10), 20);
	memcpy(user.fault_start() - 10, "0123456789", 10);
	char buf[20];
	EXPECT_EQ(_copy_from_iter(buf, 20, &it), 10u);
	EXPECT_EQ(it.iov_offset, 10u);
	EXPECT_EQ(it.count, 10u);
	iov_iter_revert(&it, 4);
	EXPECT_EQ(it.iov_offset, 6u);
	EXPECT_EQ(_copy_from_iter(buf, 4, &it), 4u);
	EXPECT_EQ(std::string(buf, 4), "6789");
}

TEST_F(iov_iter_test, page_vectors_are_walked_one_page_at_a_time)
{
	pages pg(3);
	/* A segment that spans two pages, then one inside the third page. */
	struct bio_vec vec[2] = { { pg.page(0), 200, PAGE_SIZE - 100 }, { pg.page(2), 50, 10 } };
	struct iov_iter it;
	iov_iter_bvec(&it, READ, vec, 2, 250);
	std::string src = pattern(250);

	EXPECT_EQ(_copy_to_iter(src.data(), 150, &it), 150u);
	EXPECT_EQ(std::string(pg.mem + PAGE_SIZE - 100, 150), src.substr(0, 150));
	EXPECT_EQ(it.iov_offset, 150u);
	EXPECT_EQ(_copy_to_iter(src.data() + 150, 100, &it), 100u);
	EXPECT_EQ(std::string(pg.mem + PAGE_SIZE + 50, 50), src.substr(150, 50));
	EXPECT_EQ(std::string(pg.mem + 2 * PAGE_SIZE + 10, 50), src.substr(200, 50));
	EXPECT_EQ(it.nr_segs, 0u);

	iov_iter_revert(&it, 60);
	EXPECT_EQ(it.bvec, &vec[0]);
	EXPECT_EQ(it.iov_offset, 190u);
	EXPECT_EQ(it.nr_segs, 2u);
	EXPECT_EQ(iov_iter_single_seg_count(&it), 10u);

	struct iov_iter_state state;
	iov_iter_save_state(&it, &state);
	iov_iter_advance(&it, 30);
	EXPECT_EQ(it.bvec, &vec[1]);
	EXPECT_EQ(it.iov_offset, 20u);
	iov_iter_restore(&it, &state);
	EXPECT_EQ(it.bvec, &vec[0]);
	EXPECT_EQ(it.iov_offset, 190u);
	EXPECT_EQ(it.count, 60u);
	EXPECT_EQ(vatok_host::warning_count(), 0);
}

TEST_F(iov_iter_test, page_copies)
{
	pages pg(2);
	memcpy(pg.mem + 4000, pattern(96).data(), 96);
	char out[200];
	struct kvec vec = { out, sizeof(out) };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, &vec, 1, sizeof(out));
	EXPECT_EQ(copy_page_to_iter(pg.page(0), 4000, 96, &it), 96u);
	EXPECT_EQ(std::string(out, 96), pattern(96));

	/* A range beyond a single page is refused with a warning. */
	EXPECT_EQ(copy_page_to_iter(pg.page(0), 4000, 97, &it), 0u);
	EXPECT_EQ(vatok_host::warning_count(), 1);

	iov_iter_kvec(&it, WRITE, &vec, 1, sizeof(out));
	EXPECT_EQ(copy_page_from_iter(pg.page(1), 10, 50, &it), 50u);
	EXPECT_EQ(copy_page_from_iter_atomic(pg.page(1), 60, 46, &it), 46u);
	EXPECT_EQ(std::string(pg.mem + PAGE_SIZE + 10, 96), pattern(96));
}

TEST_F(iov_iter_test, mapping_pages_in_an_xarray)
{
	pages pg(3);
	DEFINE_XARRAY(xa);
	ASSERT_EQ(xa_err(xa_store(&xa, 5, pg.page(0), GFP_KERNEL)), 0);
	ASSERT_EQ(xa_err(xa_store(&xa, 6, pg.page(1), GFP_KERNEL)), 0);
	ASSERT_EQ(xa_err(xa_store(&xa, 7, pg.page(2), GFP_KERNEL)), 0);

	struct iov_iter it;
	std::string src = pattern(5000);
	iov_iter_xarray(&it, READ, &xa, 5 * PAGE_SIZE + 4000, 5000);
	EXPECT_EQ(_copy_to_iter(src.data(), 5000, &it), 5000u);
	EXPECT_EQ(std::string(pg.mem + 4000, 5000), src);
	EXPECT_EQ(it.iov_offset, 5000u);

	iov_iter_revert(&it, 1000);
	char back[1000];
	EXPECT_EQ(_copy_from_iter(back, 1000, &it), 1000u);
	EXPECT_EQ(std::string(back, 1000), src.substr(4000));

	/* A value entry ends the walk with a warning. */
	xa_store(&xa, 8, xa_mk_value(1), GFP_KERNEL);
	iov_iter_xarray(&it, READ, &xa, 7 * PAGE_SIZE + 4090, 100);
	EXPECT_EQ(_copy_to_iter(src.data(), 100, &it), 6u);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	xa_destroy(&xa);
}

TEST_F(iov_iter_test, discard_and_empty_requests)
{
	struct iov_iter it;
	iov_iter_discard(&it, READ, 100);
	EXPECT_EQ(_copy_to_iter("abc", 3, &it), 3u);
	EXPECT_EQ(iov_iter_zero(1000, &it), 97u);
	EXPECT_EQ(it.count, 0u);
	iov_iter_revert(&it, 10);
	EXPECT_EQ(it.count, 10u);

	struct kvec vec = { nullptr, 0 };
	iov_iter_kvec(&it, READ, &vec, 1, 0);
	EXPECT_EQ(_copy_to_iter("abc", 3, &it), 0u);
	EXPECT_EQ(it.kvec, &vec);

	/* An unroll above the request cap does nothing but warn. */
	iov_iter_revert(&it, (size_t)MAX_RW_COUNT + 1);
	EXPECT_EQ(it.count, 0u);
	EXPECT_EQ(vatok_host::warning_count(), 1);

	/* The checked wrapper refuses more than INT_MAX bytes. */
	char c;
	EXPECT_EQ(copy_to_iter(&c, (size_t)INT_MAX + 1, &it), 0u);
}

TEST_F(iov_iter_test, importing_user_vectors)
{
	vatok_host::user_pages user(2);
	struct iovec *uvec = (struct iovec *)user.begin();
	struct iovec fast[UIO_FASTIOV];
	struct iovec *iov = fast;
	struct iov_iter it;

	/* Lengths that add up past the cap: the crossing record is cut, the total is the cap. */
	uvec[0] = { (void __user *)0x10000, 0x70000000 };
	uvec[1] = { (void __user *)0x10000, 0x70000000 };
	uvec[2] = { (void __user *)0x20000, 5 };
	EXPECT_EQ(import_iovec(READ, (const struct iovec __user *)uvec, 3, UIO_FASTIOV, &iov, &it),
		  (ssize_t)MAX_RW_COUNT);
	EXPECT_EQ(iov, nullptr);
	EXPECT_EQ(fast[1].iov_len, (u64)MAX_RW_COUNT - 0x70000000);
	EXPECT_EQ(fast[2].iov_len, 5u);
	EXPECT_EQ(it.count, (size_t)MAX_RW_COUNT);

	/* More than the fast array: an allocated one the caller frees. */
	for (int k = 0; k < 10; k++)
		uvec[k] = { (void __user *)(0x1000 * (k + 1)), 1 };
	iov = fast;
	EXPECT_EQ(import_iovec(WRITE, (const struct iovec __user *)uvec, 10, UIO_FASTIOV, &iov, &it), 10);
	ASSERT_NE(iov, nullptr);
	EXPECT_NE(iov, fast);
	kfree(iov);

	/* Frees an earlier test left to RCU must not land inside the count below. */
	vatok_host::rcu_drain();
	long live = vatok_host::live_allocations();
	struct row {
		unsigned int nr;
		ssize_t ret;
		std::function<void()> prepare;
	} rows[] = {
		{ 1025, -EINVAL, [] {} },
		{ 2, -EINVAL, [&] { uvec[1].iov_len = ~0ull; } },
		{ 2, -EFAULT, [&] { uvec[1] = { (void __user *)(TASK_SIZE_MAX - 4), 8 }; } },
		{ 9, -EFAULT, [&] { vatok_host::uaccess_add_fault(&uvec[8], sizeof(uvec[8])); } },
		{ 9, -ENOMEM, [&] { vatok_host::fail_allocations_after(0); } },
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.nr);
		for (int k = 0; k < 10; k++)
			uvec[k] = { (void __user *)(0x1000 * (k + 1)), 1 };
		r.prepare();
		iov = fast;
		EXPECT_EQ(import_iovec(READ, (const struct iovec __user *)uvec, r.nr, UIO_FASTIOV, &iov, &it), r.ret);
		EXPECT_EQ(iov, nullptr);
		vatok_host::reset_allocation_failures();
		vatok_host::uaccess_clear_faults();
	}
	EXPECT_EQ(vatok_host::live_allocations(), live);

	/* 1024 segments are accepted. */
	std::vector<struct iovec> many(1024, { (void __user *)0x1000, 1 });
	vatok_host::user_pages big(5);
	memcpy(big.begin(), many.data(), many.size() * sizeof(struct iovec));
	iov = fast;
	EXPECT_EQ(import_iovec(READ, (const struct iovec __user *)big.begin(), 1024, UIO_FASTIOV, &iov, &it), 1024);
	kfree(iov);

	struct iovec single;
	EXPECT_EQ(import_single_range(READ, (void __user *)0x1000, 3ul << 30, &single, &it), 0);
	EXPECT_EQ(it.count, (size_t)MAX_RW_COUNT);
	EXPECT_EQ(import_single_range(READ, (void __user *)(TASK_SIZE_MAX - 1), 2, &single, &it), -EFAULT);
}

TEST_F(iov_iter_test, duplicated_iterators_own_their_segment_array)
{
	char a[4], b[4];
	struct kvec vec[2] = { { a, 4 }, { b, 4 } };
	struct iov_iter it, copy;
	iov_iter_kvec(&it, READ, vec, 2, 8);
	iov_iter_advance(&it, 5);
	const void *dup = dup_iter(&copy, &it, GFP_KERNEL);
	ASSERT_NE(dup, nullptr);
	EXPECT_NE(copy.kvec, it.kvec);
	EXPECT_EQ(copy.kvec[0].iov_base, (void *)b);
	EXPECT_EQ(copy.iov_offset, 1u);
	kfree(dup);

	iov_iter_discard(&it, READ, 8);
	EXPECT_EQ(dup_iter(&copy, &it, GFP_KERNEL), nullptr);
	EXPECT_EQ(copy.count, 8u);
}

} // namespace

namespace {

TEST(iov_iter_query, pages_spanned_and_alignment)
{
	struct kvec vec[3] = { { (void *)0x10f00, 0x300 }, { nullptr, 0 }, { (void *)0x20000, 0x2000 } };
	struct iov_iter it;
	iov_iter_kvec(&it, READ, vec, 3, 0x2300);
	/* 0x10f00 + 0x300 crosses one boundary: two pages, then two more. */
	EXPECT_EQ(iov_iter_npages(&it, 100), 4);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	EXPECT_EQ(iov_iter_alignment(&it), 0x10f00ul | 0x300 | 0x20000 | 0x2000);
	EXPECT_TRUE(iov_iter_is_aligned(&it, 255, 255));
	EXPECT_FALSE(iov_iter_is_aligned(&it, 511, 511));

	iov_iter_advance(&it, 0x300);
	EXPECT_EQ(iov_iter_npages(&it, 100), 2);
	iov_iter_advance(&it, 0x2000);
	EXPECT_EQ(iov_iter_npages(&it, 100), 0);

	struct bio_vec bv = { nullptr, 8192, 0 };
	iov_iter_bvec(&it, READ, &bv, 1, 8192);
	EXPECT_EQ(iov_iter_npages(&it, 1), 1);
	EXPECT_TRUE(iov_iter_is_aligned(&it, 511, 511));
	bv.bv_len = 8190;
	iov_iter_bvec(&it, READ, &bv, 1, 8190);
	EXPECT_FALSE(iov_iter_is_aligned(&it, 511, 511));

	/* Gaps: each later segment's start and the previous segment's end. */
	struct iovec uv[3] = { { (void __user *)0x1000, 0x200 }, { nullptr, 0 }, { (void __user *)0x3000, 0x100 } };
	iov_iter_init(&it, READ, uv, 3, 0x300);
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0x3000ul | 0x1200);
	iov_iter_discard(&it, READ, 5);
	vatok_host::reset_warnings();
	EXPECT_EQ(iov_iter_gap_alignment(&it), 0xfffffffful);
	EXPECT_EQ(vatok_host::warning_count(), 1);
	EXPECT_EQ(iov_iter_npages(&it, 10), 0);
}

} // namespace
