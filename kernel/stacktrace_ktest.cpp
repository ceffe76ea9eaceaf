/*
 * Stack-trace capture on real stacks: the size limit and the skip, another
 * task's stack without the scheduler's frames, the user stack of a kernel
 * thread, and the cut at the interrupt entry.
 */
#include <vatok/completion.h>
#include <vatok/err.h>
#include <vatok/kallsyms.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/timer.h>
#include <vatok/wait.h>
#include <vatok/stacktrace.h>
#include <vatok/string.h>

extern "C" char __entry_text_start[], __sched_text_start[], __sched_text_end[];

namespace {

/* A few frames of our own above the capture. */
noinline unsigned int capture_at_depth(int depth, unsigned long *store, unsigned int size, unsigned int skip)
{
	unsigned int n;

	if (depth > 0)
		n = capture_at_depth(depth - 1, store, size, skip);
	else
		n = stack_trace_save(store, size, skip);
	asm volatile("" ::: "memory"); /* not a tail call: each level keeps its frame */
	return n;
}

bool in_function(unsigned long addr, const char *name)
{
	static char sym[KSYM_NAME_LEN];

	sprint_symbol_no_offset(sym, addr);
	return !strcmp(sym, name);
}

void captures_respect_size_and_skip(struct ktest *test)
{
	unsigned long all[32], few[4], skipped[32];
	unsigned int n_all, n;

	KTEST_EXPECT_EQ(test, capture_at_depth(3, all, 0, 0), 0u);

	n_all = capture_at_depth(10, all, 32, 0);
	KTEST_ASSERT_GE(test, n_all, 11u);
	/* The first entry is the capturing frame's caller: the innermost level. */
	KTEST_EXPECT_TRUE(test, in_function(all[0], "capture_at_depth"));

	KTEST_EXPECT_EQ(test, capture_at_depth(10, few, 4, 0), 4u);
	KTEST_EXPECT_EQ(test, few[3] != 0, true);

	n = capture_at_depth(10, skipped, 32, 3);
	KTEST_EXPECT_EQ(test, n, n_all - 3);
	/* Same frames, three fewer at the top (the return addresses inside the recursion repeat). */
	KTEST_EXPECT_EQ(test, skipped[n - 1], all[n_all - 1]);
}

struct sleeper {
	struct completion done;
};

int sleep_fn(void *data)
{
	wait_for_completion(&((struct sleeper *)data)->done);
	return 0;
}

void another_tasks_stack_leaves_out_the_scheduler(struct ktest *test)
{
	static struct sleeper s;
	unsigned long entries[16];
	struct task_struct *t;
	unsigned int n;
	bool found = false;

	init_completion(&s.done);
	t = kthread_run(sleep_fn, &s, "st_sleeper");
	KTEST_ASSERT_FALSE(test, IS_ERR(t));
	get_task_struct(t);
	while (READ_ONCE(t->__state) == TASK_RUNNING || READ_ONCE(t->on_cpu))
		schedule_timeout_uninterruptible(1);

	n = stack_trace_save_tsk(t, entries, 16, 0);
	KTEST_EXPECT_GE(test, n, 2u);
	for (unsigned int i = 0; i < n; i++) {
		KTEST_EXPECT_FALSE(test, entries[i] >= (unsigned long)__sched_text_start &&
						 entries[i] < (unsigned long)__sched_text_end);
		found |= in_function(entries[i], "sleep_fn");
	}
	KTEST_EXPECT_TRUE(test, found);

	complete(&s.done);
	put_task_struct(t);
}

void kernel_threads_have_no_user_stack(struct ktest *test)
{
	unsigned long entries[4];

	KTEST_EXPECT_EQ(test, stack_trace_save_user(entries, 4), 0u);
}

void irq_stacks_are_cut_after_the_entry(struct ktest *test)
{
	unsigned long entries[5] = { 0x1, 0x2, (unsigned long)__entry_text_start, 0x4, 0x5 };

	KTEST_EXPECT_EQ(test, filter_irq_stacks(entries, 5), 3u);
	entries[2] = 0x3;
	KTEST_EXPECT_EQ(test, filter_irq_stacks(entries, 5), 5u);
}

const struct ktest_case stacktrace_cases[] = {
	KTEST_CASE(captures_respect_size_and_skip),
	KTEST_CASE(another_tasks_stack_leaves_out_the_scheduler),
	KTEST_CASE(kernel_threads_have_no_user_stack),
	KTEST_CASE(irq_stacks_are_cut_after_the_entry),
	{},
};

} // namespace

KTEST_SUITE(stacktrace, stacktrace_cases);
