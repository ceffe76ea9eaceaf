/* The state letters of task dumps. */
#include <vatok/sched/task_state.h>

#include <gtest/gtest.h>

namespace {

TEST(task_state, letters)
{
	const struct {
		unsigned int state, exit_state;
		char want;
	} cases[] = {
		{ TASK_RUNNING, 0, 'R' },
		{ TASK_INTERRUPTIBLE, 0, 'S' },
		{ TASK_UNINTERRUPTIBLE, 0, 'D' },
		{ TASK_KILLABLE, 0, 'D' },
		{ __TASK_STOPPED, 0, 'T' },
		{ __TASK_TRACED, 0, 't' },
		{ TASK_RUNNING, EXIT_DEAD, 'X' },
		{ TASK_DEAD, EXIT_ZOMBIE, 'Z' },
		{ TASK_PARKED, 0, 'P' },
		{ TASK_IDLE, 0, 'I' },			/* 0x402 */
		{ TASK_IDLE | TASK_FROZEN, 0, 'I' },
		{ TASK_NOLOAD | TASK_INTERRUPTIBLE, 0, 'S' },
		{ TASK_RTLOCK_WAIT, 0, 'D' },
		{ TASK_WAKING, 0, 'R' },
	};

	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		EXPECT_EQ(task_index_to_char(__task_state_index(c.state, c.exit_state)), c.want);
	}
}

} // namespace
