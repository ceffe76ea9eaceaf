/*
 * Host stand-in for the kernel's random numbers: a seeded generator, so a
 * failing test can be rerun; not cryptographic.
 */
#include <vatok/random.h>

namespace {
std::mutex rng_mutex;
std::mt19937 rng(12345);
} // namespace

u32 get_random_u32(void)
{
	std::lock_guard<std::mutex> g(rng_mutex);
	return (u32)rng();
}

u32 __get_random_u32_below(u32 ceil)
{
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}
