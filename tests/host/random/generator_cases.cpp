/*
 * The random-number generator's arithmetic on the host: output against an
 * independent ChaCha20, the credit thresholds, the generation counter, the
 * per-CPU batches, the interrupt and timing sources, and the bounded
 * number. The generator is global, so every case starts from a reset one.
 *
 * Built as its own program: the other host tests use a seeded stand-in
 * generator so that their runs repeat.
 */
#include <gtest/gtest.h>

#include "../../../drivers/char/random_internal.h"

#include <asm/processor.h>
#include <asm/ptrace.h>
#include <vatok/jiffies.h>
#include <vatok/workqueue.h>
#include <vatok/random.h>
#include <vatok_host/percpu.h>

#include <array>
#include <cstring>
#include <vector>

/* What the generator calls of the scheduler and the processor, in this program alone. */
struct cpuinfo_x86 boot_cpu_data;
DEFINE_PER_CPU(struct pt_regs *, __irq_regs);

int execute_in_process_context(work_func_t fn, struct execute_work *ew)
{
	fn(&ew->work);
	return 1;
}

bool kthread_should_stop(void)
{
	return false;
}

long schedule_timeout(long timeout)
{
	(void)timeout;
	return 0;
}

long schedule_timeout_interruptible(long timeout)
{
	return schedule_timeout(timeout);
}

namespace {

using Block = std::array<u8, 64>;

u32 rotl(u32 v, int c)
{
	return (v << c) | (v >> (32 - c));
}

/* A ChaCha20 block written from the standard, independent of the library's. */
Block ref_chacha20(const u8 key[32], u32 counter_lo, u32 counter_hi = 0)
{
	u32 in[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };
	memcpy(&in[4], key, 32);
	in[12] = counter_lo;
	in[13] = counter_hi;
	in[14] = in[15] = 0;
	u32 x[16];
	memcpy(x, in, sizeof(x));
	auto qr = [&](int a, int b, int c, int d) {
		x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 16);
		x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 12);
		x[a] += x[b]; x[d] = rotl(x[d] ^ x[a], 8);
		x[c] += x[d]; x[b] = rotl(x[b] ^ x[c], 7);
	};
	for (int i = 0; i < 10; i++) {
		qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15);
		qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14);
	}
	Block out;
	for (int i = 0; i < 16; i++) {
		u32 v = x[i] + in[i];
		memcpy(&out[4 * i], &v, 4);
	}
	return out;
}

class Generator : public ::testing::Test {
protected:
	void SetUp() override
	{
		vatok_host::set_current_cpu(0);
		/* The start-up ramp reads the uptime, which this program does not keep. */
		early_boot = false;
		blake2s_init(&input_pool.hash, BLAKE2S_HASH_SIZE);
		input_pool.init_bits = 0;
		memset(base_crng.key, 0, sizeof(base_crng.key));
		base_crng.generation = 0;
		base_crng.birth = jiffies;
		crng_init = CRNG_EMPTY;
		if (static_key_enabled(&crng_is_ready))
			static_branch_disable(&crng_is_ready);
		for (unsigned int cpu = 0; cpu < vatok_host::max_host_cpus; cpu++) {
			random_prepare_cpu(cpu);
			random_online_cpu(cpu);
		}
		input_timer_state = { jiffies, 0, 0 };
	}

	static void set_base_key(u8 first)
	{
		for (int i = 0; i < 32; i++)
			base_crng.key[i] = (u8)(first + i);
	}
};

/* Before seeding, output is fast key erasure on the base key and its following blocks. */
TEST_F(Generator, UnseededOutputFollowsTheBaseKey)
{
	for (size_t len : { 1, 31, 32, 33, 64, 96, 97, 200 }) {
		SCOPED_TRACE(len);
		crng_init = CRNG_EARLY;
		set_base_key(7);
		u8 key[32];
		memcpy(key, base_crng.key, 32);

		std::vector<u8> want;
		Block b0 = ref_chacha20(key, 0);
		want.insert(want.end(), b0.begin() + 32, b0.end());
		for (u32 ctr = 1; want.size() < len; ctr++) {
			Block b = ref_chacha20(key, ctr);
			want.insert(want.end(), b.begin(), b.end());
		}
		want.resize(std::min(len, want.size()));
		if (len <= 32)
			want.resize(len);

		std::vector<u8> got(len + 8, 0xAA);
		_get_random_bytes(got.data(), len);
		EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
		/* Nothing past the request is written. */
		for (size_t i = len; i < len + 8; i++)
			EXPECT_EQ(got[i], 0xAA);
		/* The base key moved on to the first half of block 0. */
		EXPECT_EQ(memcmp(base_crng.key, b0.data(), 32), 0);
	}
}

TEST_F(Generator, ZeroLengthTouchesNothing)
{
	u8 before[32];
	memcpy(before, base_crng.key, 32);
	_get_random_bytes(nullptr, 0);
	EXPECT_EQ(crng_init, CRNG_EMPTY);
	EXPECT_EQ(memcmp(before, base_crng.key, 32), 0);
}

TEST_F(Generator, CreditThresholds)
{
	struct Case {
		std::vector<size_t> credits;
		std::vector<int> states;
		unsigned int bits;
	} cases[] = {
		{ { 0 }, { CRNG_EMPTY }, 0 },
		{ { 127, 1 }, { CRNG_EMPTY, CRNG_EARLY }, 128 },
		{ { 1000 }, { CRNG_READY }, 256 },
		{ { 255, 1 }, { CRNG_EARLY, CRNG_READY }, 256 },
		{ { 256, 5 }, { CRNG_READY, CRNG_READY }, 256 },
	};
	for (const Case &c : cases) {
		SetUp();
		for (size_t i = 0; i < c.credits.size(); i++) {
			SCOPED_TRACE(i);
			_credit_init_bits(c.credits[i]);
			EXPECT_EQ(crng_init, c.states[i]);
		}
		EXPECT_EQ(input_pool.init_bits, c.bits);
	}
}

/* The early threshold takes the base key once; a later crossing of it never does again. */
TEST_F(Generator, EarlyKeyIsTakenOnce)
{
	_credit_init_bits(128);
	ASSERT_EQ(crng_init, CRNG_EARLY);
	u8 early[32];
	memcpy(early, base_crng.key, 32);
	u8 zero[32] = {};
	EXPECT_NE(memcmp(early, zero, 32), 0);
	EXPECT_EQ(base_crng.generation, 0u);

	_credit_init_bits(128);
	EXPECT_EQ(crng_init, CRNG_READY);
	EXPECT_EQ(base_crng.generation, 1u);
	EXPECT_NE(memcmp(early, base_crng.key, 32), 0);
}

/* The generation never takes the all-ones value that marks a never-derived CPU key. */
TEST_F(Generator, GenerationSkipsAllOnes)
{
	base_crng.generation = ULONG_MAX - 1;
	crng_reseed();
	EXPECT_EQ(base_crng.generation, 0u);
	EXPECT_EQ(crng_init, CRNG_READY);

	/* A CPU key still at all ones is derived on its first use. */
	u8 buf[8];
	get_random_bytes(buf, sizeof(buf));
	EXPECT_EQ(this_cpu_ptr(&crngs)->generation, 0u);
	crng_reseed();
	get_random_bytes(buf, sizeof(buf));
	EXPECT_EQ(this_cpu_ptr(&crngs)->generation, 1u);
}

TEST_F(Generator, BatchesFillOnlyWhenSeededAndRefillAfterReseed)
{
	auto *b64 = this_cpu_ptr(&batched_entropy_u64);
	auto *b32 = this_cpu_ptr(&batched_entropy_u32);

	(void)get_random_u64();
	EXPECT_EQ(b64->position, UINT_MAX) << "unseeded output must not be kept";

	_credit_init_bits(256);
	(void)get_random_u64();
	EXPECT_EQ(b64->position, 1u);

	for (int i = 0; i < 24; i++)
		(void)get_random_u32();
	EXPECT_EQ(b32->position, 24u);
	/* Every served entry was wiped. */
	for (u32 v : b32->entropy)
		EXPECT_EQ(v, 0u);
	(void)get_random_u32();
	EXPECT_EQ(b32->position, 1u);

	(void)get_random_u32();
	crng_reseed();
	(void)get_random_u32();
	EXPECT_EQ(b32->position, 1u) << "a reseed makes the batch stale";
	EXPECT_EQ(b32->generation, base_crng.generation);

	random_prepare_cpu(0);
	EXPECT_EQ(b32->position, UINT_MAX);
	EXPECT_EQ(this_cpu_ptr(&crngs)->generation, ULONG_MAX);
}

TEST_F(Generator, BoundedNumbers)
{
	_credit_init_bits(256);
	for (int i = 0; i < 1000; i++)
		EXPECT_EQ(__get_random_u32_below(1), 0u);
	for (u32 ceil : { 2u, 3u, 7u, 1000u, 0x80000001u, 0xFFFFFFFFu }) {
		SCOPED_TRACE(ceil);
		for (int i = 0; i < 5000; i++)
			ASSERT_LT(__get_random_u32_below(ceil), ceil);
	}
	/* Both halves of an awkward range are reached. */
	bool low = false, high = false;
	for (int i = 0; i < 200 && !(low && high); i++) {
		u32 v = __get_random_u32_below(0x80000001u);
		low |= v < 0x40000000u;
		high |= v >= 0x40000000u;
	}
	EXPECT_TRUE(low && high);
	/* 0 gives the raw value: over many draws some exceed any small bound. */
	bool big = false;
	for (int i = 0; i < 64 && !big; i++)
		big = __get_random_u32_below(0) > 0xFFFF;
	EXPECT_TRUE(big);
}

/* The interrupt pool's transfer credits a 64th of its count, 1 to 128 bits. */
TEST_F(Generator, InterruptPoolCredit)
{
	struct {
		unsigned int count;
		unsigned int bits;
	} cases[] = { { 40, 1 }, { 1024, 16 }, { 0xFFFF, 128 }, { MIX_INFLIGHT | 128, 2 } };
	for (auto c : cases) {
		SetUp();
		struct fast_pool *fp = this_cpu_ptr(&irq_randomness);
		fp->count = c.count;
		mix_interrupt_randomness(&fp->mix);
		EXPECT_EQ(input_pool.init_bits, c.bits) << c.count;
		EXPECT_EQ(fp->count, 0u);
	}
}

/* The credit of a timing event: the smallest of three differences, halved, at most 11 bits. */
TEST_F(Generator, TimingCredit)
{
	struct {
		long delta;
		unsigned int bits;
	} cases[] = { { 0, 0 }, { 1, 0 }, { 3, 1 }, { 4, 2 }, { 100, 6 }, { 4096, 11 }, { 1 << 20, 11 } };
	for (auto c : cases) {
		SetUp();
		struct timer_rand_state st = { jiffies - (unsigned long)c.delta, 0, 0 };
		add_timer_randomness(&st, 1);
		EXPECT_EQ(input_pool.init_bits, c.bits) << c.delta;
		EXPECT_EQ(st.last_time, jiffies);
		EXPECT_EQ(st.last_delta, c.delta);
	}
}

/* A repeated input value is auto-repeat; only its low byte is remembered, the full value compared. */
TEST_F(Generator, InputAutoRepeat)
{
	auto touched = [](unsigned int value) {
		input_timer_state.last_time = 12345;
		add_input_randomness(1, 2, value);
		return input_timer_state.last_time != 12345;
	};
	EXPECT_TRUE(touched(5));
	EXPECT_FALSE(touched(5));
	EXPECT_TRUE(touched(256));
	EXPECT_TRUE(touched(256));
}

/* Once seeded, nothing is credited any more. */
TEST_F(Generator, SeededSourcesOnlyMix)
{
	_credit_init_bits(256);
	struct timer_rand_state st = { jiffies - 4096, 0, 0 };
	add_timer_randomness(&st, 1);
	EXPECT_EQ(st.last_time, jiffies - 4096) << "the timing state is left alone once seeded";
	EXPECT_EQ(input_pool.init_bits, 256u);
	u8 seed[16] = {};
	add_bootloader_randomness(seed, sizeof(seed));
	add_device_randomness(seed, sizeof(seed));
	EXPECT_EQ(input_pool.init_bits, 256u);
}

TEST_F(Generator, BootloaderSeedCreditsOnlyWhenTrusted)
{
	u8 seed[16] = {};
	trust_bootloader = false;
	add_bootloader_randomness(seed, sizeof(seed));
	EXPECT_EQ(input_pool.init_bits, 0u);
	trust_bootloader = true;
	add_bootloader_randomness(seed, sizeof(seed));
	EXPECT_EQ(input_pool.init_bits, 128u);
	trust_bootloader = false;
}

} // namespace
