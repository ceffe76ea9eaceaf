/* XArray: lockless readers beside a writer. */
#include <vatok/xarray.h>
#include <vatok_host/shim.h>

#include "containers_fixture.h"

namespace {

void *P(unsigned long v)
{
	return xa_mk_value(v);
}

class XArrayRace : public ContainersTest {
protected:
	void TearDown() override
	{
		xa_destroy(&xa);
		ContainersTest::TearDown();
	}
	struct xarray xa = XARRAY_INIT(xa, 0);
};

/* Lockless readers see either nothing or the right value while a writer grows and shrinks the tree. */
TEST_F(XArrayRace, ConcurrentRcuReaders)
{
	std::atomic<bool> stop{false};
	std::atomic<long> bad{0};
	std::vector<std::thread> readers;
	for (int t = 0; t < 3; t++) {
		readers.emplace_back([&, t] {
			std::mt19937 rng(t);
			while (!stop.load()) {
				unsigned long i = rng() % 20000;
				void *e = xa_load(&xa, i);
				if (e && e != P(i))
					bad++;
			}
		});
	}
	std::mt19937 rng(99);
	for (int round = 0; round < 4; round++) {
		for (int n = 0; n < 3000; n++) {
			unsigned long i = rng() % 20000;
			xa_store(&xa, i, P(i), GFP_KERNEL);
		}
		for (int n = 0; n < 3000; n++)
			xa_erase(&xa, rng() % 20000);
	}
	stop = true;
	for (auto &t : readers)
		t.join();
	EXPECT_EQ(bad.load(), 0);
}

} // namespace
