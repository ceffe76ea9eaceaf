/*
 * Reference counts: saturation with its one-time reports, the dec-and-lock
 * family, and lockref with its fallback to the lock. The once-flags live for
 * the whole test program, so the reports are checked in one test, in order.
 */
#include <vatok/kref.h>
#include <vatok/lockref.h>
#include <vatok/mutex.h>
#include <vatok/refcount.h>
#include <vatok/spinlock.h>
#include <vatok_host/shim.h>

namespace {

bool logged(const std::string &log, const char *text)
{
	return log.find(text) != std::string::npos;
}

TEST(Refcount, SaturationReportsOncePerKind)
{
	refcount_t r;
	std::string log;
	vatok_host::reset_warnings();
	vatok_host::take_log();

	refcount_set(&r, 0);
	refcount_inc(&r);
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	log = vatok_host::take_log();
	EXPECT_TRUE(logged(log, "refcount_t: addition on 0; use-after-free."));
	EXPECT_TRUE(logged(log, "------------[ cut here ]------------"));
	refcount_set(&r, 0);
	refcount_inc(&r); /* the second event of the kind is silent */
	EXPECT_FALSE(logged(vatok_host::take_log(), "addition on 0"));

	refcount_set(&r, INT_MAX);
	refcount_inc(&r);
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	EXPECT_TRUE(logged(vatok_host::take_log(), "refcount_t: saturated; leaking memory."));

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_test(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	EXPECT_TRUE(logged(vatok_host::take_log(), "refcount_t: underflow; use-after-free."));

	refcount_set(&r, 1);
	refcount_dec(&r);
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);
	EXPECT_TRUE(logged(vatok_host::take_log(), "refcount_t: decrement hit 0; leaking memory."));

	/* A saturated count stays saturated whatever happens to it. */
	EXPECT_TRUE(refcount_inc_not_zero(&r));
	EXPECT_TRUE(logged(vatok_host::take_log(), "saturated; leaking memory")); /* its own once-flag */
	EXPECT_FALSE(refcount_dec_and_test(&r));
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ((int)refcount_read(&r), REFCOUNT_SATURATED);

	/* dec_not_one on 0 reports from its own flag and leaves 0. */
	refcount_set(&r, 0);
	EXPECT_TRUE(refcount_dec_not_one(&r));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_TRUE(logged(vatok_host::take_log(), "underflow; use-after-free"));
	EXPECT_EQ(vatok_host::warning_count(), 6);
}

TEST(Refcount, OrdinaryUse)
{
	refcount_t r = REFCOUNT_INIT(1);
	int old;
	refcount_add(3, &r);
	__refcount_inc(&r, &old);
	EXPECT_EQ(old, 4);
	EXPECT_FALSE(refcount_sub_and_test(4, &r));
	EXPECT_FALSE(refcount_dec_if_one(&r) == false);
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_FALSE(refcount_inc_not_zero(&r));

	struct kref k;
	static int released;
	kref_init(&k);
	kref_get(&k);
	EXPECT_EQ(kref_put(&k, [](struct kref *) { released++; }), 0);
	EXPECT_EQ(kref_put(&k, [](struct kref *) { released++; }), 1);
	EXPECT_EQ(released, 1);
	EXPECT_FALSE(kref_get_unless_zero(&k));
}

TEST(Refcount, DecAndLock)
{
	refcount_t r = REFCOUNT_INIT(2);
	DEFINE_SPINLOCK(lock);
	unsigned long flags;

	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_FALSE(spin_is_locked(&lock));
	EXPECT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_TRUE(spin_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	spin_unlock(&lock);

	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	spin_unlock_irqrestore(&lock, flags);

	struct mutex m;
	mutex_init(&m);
	refcount_set(&r, 1);
	EXPECT_TRUE(refcount_dec_and_mutex_lock(&r, &m));
	EXPECT_TRUE(mutex_is_locked(&m));
	mutex_unlock(&m);

	atomic_t a = ATOMIC_INIT(2);
	EXPECT_EQ(_atomic_dec_and_lock(&a, &lock), 0);
	EXPECT_EQ(_atomic_dec_and_lock(&a, &lock), 1);
	EXPECT_TRUE(spin_is_locked(&lock));
	spin_unlock(&lock);
}

TEST(Lockref, LockFreeAndFallback)
{
	struct lockref l;
	l.lock_count = 0;
	l.count = 1;

	EXPECT_EQ(lockref_put_return(&l), 0);
	EXPECT_EQ(lockref_put_return(&l), -1); /* count 0: gives up, unchanged */
	EXPECT_EQ(l.count, 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	lockref_get(&l);
	EXPECT_EQ(lockref_put_not_zero(&l), 0); /* never drops the last one */
	lockref_get(&l);
	EXPECT_EQ(lockref_put_not_zero(&l), 1);

	/* Locked: the lock-free path is closed; put_return gives up, get waits for the lock. */
	spin_lock(&l.lock);
	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 1);
	std::thread t([&] { lockref_get(&l); });
	std::this_thread::sleep_for(std::chrono::milliseconds(20));
	EXPECT_EQ(l.count, 1);
	spin_unlock(&l.lock);
	t.join();
	EXPECT_EQ(l.count, 2);

	/* put_or_lock on the last reference returns 0 with the lock held. */
	EXPECT_EQ(lockref_put_or_lock(&l), 1);
	EXPECT_EQ(lockref_put_or_lock(&l), 0);
	EXPECT_TRUE(spin_is_locked(&l.lock));
	EXPECT_EQ(l.count, 1);
	lockref_mark_dead(&l);
	spin_unlock(&l.lock);
	EXPECT_EQ(lockref_get_not_dead(&l), 0);
	EXPECT_EQ(lockref_get_not_zero(&l), 0);
	lockref_get(&l);
	EXPECT_EQ(l.count, -127);
}

} // namespace
