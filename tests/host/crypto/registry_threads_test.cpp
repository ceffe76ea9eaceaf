/*
 * Concurrent lookups of one missing algorithm. Each lookup asks the module
 * loader twice and searches again before it puts its request larval on the
 * list; the loader here holds every lookup of a round until all of them
 * have asked, so they reach the list together: one larval goes on it and
 * every other lookup finds that larval while adding its own. Those must
 * wait for it; announcing and killing it as their own would drop its
 * references once too often. (It runs under AddressSanitizer only: the
 * ThreadSanitizer build has no crypto library, whose dependencies are built
 * for the AddressSanitizer one.)
 */
#include "crypto_fixture.h"

#include <condition_variable>
#include <thread>

#include <vatok_host/module.h>

namespace crypto_test {
namespace {

using RegistryRaceTest = CryptoTest;

/* Holds callers until `parties` have arrived, or a short while has passed. */
struct gate {
	std::mutex m;
	std::condition_variable cv;
	int arrived = 0, parties = 0;

	void reset(int n)
	{
		std::lock_guard<std::mutex> g(m);
		arrived = 0;
		parties = n;
	}
	void arrive()
	{
		std::unique_lock<std::mutex> g(m);
		arrived++;
		cv.notify_all();
		/* A lookup that came late finds the larval at once and never arrives. */
		cv.wait_for(g, std::chrono::milliseconds(200), [&] { return arrived >= parties; });
	}
};

TEST_F(RegistryRaceTest, LookupsThatMeetAtTheListShareOneRequestLarval)
{
	constexpr int threads = 4, rounds = 150;
	gate at_list;

	vatok_host::set_module_loader([&](const std::string &name) {
		if (name.size() > 4 && name.compare(name.size() - 4, 4, "-all") == 0)
			at_list.arrive();
		return -ENOENT;
	});
	for (int round = 0; round < rounds; round++) {
		std::string name = "rr-missing-" + std::to_string(round);
		std::atomic<int> noent{ 0 };
		std::vector<std::thread> lookups;

		at_list.reset(threads);
		for (int t = 0; t < threads; t++)
			lookups.emplace_back([&] {
				struct crypto_alg *alg = crypto_alg_mod_lookup(name.c_str(), 0, 0);
				if (PTR_ERR(alg) == -ENOENT)
					noent++;
			});
		for (auto &t : lookups)
			t.join();
		ASSERT_EQ(noent.load(), threads) << "round " << round;
		ASSERT_FALSE(listed(name.c_str())) << "round " << round;
		ASSERT_EQ(vatok_host::warning_count(), 0) << "round " << round;
	}
	vatok_host::set_module_loader(nullptr);
	vatok_host::take_module_requests();
	EXPECT_EQ(leaked(), 0);
}

} // namespace
} // namespace crypto_test
