/* The element FIFO: sizing, wrap-around of buffer and counters, records, user copies. */
#include <vatok/errno.h>
#include <vatok/kfifo.h>
#include <vatok_host/shim.h>
#include <vatok_host/uaccess.h>
#include <sys/mman.h>

TEST(Kfifo, AllocAndInitSizes)
{
	struct __kfifo f;
	ASSERT_EQ(__kfifo_alloc(&f, 5, 4, GFP_KERNEL), 0);
	EXPECT_EQ(f.mask, 7u);
	EXPECT_EQ(f.esize, 4u);
	__kfifo_free(&f);
	EXPECT_EQ(f.data, nullptr);

	EXPECT_EQ(__kfifo_alloc(&f, 1, 4, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(f.data, nullptr);
	EXPECT_EQ(f.mask, 0u);
	EXPECT_EQ(__kfifo_alloc(&f, 0, 1, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(__kfifo_alloc(&f, 0x80000001u, 1, GFP_KERNEL), -EINVAL);
	vatok_host::fail_allocations_after(0);
	EXPECT_EQ(__kfifo_alloc(&f, 16, 1, GFP_KERNEL), -ENOMEM);
	vatok_host::reset_allocation_failures();
	EXPECT_EQ(f.mask, 0u);

	char buf[100];
	EXPECT_EQ(__kfifo_init(&f, buf, sizeof(buf), 8), 0);
	EXPECT_EQ(f.mask, 7u) << "12 elements round down to 8";
	EXPECT_EQ(__kfifo_init(&f, buf, 15, 8), -EINVAL);
	EXPECT_EQ(f.mask, 0u);
}

TEST(Kfifo, CountersAndBufferWrap)
{
	u32 buf[8];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), sizeof(u32)), 0);
	/* Two elements queued just below the 2^32 wrap of the counters. */
	f.in = 0xFFFFFFFEu;
	f.out = 0xFFFFFFFCu;
	EXPECT_EQ(__kfifo_len(&f), 2u);
	u32 seq[] = { 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 };
	/* 6 free: 10 offered, 6 taken; `in` crosses 2^32. */
	EXPECT_EQ(__kfifo_in(&f, seq, 10), 6u);
	EXPECT_EQ(f.in, 4u);
	EXPECT_EQ(__kfifo_in(&f, seq, 1), 0u);
	u32 out[8] = {};
	EXPECT_EQ(__kfifo_out(&f, out, 2), 2u);
	EXPECT_EQ(__kfifo_out_peek(&f, out, 8), 6u);
	EXPECT_EQ(std::vector<u32>(out, out + 6), std::vector<u32>(seq, seq + 6));
	EXPECT_EQ(__kfifo_out(&f, out, 100), 6u);
	EXPECT_EQ(__kfifo_len(&f), 0u);
	EXPECT_EQ(__kfifo_out(&f, out, 1), 0u);
}

TEST(Kfifo, Records)
{
	unsigned char buf[16];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	unsigned char rec[20];
	for (int i = 0; i < 20; i++)
		rec[i] = (unsigned char)(0x40 + i);

	EXPECT_EQ(__kfifo_max_r(300, 1), 255u);
	EXPECT_EQ(__kfifo_max_r(300, 2), 300u);
	EXPECT_EQ(__kfifo_in_r(&f, rec, 15, 1), 15u) << "fits exactly when empty";
	EXPECT_EQ(__kfifo_in_r(&f, rec, 0, 1), 0u);
	unsigned char out[20];
	EXPECT_EQ(__kfifo_out_r(&f, out, 20, 1), 15u);

	ASSERT_EQ(__kfifo_in_r(&f, rec, 10, 1), 10u);
	ASSERT_EQ(__kfifo_in_r(&f, rec + 10, 2, 1), 2u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 10u);
	EXPECT_EQ(__kfifo_out_peek_r(&f, out, 4, 1), 4u);
	EXPECT_EQ(__kfifo_out_r(&f, out, 4, 1), 4u) << "the other 6 bytes are discarded";
	EXPECT_EQ(std::string((char *)out, 4), std::string((char *)rec, 4));
	EXPECT_EQ(__kfifo_out_r(&f, out, 20, 1), 2u);
	EXPECT_EQ(std::string((char *)out, 2), std::string((char *)rec + 10, 2));
	EXPECT_EQ(__kfifo_out_r(&f, out, 20, 1), 0u);

	/* A 2-byte header starting in the last byte has its second byte at offset 0. */
	f.in = f.out = 15;
	ASSERT_EQ(__kfifo_in_r(&f, rec, 0x3, 2), 3u);
	EXPECT_EQ(buf[15], 3);
	EXPECT_EQ(buf[0], 0);
	EXPECT_EQ(__kfifo_len_r(&f, 2), 3u);
	__kfifo_skip_r(&f, 2);
	EXPECT_EQ(__kfifo_len(&f), 0u);
}

TEST(Kfifo, UserCopies)
{
	unsigned char buf[16];
	struct __kfifo f;
	ASSERT_EQ(__kfifo_init(&f, buf, sizeof(buf), 1), 0);
	vatok_host::user_pages user(2);
	char *src = user.place_at_end("abcdefgh", 8);
	unsigned int copied;

	f.in = f.out = 12; /* the copy wraps at the buffer's end */
	EXPECT_EQ(__kfifo_from_user(&f, (const void __user *)src, 8, &copied), 0);
	EXPECT_EQ(copied, 8u);
	char out[16];
	EXPECT_EQ(__kfifo_to_user(&f, (void __user *)out, 16, &copied), 0);
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(std::string(out, 8), "abcdefgh");

	/* A read running past the mapped user pages stores what arrived. */
	EXPECT_EQ(__kfifo_from_user(&f, (const void __user *)(src + 4), 8, &copied), -EFAULT);
	EXPECT_EQ(copied, 4u);
	EXPECT_EQ(__kfifo_len(&f), 4u);
	f.in = f.out = 0;

	/* A record that faults on the way in commits nothing. */
	EXPECT_EQ(__kfifo_from_user_r(&f, (const void __user *)(src + 4), 8, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(__kfifo_len(&f), 0u);
	EXPECT_EQ(__kfifo_from_user_r(&f, (const void __user *)src, 8, &copied, 1), 0);
	EXPECT_EQ(copied, 8u);
	EXPECT_EQ(__kfifo_len(&f), 9u);
	__kfifo_skip_r(&f, 1);

	/* A record that faults on the way out stays in the FIFO. */
	ASSERT_EQ(__kfifo_in_r(&f, "xyz", 3, 1), 3u);
	char target[8];
	vatok_host::uaccess_add_fault(target, sizeof(target));
	EXPECT_EQ(__kfifo_to_user_r(&f, (void __user *)target, 8, &copied, 1), -EFAULT);
	EXPECT_EQ(copied, 0u);
	EXPECT_EQ(__kfifo_len_r(&f, 1), 3u);
	char target2[8];
	EXPECT_EQ(__kfifo_to_user_r(&f, (void __user *)target2, 8, &copied, 1), 0);
	EXPECT_EQ(copied, 3u);
	EXPECT_EQ(std::string(target2, 3), "xyz");
	EXPECT_EQ(__kfifo_len(&f), 0u);

	vatok_host::uaccess_clear_faults();
}

/*
 * 2^30 eight-byte elements: byte offsets pass 2^32. The buffer is reserved,
 * not committed, so only the pages touched cost memory.
 */
TEST(Kfifo, ElementOffsetsBeyond32Bits)
{
	const size_t elems = 1UL << 30, esize = 8, bytes = elems * esize;
	void *mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
	ASSERT_NE(mem, MAP_FAILED);
	auto *elem = static_cast<u64 *>(mem);
	struct __kfifo f = {};
	f.data = mem;
	f.mask = (unsigned int)elems - 1;
	f.esize = esize;

	/* Start positions: at 4 GiB into the buffer, and one before the end (the copy wraps). */
	const unsigned int starts[] = { 1u << 29, (1u << 30) - 1, (1u << 31) + (1u << 29) };
	for (unsigned int start : starts) {
		SCOPED_TRACE(start);
		const u64 in[2] = { 0x1111111111111111ULL + start, 0x2222222222222222ULL + start };
		f.in = f.out = start;
		elem[0] = 0;
		ASSERT_EQ(__kfifo_in(&f, in, 2), 2u);
		size_t at = start & f.mask;
		EXPECT_EQ(elem[at], in[0]);
		EXPECT_EQ(elem[(at + 1) & f.mask], in[1]);
		u64 out[2] = {};
		ASSERT_EQ(__kfifo_out(&f, out, 2), 2u);
		EXPECT_EQ(out[1], in[1]);

		unsigned int copied;
		EXPECT_EQ(__kfifo_from_user(&f, (const void __user *)in, sizeof(in), &copied), 0);
		EXPECT_EQ(copied, sizeof(in));
		EXPECT_EQ(elem[(at + 2) & f.mask], in[0]);
		EXPECT_EQ(__kfifo_to_user(&f, (void __user *)out, sizeof(out), &copied), 0);
		EXPECT_EQ(out[0], in[0]);
		EXPECT_EQ(out[1], in[1]);
	}
	munmap(mem, bytes);
}
