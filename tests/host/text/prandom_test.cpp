/*
 * The LFSR113 state generator: its fixed sequence from the minimal state,
 * byte output order, and seeding of every possible processor's state.
 */
#include <vatok/percpu.h>
#include <vatok/prandom.h>
#include <vatok/string.h>
#include <vatok_host/percpu.h>

namespace {

TEST(Prandom, FixedSequences)
{
	struct {
		struct rnd_state seed;
		u32 out[3];
	} rows[] = {
		{ { 2, 8, 16, 128 }, { 0x180820, 0x419c8, 0x42200624 } },
		{ { 0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321 }, { 0x6d999391, 0x45808091, 0x176619da } },
	};

	for (auto &r : rows) {
		struct rnd_state st = r.seed;

		for (u32 want : r.out)
			EXPECT_EQ(prandom_u32_state(&st), want);
	}
}

TEST(Prandom, BytesTakeWholeOutputsLowByteFirst)
{
	struct rnd_state a = { 2, 8, 16, 128 }, b = a;
	u8 buf[8] = { 0, 0, 0, 0, 0, 0, 0, 0xee };
	u32 first = prandom_u32_state(&b), second = prandom_u32_state(&b);

	prandom_bytes_state(&a, buf, 7);
	for (int i = 0; i < 4; i++)
		EXPECT_EQ(buf[i], (u8)(first >> (8 * i)));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(buf[4 + i], (u8)(second >> (8 * i)));
	EXPECT_EQ(buf[7], 0xee);
	/* Two outputs were used: both states are in step. */
	EXPECT_EQ(prandom_u32_state(&a), prandom_u32_state(&b));

	/* Unaligned destination. */
	u8 big[9];
	struct rnd_state c = { 2, 8, 16, 128 };
	prandom_bytes_state(&c, big + 1, 4);
	EXPECT_EQ(big[1], (u8)first);
	EXPECT_EQ(big[4], (u8)(first >> 24));
}

TEST(Prandom, SeedFullStateCoversPossibleCpus)
{
	vatok_host::set_cpus(6, 3, 2);
	struct rnd_state *pcpu = alloc_percpu(struct rnd_state);
	ASSERT_NE(pcpu, nullptr);

	for (int cpu = 0; cpu < 6; cpu++)
		*per_cpu_ptr(pcpu, cpu) = { 0, 0, 0, 0 };
	prandom_seed_full_state(pcpu);
	for (int cpu = 0; cpu < 6; cpu++) {
		struct rnd_state *st = per_cpu_ptr(pcpu, cpu);

		EXPECT_GE(st->s1, 2u) << cpu;
		EXPECT_GE(st->s2, 8u) << cpu;
		EXPECT_GE(st->s3, 16u) << cpu;
		EXPECT_GE(st->s4, 128u) << cpu;
	}
	EXPECT_NE(memcmp(per_cpu_ptr(pcpu, 0), per_cpu_ptr(pcpu, 5), sizeof(struct rnd_state)), 0);
	free_percpu(pcpu);
	vatok_host::set_cpus(4);
}

} // namespace
