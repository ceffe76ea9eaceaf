/*
 * The system-call path from a real user-mode program: the program of
 * tests/user/ reports its own checks (numbers, registers across SYSRET,
 * personality); the kernel side checks what the program cannot see: task
 * work run before user mode, and the task stack erased on the way back.
 */
#include <asm/ptrace.h>
#include <asm/thread_info.h>
#include <vatok/ktest.h>
#include <vatok/ktest_user.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/stackleak.h>
#include <vatok/task_work.h>

static void user_program_syscalls(struct ktest *test)
{
	KTEST_USER_PROGRAM(syscall_test);
}

static void user_program_getrandom(struct ktest *test)
{
	KTEST_USER_PROGRAM(getrandom_test);
}

static void user_program_identity(struct ktest *test)
{
	KTEST_USER_PROGRAM(identity_test);
}

static void run_syscall_test(struct ktest *test)
{
	KTEST_USER_PROGRAM(syscall_test);
}

namespace {

struct work_log {
	int order[4];
	int n;
	bool user_ran_before; /* the program had written its report before the work ran */
	struct callback_head first, second;
} wlog;

void record(struct callback_head *cb)
{
	if (wlog.n < 4)
		wlog.order[wlog.n++] = cb == &wlog.first ? 1 : 2;
}

void queue_two_works(void)
{
	init_task_work(&wlog.first, record);
	init_task_work(&wlog.second, record);
	(void)task_work_add(current, &wlog.first, TWA_RESUME);
	(void)task_work_add(current, &wlog.second, TWA_RESUME);
}

void task_work_runs_before_user_mode(struct ktest *test)
{
	wlog = {};
	ktest_user_before_entry = queue_two_works;
	run_syscall_test(test);
	ktest_user_before_entry = nullptr;
	KTEST_ASSERT_EQ(test, wlog.n, 2);
	/* Newest first. */
	KTEST_EXPECT_EQ(test, wlog.order[0], 2);
	KTEST_EXPECT_EQ(test, wlog.order[1], 1);
}

/* What the exit trap found below its own stack pointer. */
struct stack_scan {
	unsigned long checked, not_poison, first_bad;
	bool end_marker;
} scan;

void scan_stack_below_sp(struct pt_regs *regs)
{
	unsigned long sp;
	unsigned long *base = (unsigned long *)current->stack;

	asm volatile("movq %%rsp, %0" : "=r"(sp));
	scan = {};
	scan.end_marker = base[0] == STACK_END_MAGIC;
	/*
	 * Everything below the live frames was used before the last return to
	 * user mode. The search for the poison stops above the lowest usable
	 * word, so that one word is left as it was.
	 */
	for (unsigned long *p = base + 2; (unsigned long)(p + 8) < sp; p++) {
		scan.checked++;
		if (*p != (unsigned long)STACKLEAK_POISON && !scan.not_poison++)
			scan.first_bad = (unsigned long)p - (unsigned long)base;
	}
}

void stack_is_erased_on_return_to_user_mode(struct ktest *test)
{
	ktest_user_at_exit = scan_stack_below_sp;
	run_syscall_test(test);
	ktest_user_at_exit = nullptr;
	/* The thread's start-up ran deep on this stack before it first entered user mode. */
	KTEST_EXPECT_GT(test, scan.checked, 1000UL);
	KTEST_EXPECT_EQ(test, scan.not_poison, 0UL);
	if (scan.not_poison)
		KTEST_FAIL(test, "first live word at offset %lu", scan.first_bad);
	KTEST_EXPECT_TRUE(test, scan.end_marker);
}

} // namespace

static struct ktest_case syscall_cases[] = {
	KTEST_CASE(user_program_syscalls),
	KTEST_CASE(user_program_getrandom),
	KTEST_CASE(user_program_identity),
	KTEST_CASE(task_work_runs_before_user_mode),
	KTEST_CASE(stack_is_erased_on_return_to_user_mode),
	{},
};

KTEST_SUITE(syscall, syscall_cases);
