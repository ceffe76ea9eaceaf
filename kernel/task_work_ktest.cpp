/*
 * Task work in the running kernel: a thread's queued work runs newest
 * first when it exits, work queued by a running callback runs in the same
 * pass, a task that has exited refuses work, and cancelling takes out the
 * most recent matching entry only.
 */
#include <vatok/completion.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/ktest.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/string.h>
#include <vatok/task_work.h>

void ktest_sleep_until_stopped(void);

namespace {

/* Each entry writes its letter into the shared log when it runs. */
struct tw_log {
	char text[16];
	int n;
};

struct tw_entry {
	struct callback_head cb;
	struct tw_log *log;
	char letter;
	struct tw_entry *chain; /* queued on the current task by this entry's callback */
};

void tw_record(struct callback_head *cb)
{
	struct tw_entry *e = container_of(cb, struct tw_entry, cb);

	if (e->log->n < (int)sizeof(e->log->text) - 1)
		e->log->text[e->log->n++] = e->letter;
	if (e->chain && task_work_add(get_current(), &e->chain->cb, TWA_NONE))
		e->log->text[e->log->n++] = '!';
}

/* The same, under a second callback so that cancel-by-function can tell entries apart. */
void tw_record_other(struct callback_head *cb)
{
	tw_record(cb);
}

void tw_init(struct tw_entry *e, struct tw_log *log, char letter, void (*func)(struct callback_head *))
{
	memset(e, 0, sizeof(*e));
	init_task_work(&e->cb, func);
	e->log = log;
	e->letter = letter;
}

struct exit_run {
	struct tw_log log;
	struct tw_entry a, b, c;
	int add_a, add_b;
	struct completion added;
};

int queue_and_exit(void *arg)
{
	struct exit_run *r = (struct exit_run *)arg;

	r->add_a = task_work_add(get_current(), &r->a.cb, TWA_NONE);
	r->add_b = task_work_add(get_current(), &r->b.cb, TWA_RESUME);
	complete(&r->added);
	return 0;
}

/* A then B run as B, A; A's callback queues C, which runs in the same exit; afterwards additions fail. */
void work_runs_newest_first_at_exit_and_is_refused_after(struct ktest *test)
{
	struct exit_run r;
	struct tw_entry late;
	struct task_struct *p;

	memset(&r, 0, sizeof(r));
	init_completion(&r.added);
	tw_init(&r.a, &r.log, 'A', tw_record);
	tw_init(&r.b, &r.log, 'B', tw_record);
	tw_init(&r.c, &r.log, 'C', tw_record);
	r.a.chain = &r.c;
	tw_init(&late, &r.log, 'L', tw_record);

	p = kthread_run(queue_and_exit, &r, "tw/exit");
	KTEST_ASSERT_FALSE(test, IS_ERR(p));
	get_task_struct(p);
	/* Let it queue its work before asking it to stop. */
	wait_for_completion(&r.added);
	KTEST_EXPECT_EQ(test, kthread_stop(p), 0);

	KTEST_EXPECT_EQ(test, r.add_a, 0);
	KTEST_EXPECT_EQ(test, r.add_b, 0);
	KTEST_EXPECT_STREQ(test, r.log.text, "BAC");
	KTEST_EXPECT_EQ(test, task_work_add(p, &late.cb, TWA_NONE), -ESRCH);
	KTEST_EXPECT_STREQ(test, r.log.text, "BAC");
	put_task_struct(p);
}

int idle_until_stopped(void *arg)
{
	ktest_sleep_until_stopped();
	return 0;
}

bool match_letter(struct callback_head *cb, void *data)
{
	return container_of(cb, struct tw_entry, cb)->letter == *(const char *)data;
}

/* Cancel by function takes the most recent such entry; what is left still runs at exit. */
void cancel_takes_the_most_recent_match(struct ktest *test)
{
	struct tw_log log = {};
	struct tw_entry x, y, z, w;
	struct task_struct *p = kthread_create(idle_until_stopped, nullptr, "tw/cancel");
	const char want = 'W';

	KTEST_ASSERT_FALSE(test, IS_ERR(p));
	KTEST_EXPECT_NULL(test, task_work_cancel(p, tw_record));

	tw_init(&x, &log, 'X', tw_record);
	tw_init(&y, &log, 'Y', tw_record_other);
	tw_init(&z, &log, 'Z', tw_record);
	tw_init(&w, &log, 'W', tw_record_other);
	KTEST_ASSERT_EQ(test, task_work_add(p, &x.cb, TWA_NONE), 0);
	KTEST_ASSERT_EQ(test, task_work_add(p, &y.cb, TWA_NONE), 0);
	KTEST_ASSERT_EQ(test, task_work_add(p, &z.cb, TWA_NONE), 0);
	KTEST_ASSERT_EQ(test, task_work_add(p, &w.cb, TWA_NONE), 0);

	/* Newest first: Z before X; then none left of that function. */
	KTEST_EXPECT_TRUE(test, task_work_cancel(p, tw_record) == &z.cb);
	KTEST_EXPECT_TRUE(test, task_work_cancel(p, tw_record) == &x.cb);
	KTEST_EXPECT_NULL(test, task_work_cancel(p, tw_record));
	/* The head entry can be matched too. */
	KTEST_EXPECT_TRUE(test, task_work_cancel_match(p, match_letter, (void *)&want) == &w.cb);

	wake_up_process(p);
	(void)kthread_stop(p);
	KTEST_EXPECT_STREQ(test, log.text, "Y");
}

const struct ktest_case task_work_cases[] = {
	KTEST_CASE(work_runs_newest_first_at_exit_and_is_refused_after),
	KTEST_CASE(cancel_takes_the_most_recent_match),
	{},
};

} // namespace

KTEST_SUITE(task_work, task_work_cases);
