/*
 * Host stand-in for the kernel's random numbers: a seeded generator, so a
 * failing test can be rerun; not cryptographic. Weak, so that the tests
 * of the generator itself link the real one.
 */
#include <vatok/random.h>

namespace {
std::mutex rng_mutex;
std::mt19937 rng(12345);
} // namespace

__attribute__((weak)) u32 get_random_u32(void)
{
	std::lock_guard<std::mutex> g(rng_mutex);
	return (u32)rng();
}

__attribute__((weak)) u32 __get_random_u32_below(u32 ceil)
{
	return (u32)(((u64)get_random_u32() * ceil) >> 32);
}

__attribute__((weak)) u64 get_random_u64(void)
{
	return (u64)get_random_u32() << 32 | get_random_u32();
}

__attribute__((weak)) u16 get_random_u16(void)
{
	return (u16)get_random_u32();
}

__attribute__((weak)) u8 get_random_u8(void)
{
	return (u8)get_random_u32();
}
