/*
 * The system-call dispatcher's number handling: the entry passes the low
 * 32 bits of RAX as a signed number, the table serves 0 to 450, holes and
 * calls that are not built answer -ENOSYS, and anything else leaves the
 * frame to the caller.
 */
#include <asm/ptrace.h>
#include <asm/syscall.h>
#include <vatok/errno.h>

#include <gtest/gtest.h>

/* Stand-ins for two bodies, replacing the table's weak stubs in this program. */
extern "C" long __x64_sys_read(const struct pt_regs *regs)
{
	return 1000 + (long)regs->di;
}

extern "C" long __x64_sys_set_mempolicy_home_node(const struct pt_regs *regs)
{
	return 450;
}

namespace {

/* What the entry and do_syscall_64 do with RAX: the call's result, or -ENOSYS. */
long dispatch(unsigned long rax)
{
	struct pt_regs regs = {};

	regs.orig_ax = rax;
	regs.ax = (unsigned long)-ENOSYS;
	regs.di = 7;
	int nr = (int)(unsigned int)rax;
	if (!x64_sys_call(&regs, nr) && nr != -1)
		regs.ax = (unsigned long)-ENOSYS;
	return (long)regs.ax;
}

TEST(syscall_table, numbers_reach_their_slots)
{
	struct {
		unsigned long rax;
		long want;
	} cases[] = {
		{ 0, 1007 },
		{ 1UL << 32, 1007 },          /* only the low half names the call */
		{ 0xffffffff00000000UL, 1007 },
		{ 450, 450 },
		{ 451, -ENOSYS },
		{ 134, -ENOSYS },
		{ 156, -ENOSYS },
		{ 335, -ENOSYS },
		{ 423, -ENOSYS },
		{ 424, -ENOSYS },             /* pidfd_send_signal: listed, not built here */
		{ 154, -ENOSYS },             /* modify_ldt: not part of the build */
		{ 0x80000000UL, -ENOSYS },    /* a negative low half */
		{ 0xfffffffeUL, -ENOSYS },
		{ 0xffffffffUL, -ENOSYS },    /* -1 keeps the preset */
		{ ~0UL, -ENOSYS },
	};

	for (auto &c : cases)
		EXPECT_EQ(dispatch(c.rax), c.want) << std::hex << c.rax;
}

TEST(syscall_table, every_slot_is_filled)
{
	for (int nr = 0; nr < NR_syscalls; nr++)
		ASSERT_NE(sys_call_table[nr], nullptr) << nr;
	EXPECT_EQ(sys_call_table[134], __x64_sys_ni_syscall);
	EXPECT_EQ(sys_call_table[0], __x64_sys_read);
}

} // namespace
