/*
 * The LFSR113 state generator. Each component is a linear feedback shift
 * register of its own length; a component below its minimum would
 * degenerate to a short cycle, so seeding lifts any such word above it
 * and then mixes the fresh state before first use.
 */
#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/prandom.h>
#include <vatok/random.h>
#include <vatok/unaligned.h>

namespace {

constexpr u32 tausworthe(u32 s, unsigned int a, unsigned int b, u32 mask, unsigned int d)
{
	return ((s & mask) << d) ^ (((s << a) ^ s) >> b);
}

/* Raises a seed word below the component's minimum. */
constexpr u32 seed_min(u32 x, u32 m)
{
	return x < m ? x + m : x;
}

} // namespace

u32 prandom_u32_state(struct rnd_state *state)
{
	state->s1 = tausworthe(state->s1, 6U, 13U, 0xfffffffeU, 18U);
	state->s2 = tausworthe(state->s2, 2U, 27U, 0xfffffff8U, 2U);
	state->s3 = tausworthe(state->s3, 13U, 21U, 0xfffffff0U, 7U);
	state->s4 = tausworthe(state->s4, 3U, 12U, 0xffffff80U, 13U);

	return state->s1 ^ state->s2 ^ state->s3 ^ state->s4;
}

void prandom_bytes_state(struct rnd_state *state, void *buf, size_t bytes)
{
	u8 *ptr = (u8 *)buf;

	while (bytes >= sizeof(u32)) {
		put_unaligned_le32(prandom_u32_state(state), ptr);
		ptr += sizeof(u32);
		bytes -= sizeof(u32);
	}

	if (bytes > 0) {
		u32 rem = prandom_u32_state(state);

		do {
			*ptr++ = (u8)rem;
			bytes--;
			rem >>= 8;
		} while (bytes > 0);
	}
}

void prandom_seed_full_state(struct rnd_state __percpu *pcpu_state)
{
	int i;

	for_each_possible_cpu(i) {
		struct rnd_state *state = per_cpu_ptr(pcpu_state, i);
		u32 seeds[4];

		get_random_bytes(&seeds, sizeof(seeds));
		state->s1 = seed_min(seeds[0], 2U);
		state->s2 = seed_min(seeds[1], 8U);
		state->s3 = seed_min(seeds[2], 16U);
		state->s4 = seed_min(seeds[3], 128U);

		/* Mix the seed before first use. */
		for (int step = 0; step < 10; step++)
			prandom_u32_state(state);
	}
}

/*
 * A state from a 64-bit seed: the same seed always gives the same stream.
 * Each word is a different mix of the seed, kept above its component's
 * minimum so that no component is degenerate.
 */
void prandom_seed_state(struct rnd_state *state, u64 seed)
{
	u64 x = seed;
	u32 w[4];

	for (u32 &v : w) {
		x += 0x9e3779b97f4a7c15ULL;
		u64 z = x;
		z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
		z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
		v = (u32)(z ^ (z >> 31));
	}
	state->s1 = seed_min(w[0], 2U);
	state->s2 = seed_min(w[1], 8U);
	state->s3 = seed_min(w[2], 16U);
	state->s4 = seed_min(w[3], 128U);
}
