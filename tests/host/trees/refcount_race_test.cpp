/* Reference counts with a lock: lock-free gets and puts racing with lock holders. */
#include <vatok/lockref.h>
#include <vatok/spinlock.h>
#include <vatok_host/shim.h>

TEST(LockrefRace, ConcurrentGetsAndPuts)
{
	struct lockref l;
	l.lock_count = 0;
	l.count = 1;
	std::vector<std::thread> ts;
	for (int t = 0; t < 4; t++)
		ts.emplace_back([&] {
			for (int i = 0; i < 20000; i++) {
				lockref_get(&l);
				if (i % 7 == 0) {
					spin_lock(&l.lock);
					spin_unlock(&l.lock);
				}
				EXPECT_EQ(lockref_put_not_zero(&l), 1);
			}
		});
	for (auto &t : ts)
		t.join();
	EXPECT_EQ(l.count, 1);
}
