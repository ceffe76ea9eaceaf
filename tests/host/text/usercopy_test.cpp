/* User-memory string copies: short counts, -EFAULT, reads that stop before an unmapped page. */
#include <vatok/errno.h>
#include <vatok/uaccess.h>
#include <vatok_host/uaccess.h>

TEST(Usercopy, StrncpyFromUser)
{
	vatok_host::user_pages up;
	char *src = up.begin();
	std::copy_n("abc\0zzzzzzzz", 12, src);
	char dst[16];
	std::fill_n(dst, 16, 'X');
	EXPECT_EQ(strncpy_from_user(dst, src, 10), 3);
	EXPECT_EQ(std::string(dst, 8), std::string("abc\0\0\0\0\0", 8)); /* the rest of the word cleared */
	std::fill_n(dst, 16, 'X');
	EXPECT_EQ(strncpy_from_user(dst, src, 3), 3);
	EXPECT_EQ(std::string(dst, 4), "abcX");
	EXPECT_EQ(strncpy_from_user(dst, src, 0), 0);
	EXPECT_EQ(strncpy_from_user(dst, src, -1), 0);
	EXPECT_EQ(strncpy_from_user(dst, (const char *)0xffff888000000000UL, 10), -EFAULT);

	/* A string ending 2 bytes before an unmapped page: the word read faults, the byte phase finishes. */
	char *tail = up.place_at_end("abcdhello\0", 10);
	std::fill_n(dst, 16, 'X');
	EXPECT_EQ(strncpy_from_user(dst, tail, 16), 9);
	EXPECT_STREQ(dst, "abcdhello");
	/* No NUL before the unmapped page: a fault. */
	char *unterminated = up.place_at_end("abcdefghij", 10);
	EXPECT_EQ(strncpy_from_user(dst, unterminated, 16), -EFAULT);
	EXPECT_EQ(vatok_host::uaccess_window_violations(), 0);
	EXPECT_EQ(vatok_host::uaccess_open_windows(), 0);
}

TEST(Usercopy, StrnlenUser)
{
	vatok_host::user_pages up;
	char *a = up.begin();
	std::copy_n("abc", 4, a);
	EXPECT_EQ(strnlen_user(a, 100), 4);
	EXPECT_EQ(strnlen_user(a, 2), 4); /* NUL seen in the word already read: above count */
	std::string twenty(20, 'x');
	char *b = up.begin() + 64;
	std::copy_n(twenty.c_str(), 21, b);
	EXPECT_EQ(strnlen_user(b, 10), 11);
	EXPECT_EQ(strnlen_user(b, 21), 21);
	EXPECT_EQ(strnlen_user(b + 3, 21), 18);
	EXPECT_EQ(strnlen_user(b, 0), 0);
	EXPECT_EQ(strnlen_user(up.fault_start(), 10), 0);
	EXPECT_EQ(strnlen_user((const char *)0xffff888000000000UL, 10), 0);
	char *end = up.place_at_end("abcdefgh", 8);
	EXPECT_EQ(strnlen_user(end, 100), 0);
}

TEST(Usercopy, CheckZeroedUser)
{
	vatok_host::user_pages up;
	char *p = up.begin();
	std::fill_n(p, 64, 0);
	EXPECT_EQ(check_zeroed_user(p + 1, 16), 1);
	p[17] = 1; /* just after the range */
	p[0] = 1;  /* just before it */
	EXPECT_EQ(check_zeroed_user(p + 1, 16), 1);
	p[9] = 1;
	EXPECT_EQ(check_zeroed_user(p + 1, 16), 0);
	EXPECT_EQ(check_zeroed_user(p + 1, 0), 1);
	EXPECT_EQ(check_zeroed_user(up.fault_start() - 4, 8), -EFAULT);
}

TEST(Usercopy, CopyFromUserZeroesTail)
{
	vatok_host::user_pages up;
	char *src = up.fault_start() - 5;
	std::fill_n(src, 5, 'a');
	char dst[10];
	std::fill_n(dst, 10, 'X');
	EXPECT_EQ(copy_from_user(dst, src, 10), 5u);
	EXPECT_EQ(std::string(dst, 10), std::string("aaaaa\0\0\0\0\0", 10));
	EXPECT_EQ(copy_from_user(dst, (const void *)0xffff888000000000UL, 4), 4u);
	EXPECT_EQ(std::string(dst, 4), std::string(4, '\0'));
	EXPECT_EQ(copy_to_user(up.begin(), "xy", 2), 0u);
	EXPECT_EQ(copy_to_user(src, "0123456789", 10), 5u);
	EXPECT_EQ(copy_to_user((void *)0xffff888000000000UL, "xy", 2), 2u);
}
