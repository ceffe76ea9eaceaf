/*
 * Which system call another task is in, over stand-in tasks: the frame is
 * read only while the task stays off its CPU in one sleep, a task outside
 * any call or already gone reads as nr -1, and every failure leaves the
 * caller's record alone and the stack reference dropped.
 */
#include <vatok/errno.h>
#include <vatok/ptrace.h>
#include <vatok/string.h>
#include <vatok/wait.h>

#include <vatok_host/task.h>

using vatok_host::as_task;
using vatok_host::fake_task;

namespace {

constexpr unsigned long kRead = 0;

fake_task sleeping_in_read()
{
	fake_task t;

	t.state = TASK_INTERRUPTIBLE;
	t.switches = 41;
	t.regs.orig_ax = kRead;
	t.regs.di = 3;
	t.regs.si = 0x7ffd1000;
	t.regs.dx = 4096;
	t.regs.r10 = 0xa10;
	t.regs.r8 = 0x808;
	t.regs.r9 = 0x909;
	t.regs.ax = 0xdead; /* not an argument register */
	t.regs.ip = 0x401234;
	t.regs.sp = 0x7ffd0ff8;
	return t;
}

syscall_info sentinel()
{
	syscall_info info;

	memset(&info, 0x5a, sizeof(info));
	return info;
}

} // namespace

TEST(TaskCurrentSyscall, SleepingTaskReportsItsCallAndArguments)
{
	fake_task t = sleeping_in_read();
	syscall_info info = sentinel();

	ASSERT_EQ(task_current_syscall(as_task(&t), &info), 0);
	EXPECT_EQ(info.data.nr, 0);
	EXPECT_EQ(info.data.instruction_pointer, 0x401234u);
	EXPECT_EQ(info.sp, 0x7ffd0ff8u);
	const __u64 want[6] = { 3, 0x7ffd1000, 4096, 0xa10, 0x808, 0x909 };
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info.data.args[i], want[i]) << "argument " << i;
	EXPECT_EQ(info.data.arch, 0u);
	EXPECT_EQ(t.waits, 2) << "read between two waits for the task to be off its CPU";
	EXPECT_EQ(t.stack_refs, 0);
}

TEST(TaskCurrentSyscall, TaskOutsideAnyCallOrGoneReadsAsMinusOne)
{
	fake_task outside = sleeping_in_read();
	outside.regs.orig_ax = (unsigned long)-1;
	fake_task gone = sleeping_in_read();
	gone.stack_gone = true;

	syscall_info info = sentinel();
	ASSERT_EQ(task_current_syscall(as_task(&outside), &info), 0);
	EXPECT_EQ(info.data.nr, -1);
	EXPECT_EQ(info.data.instruction_pointer, 0x401234u) << "where it is still counts";
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info.data.args[i], 0u) << "argument " << i << " outside a call";
	EXPECT_EQ(outside.stack_refs, 0);

	info = sentinel();
	ASSERT_EQ(task_current_syscall(as_task(&gone), &info), 0);
	EXPECT_EQ(info.data.nr, -1);
	EXPECT_EQ(info.sp, 0u);
	EXPECT_EQ(info.data.instruction_pointer, 0u);
	for (int i = 0; i < 6; i++)
		EXPECT_EQ(info.data.args[i], 0u);
}

TEST(TaskCurrentSyscall, InconsistentReadsAreRefusedWithoutTouchingTheRecord)
{
	struct {
		const char *what;
		void (*setup)(fake_task &);
		int waits;
	} cases[] = {
		{ "running", [](fake_task &t) { t.state = TASK_RUNNING; }, 0 },
		{ "woke before the first wait",
		  [](fake_task &t) { t.on_wait = [](fake_task &self) { self.state = TASK_RUNNING; }; }, 1 },
		{ "ran between the two waits",
		  [](fake_task &t) {
			  t.on_wait = [](fake_task &self) {
				  if (self.waits == 2)
					  self.switches += 2;
			  };
		  },
		  2 },
		{ "slept again in another state",
		  [](fake_task &t) {
			  t.on_wait = [](fake_task &self) {
				  if (self.waits == 2)
					  self.state = TASK_UNINTERRUPTIBLE;
			  };
		  },
		  2 },
		{ "no register frame", [](fake_task &t) { t.no_frame = true; }, 1 },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fake_task t = sleeping_in_read();
		c.setup(t);
		syscall_info info = sentinel(), before = sentinel();

		EXPECT_EQ(task_current_syscall(as_task(&t), &info), -EAGAIN);
		EXPECT_EQ(memcmp(&info, &before, sizeof(info)), 0);
		EXPECT_EQ(t.waits, c.waits);
		EXPECT_EQ(t.stack_refs, 0);
	}
}
