/*
 * Credential records: an aborted record is freed at once, override and
 * revert keep the subscriber counts, what a commit resets, the file-system
 * order of two records; and, with "ktest.crash", a commit under an active
 * override stops the kernel (tests/system/credentials.py reads it).
 */
#include <vatok/cred.h>
#include <vatok/errno.h>
#include <vatok/ktest.h>
#include <vatok/sched/task.h>
#include <vatok/slab.h>
#include <vatok/user_namespace.h>

/*
 * A record freed at once goes straight back to its cache, so the next
 * allocation on this CPU gets the same object; one waiting for a grace
 * period cannot be handed out again before it ends.
 */
static void aborted_record_is_freed_at_once(struct ktest *test)
{
	int reused = 0;

	for (int i = 0; i < 8; i++) {
		struct cred *a = prepare_creds(), *b;

		KTEST_ASSERT_NOT_NULL(test, a);
		abort_creds(a);
		b = prepare_creds();
		KTEST_ASSERT_NOT_NULL(test, b);
		if (b == a)
			reused++;
		abort_creds(b);
	}
	KTEST_EXPECT_GT(test, reused, 0);
}

static void override_and_revert_keep_counts(struct ktest *test)
{
	const struct cred *real = current_cred(), *old;
	struct cred *borrowed = prepare_creds();
	int real_subs = atomic_read(&real->subscribers);

	KTEST_ASSERT_NOT_NULL(test, borrowed);
	old = override_creds(borrowed);
	KTEST_EXPECT_EQ(test, old, real);
	KTEST_EXPECT_EQ(test, current_cred(), (const struct cred *)borrowed);
	KTEST_EXPECT_EQ(test, current_real_cred(), real);
	KTEST_EXPECT_EQ(test, atomic_read(&borrowed->subscribers), 1);
	KTEST_EXPECT_EQ(test, atomic_read(&real->subscribers), real_subs - 1);
	revert_creds(old);
	KTEST_EXPECT_EQ(test, current_cred(), real);
	KTEST_EXPECT_EQ(test, atomic_read(&real->subscribers), real_subs);
	put_cred(borrowed);
}

/* Changing only the real user keeps the parent-death signal; the effective user resets it. */
static void commit_resets_only_on_effective_change(struct ktest *test)
{
	struct task_struct *task = get_current();
	struct cred *new_;

	task->pdeath_signal = 9;
	new_ = prepare_creds();
	new_->uid = KUIDT_INIT(77);
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, task->pdeath_signal, 9);

	new_ = prepare_creds();
	new_->euid = KUIDT_INIT(77);
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, task->pdeath_signal, 0);

	/* A child namespace owned by the old effective user is no gain, however full its sets. */
	task->pdeath_signal = 9;
	new_ = prepare_creds();
	new_->cap_permitted = CAP_EMPTY_SET;
	new_->cap_effective = CAP_EMPTY_SET;
	commit_creds(new_);
	task->pdeath_signal = 9;
	new_ = prepare_creds();
	KTEST_ASSERT_EQ(test, create_user_ns(new_), 0);
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, task->pdeath_signal, 9);
	/* Growing the permitted set within one namespace is a gain. */
	commit_creds(prepare_kernel_cred(nullptr));
	new_ = prepare_creds();
	new_->cap_permitted = CAP_EMPTY_SET;
	new_->cap_effective = CAP_EMPTY_SET;
	commit_creds(new_);
	task->pdeath_signal = 9;
	new_ = prepare_creds();
	new_->cap_permitted = CAP_FULL_SET;
	commit_creds(new_);
	KTEST_EXPECT_EQ(test, task->pdeath_signal, 0);

	task->pdeath_signal = 0;
	commit_creds(prepare_kernel_cred(nullptr));
}

static void fscmp_orders_by_ids_then_groups(struct ktest *test)
{
	struct cred *a = prepare_creds(), *b = prepare_creds();
	struct group_info *one = groups_alloc(1), *two = groups_alloc(2);

	KTEST_ASSERT_NOT_NULL(test, one);
	KTEST_ASSERT_NOT_NULL(test, two);
	one->gid[0] = KGIDT_INIT(900);
	two->gid[0] = KGIDT_INIT(1);
	two->gid[1] = KGIDT_INIT(2);
	set_groups(a, one);
	set_groups(b, two);
	/* Shorter list first, whatever the IDs in it. */
	KTEST_EXPECT_EQ(test, cred_fscmp(a, b), -1);
	KTEST_EXPECT_EQ(test, cred_fscmp(b, a), 1);
	KTEST_EXPECT_EQ(test, cred_fscmp(a, a), 0);
	b->fsuid = KUIDT_INIT(0xfffffff0); /* compared as unsigned */
	KTEST_EXPECT_EQ(test, cred_fscmp(a, b), -1);
	put_group_info(one);
	put_group_info(two);
	abort_creds(a);
	abort_creds(b);
}

static void task_cred_is_counted(struct ktest *test)
{
	const struct cred *c = get_task_cred(get_current());

	KTEST_EXPECT_EQ(test, c, current_real_cred());
	KTEST_EXPECT_GE(test, atomic_long_read(&c->usage), 2);
	put_cred(c);
}

static const struct ktest_case cred_cases[] = {
	KTEST_CASE(aborted_record_is_freed_at_once),
	KTEST_CASE(override_and_revert_keep_counts),
	KTEST_CASE(commit_resets_only_on_effective_change),
	KTEST_CASE(fscmp_orders_by_ids_then_groups),
	KTEST_CASE(task_cred_is_counted),
	{},
};
KTEST_SUITE(cred, cred_cases);

/* Committing while an override is active publishes a borrowed record: the kernel must stop. */
static void commit_under_override_stops_the_kernel(struct ktest *test)
{
	struct cred *borrowed, *new_;

	if (!ktest_crash_requested(test))
		return;
	borrowed = prepare_creds();
	new_ = prepare_creds();
	(void)override_creds(borrowed);
	commit_creds(new_);
	KTEST_FAIL(test, "the commit under an override returned");
}

static const struct ktest_case cred_crash_cases[] = {
	KTEST_CASE(commit_under_override_stops_the_kernel),
	{},
};
KTEST_SUITE(cred_crash, cred_crash_cases);
