/* The reboot call from a user-mode program, on paths that leave the machine running. */
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/reboot.h>

static void user_program_reboot(struct ktest *test)
{
	KTEST_USER_PROGRAM(reboot_test);
	KTEST_EXPECT_EQ(test, C_A_D, 1);
}

static const struct ktest_case reboot_cases[] = {
	KTEST_CASE(user_program_reboot),
	{},
};
KTEST_SUITE(reboot, reboot_cases);
