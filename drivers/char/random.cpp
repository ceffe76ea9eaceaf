/*
 * The core of the random-number generator: an input pool hashed with
 * BLAKE2s into which every entropy source mixes, the credit that decides
 * when the generator counts as seeded, and ChaCha20 keys with fast key
 * erasure, one base key reseeded from the pool and one key per CPU derived
 * from it.
 */
#include "random_internal.h"

#include <asm/cpufeature.h>
#include <asm/processor.h>
#include <asm/hw_irq.h>
#include <asm/ptrace.h>
#include <asm/tsc.h>
#include <vatok/bug.h>
#include <vatok/interrupt.h>
#include <vatok/jiffies.h>
#include <vatok/kernel.h>
#include <vatok/kthread.h>
#include <vatok/notifier.h>
#include <vatok/printk.h>
#include <vatok/random.h>
#include <vatok/ratelimit.h>
#include <vatok/sched.h>
#include <vatok/string.h>
#include <vatok/timekeeping.h>
#include <vatok/workqueue.h>

#define pr_fmt_random "random: "

/*
 * The pool starts as an unkeyed BLAKE2s with a 32-byte digest, so sources
 * can mix into it before any start-up code has run.
 */
struct input_pool_state input_pool = {
	.hash = {
		.h = { BLAKE2S_IV0 ^ (0x01010000 | BLAKE2S_HASH_SIZE), BLAKE2S_IV1, BLAKE2S_IV2, BLAKE2S_IV3,
		       BLAKE2S_IV4, BLAKE2S_IV5, BLAKE2S_IV6, BLAKE2S_IV7 },
		.t = {},
		.f = {},
		.buf = {},
		.buflen = 0,
		.outlen = BLAKE2S_HASH_SIZE,
	},
	.lock = __SPIN_LOCK_UNLOCKED(input_pool.lock),
	.init_bits = 0,
};

struct base_crng_state base_crng = {
	.key = {},
	.generation = 0,
	.birth = 0,
	.lock = __SPIN_LOCK_UNLOCKED(base_crng.lock),
};

DEFINE_PER_CPU(struct crng, crngs) = {
	.key = {},
	.generation = ULONG_MAX,
	.lock = INIT_LOCAL_LOCK(crngs.lock),
};

int crng_init = CRNG_EMPTY;
DEFINE_STATIC_KEY_FALSE(crng_is_ready);
DECLARE_WAIT_QUEUE_HEAD(crng_init_wait);
bool early_boot = true;

/* Unseeded reads of /dev/urandom: rate-limited, the misses counted for later. */
struct ratelimit_state urandom_warning =
	RATELIMIT_STATE_INIT_FLAGS(urandom_warning, HZ, 3, RATELIMIT_MSG_ON_RELEASE);

/* Set once static keys can be switched; before, readiness is published by random_init. */
extern bool static_key_initialized;

unsigned long random_get_entropy(void)
{
	return boot_cpu_has(X86_FEATURE_TSC) ? (unsigned long)rdtsc() : random_get_entropy_fallback();
}

static bool rdseed_long(unsigned long *v)
{
	bool ok;

	asm volatile("rdseed %0" : "=r"(*v), "=@ccc"(ok));
	return ok;
}

static bool rdrand_long(unsigned long *v)
{
	for (int i = 0; i < 10; i++) {
		bool ok;

		asm volatile("rdrand %0" : "=r"(*v), "=@ccc"(ok));
		if (ok)
			return true;
	}
	return false;
}

bool random_arch_word(unsigned long *v)
{
	return (boot_cpu_has(X86_FEATURE_RDSEED) && rdseed_long(v)) ||
	       (boot_cpu_has(X86_FEATURE_RDRAND) && rdrand_long(v));
}

/* One word from the best source the processor has: RDSEED, RDRAND, then the cycle counter. */
static unsigned long random_source_word(void)
{
	unsigned long v;

	return random_arch_word(&v) ? v : random_get_entropy();
}

void _mix_pool_bytes(const void *buf, size_t len)
{
	blake2s_update(&input_pool.hash, (const u8 *)buf, len);
}

void mix_pool_bytes(const void *buf, size_t len)
{
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

/*
 * 32 bytes from the pool: the pool's digest keys two BLAKE2s calls over a
 * block of processor randomness, one giving the pool's next key (so the
 * pool never runs backwards) and one the output.
 */
static void extract_entropy(void *buf, size_t len)
{
	unsigned long flags;
	u8 seed[BLAKE2S_HASH_SIZE], next_key[BLAKE2S_HASH_SIZE];
	struct {
		unsigned long rdseed[32 / sizeof(long)];
		size_t counter;
	} block;

	BUG_ON(len > BLAKE2S_HASH_SIZE);
	for (size_t i = 0; i < ARRAY_SIZE(block.rdseed); i++)
		block.rdseed[i] = random_source_word();
	block.counter = 0;

	spin_lock_irqsave(&input_pool.lock, flags);
	blake2s_final(&input_pool.hash, seed);
	blake2s(next_key, (const u8 *)&block, seed, sizeof(next_key), sizeof(block), sizeof(seed));
	blake2s_init_key(&input_pool.hash, BLAKE2S_HASH_SIZE, next_key, sizeof(next_key));
	spin_unlock_irqrestore(&input_pool.lock, flags);
	memzero_explicit(next_key, sizeof(next_key));

	block.counter = 1;
	blake2s((u8 *)buf, (const u8 *)&block, seed, len, sizeof(block), sizeof(seed));
	memzero_explicit(seed, sizeof(seed));
	memzero_explicit(&block, sizeof(block));
}

/* Grows from one second to a minute over the first two minutes of uptime. */
static unsigned int crng_reseed_interval(void)
{
	if (unlikely(READ_ONCE(early_boot))) {
		u32 uptime = (u32)(ktime_get_boottime_ns() / NSEC_PER_SEC);

		if (uptime >= CRNG_RESEED_INTERVAL / HZ * 2)
			WRITE_ONCE(early_boot, false);
		else
			return max_t(unsigned int, CRNG_RESEED_START_INTERVAL, (uptime / 2) * HZ);
	}
	return CRNG_RESEED_INTERVAL;
}

void crng_reseed(void)
{
	unsigned long flags;
	unsigned long next_gen;
	u8 key[CHACHA_KEY_SIZE];

	extract_entropy(key, sizeof(key));

	spin_lock_irqsave(&base_crng.lock, flags);
	memcpy(base_crng.key, key, sizeof(base_crng.key));
	next_gen = base_crng.generation + 1;
	/* All ones marks a per-CPU key that was never derived: skip it. */
	if (next_gen == ULONG_MAX)
		++next_gen;
	WRITE_ONCE(base_crng.generation, next_gen);
	WRITE_ONCE(base_crng.birth, jiffies);
	if (!static_branch_likely(&crng_is_ready))
		crng_init = CRNG_READY;
	spin_unlock_irqrestore(&base_crng.lock, flags);
	memzero_explicit(key, sizeof(key));
}

/*
 * One ChaCha20 block under key: its first 32 bytes replace the key, the
 * rest is output. The state keeps the old key words and block counter 1,
 * for callers that want more blocks.
 */
static void crng_fast_key_erasure(u8 key[CHACHA_KEY_SIZE], u32 chacha_state[CHACHA_STATE_WORDS],
				  u8 *random_data, size_t random_data_len)
{
	u8 first_block[CHACHA_BLOCK_SIZE];

	BUG_ON(random_data_len > 32);

	chacha_state[0] = 0x61707865;
	chacha_state[1] = 0x3320646e;
	chacha_state[2] = 0x79622d32;
	chacha_state[3] = 0x6b206574;
	memcpy(&chacha_state[4], key, CHACHA_KEY_SIZE);
	memset(&chacha_state[12], 0, sizeof(u32) * 4);
	chacha_block_generic(chacha_state, first_block, 20);

	memcpy(key, first_block, CHACHA_KEY_SIZE);
	memcpy(random_data, first_block + CHACHA_KEY_SIZE, random_data_len);
	memzero_explicit(first_block, sizeof(first_block));
}

void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data, size_t random_data_len)
{
	unsigned long flags;
	struct crng *crng;

	BUG_ON(random_data_len > 32);

	/* Before seeding every request goes through the base key. */
	if (!crng_ready()) {
		bool ready;

		spin_lock_irqsave(&base_crng.lock, flags);
		ready = crng_ready();
		if (!ready) {
			if (crng_init == CRNG_EMPTY)
				extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_fast_key_erasure(base_crng.key, chacha_state, random_data, random_data_len);
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
		if (!ready)
			return;
	}

	if (unlikely(time_is_before_jiffies(READ_ONCE(base_crng.birth) + crng_reseed_interval())))
		crng_reseed();

	local_irq_save(flags);
	crng = this_cpu_ptr(&crngs);
	if (unlikely(crng->generation != READ_ONCE(base_crng.generation))) {
		spin_lock(&base_crng.lock);
		crng_fast_key_erasure(base_crng.key, chacha_state, crng->key, sizeof(crng->key));
		crng->generation = base_crng.generation;
		spin_unlock(&base_crng.lock);
	}
	crng_fast_key_erasure(crng->key, chacha_state, random_data, random_data_len);
	local_irq_restore(flags);
}

/* One ChaCha20 block; words 12 and 13 count blocks as one 64-bit number. */
static void chacha20_block(u32 *state, u8 *out)
{
	chacha_block_generic(state, out, 20);
	if (state[12] == 0)
		++state[13];
}

void _get_random_bytes(void *buf, size_t len)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	u8 tmp[CHACHA_BLOCK_SIZE];
	size_t first_block_len;
	u8 *out = (u8 *)buf;

	if (!len)
		return;

	first_block_len = min_t(size_t, 32, len);
	crng_make_state(chacha_state, out, first_block_len);
	len -= first_block_len;
	out += first_block_len;

	while (len) {
		if (len < CHACHA_BLOCK_SIZE) {
			chacha20_block(chacha_state, tmp);
			memcpy(out, tmp, len);
			memzero_explicit(tmp, sizeof(tmp));
			break;
		}
		chacha20_block(chacha_state, out);
		len -= CHACHA_BLOCK_SIZE;
		out += CHACHA_BLOCK_SIZE;
	}
	memzero_explicit(chacha_state, sizeof(chacha_state));
}

/* Multiply and reject: unbiased, and a single draw almost always. */
u32 __get_random_u32_below(u32 ceil)
{
	u32 rand = get_random_u32();
	u64 mult;

	if (unlikely(!ceil))
		return rand;

	mult = (u64)ceil * rand;
	if (unlikely((u32)mult < ceil)) {
		u32 bound = -ceil % ceil;

		while (unlikely((u32)mult < bound))
			mult = (u64)ceil * get_random_u32();
	}
	return (u32)(mult >> 32);
}

static void crng_set_ready(struct work_struct *work)
{
	(void)work;
	static_branch_enable(&crng_is_ready);
}

void _credit_init_bits(size_t bits)
{
	static struct execute_work set_ready;
	unsigned int add, orig, next;

	if (!bits)
		return;

	add = (unsigned int)min_t(size_t, bits, POOL_BITS);
	orig = READ_ONCE(input_pool.init_bits);
	do {
		next = min_t(unsigned int, POOL_BITS, orig + add);
	} while (!try_cmpxchg(&input_pool.init_bits, &orig, next));

	if (orig < POOL_READY_BITS && next >= POOL_READY_BITS) {
		crng_reseed();
		if (static_key_initialized)
			execute_in_process_context(crng_set_ready, &set_ready);
		wake_up_interruptible(&crng_init_wait);
		pr_notice(pr_fmt_random "crng init done\n");
		if (urandom_warning.missed)
			pr_notice(pr_fmt_random "%d urandom warning(s) missed due to ratelimiting\n",
				  urandom_warning.missed);
	} else if (orig < POOL_EARLY_BITS && next >= POOL_EARLY_BITS) {
		unsigned long flags;

		spin_lock_irqsave(&base_crng.lock, flags);
		/* A full reseed may have run meanwhile: never step back from it. */
		if (crng_init == CRNG_EMPTY) {
			extract_entropy(base_crng.key, sizeof(base_crng.key));
			crng_init = CRNG_EARLY;
		}
		spin_unlock_irqrestore(&base_crng.lock, flags);
	}
}

/* Entropy sources. */

void add_device_randomness(const void *buf, size_t len)
{
	unsigned long entropy = random_get_entropy();
	unsigned long flags;

	spin_lock_irqsave(&input_pool.lock, flags);
	_mix_pool_bytes(&entropy, sizeof(entropy));
	_mix_pool_bytes(buf, len);
	spin_unlock_irqrestore(&input_pool.lock, flags);
}

void add_hwgenerator_randomness(const void *buf, size_t len, size_t entropy)
{
	mix_pool_bytes(buf, len);
	if (!crng_ready())
		_credit_init_bits(entropy);

	/* A seeded generator, or one fed nothing credited, lets the source rest. */
	if (!kthread_should_stop() && (crng_ready() || !entropy))
		schedule_timeout_interruptible(crng_reseed_interval());
}

void add_bootloader_randomness(const void *buf, size_t len)
{
	mix_pool_bytes(buf, len);
	if (trust_bootloader && !crng_ready())
		_credit_init_bits(len * 8);
}

BLOCKING_NOTIFIER_HEAD(vmfork_chain);

void add_vmfork_randomness(const void *unique_vm_id, size_t len)
{
	add_device_randomness(unique_vm_id, len);
	if (crng_ready()) {
		crng_reseed();
		pr_notice(pr_fmt_random "crng reseeded due to virtual machine fork\n");
	}
	blocking_notifier_call_chain(&vmfork_chain, 0, nullptr);
}

int register_random_vmfork_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_register(&vmfork_chain, nb);
}

int unregister_random_vmfork_notifier(struct notifier_block *nb)
{
	return blocking_notifier_chain_unregister(&vmfork_chain, nb);
}

#define SIPHASH_CONST_0 0x736f6d6570736575ULL
#define SIPHASH_CONST_1 0x646f72616e646f6dULL
#define SIPHASH_CONST_2 0x6c7967656e657261ULL
#define SIPHASH_CONST_3 0x7465646279746573ULL

DEFINE_PER_CPU(struct fast_pool, irq_randomness) = {
	.pool = { SIPHASH_CONST_0, SIPHASH_CONST_1, SIPHASH_CONST_2, SIPHASH_CONST_3 },
	.last = 0,
	.count = 0,
	.mix = __TIMER_INITIALIZER(mix_interrupt_randomness, 0),
};

static inline u64 rol64_r(u64 w, unsigned int s)
{
	return (w << s) | (w >> (64 - s));
}

static void sipround(unsigned long s[4])
{
	s[0] += s[1]; s[1] = rol64_r(s[1], 13); s[1] ^= s[0]; s[0] = rol64_r(s[0], 32);
	s[2] += s[3]; s[3] = rol64_r(s[3], 16); s[3] ^= s[2];
	s[0] += s[3]; s[3] = rol64_r(s[3], 21); s[3] ^= s[0];
	s[2] += s[1]; s[1] = rol64_r(s[1], 17); s[1] ^= s[2]; s[2] = rol64_r(s[2], 32);
}

/* Two SipRounds: cheap enough for every interrupt, no locks. */
void fast_mix(unsigned long s[4], unsigned long v1, unsigned long v2)
{
	s[3] ^= v1;
	sipround(s);
	s[0] ^= v1;
	s[3] ^= v2;
	sipround(s);
	s[0] ^= v2;
}

void add_interrupt_randomness(int irq)
{
	struct fast_pool *fast_pool = this_cpu_ptr(&irq_randomness);
	struct pt_regs *regs = get_irq_regs();
	unsigned int new_count;

	fast_mix(fast_pool->pool, random_get_entropy(),
		 (regs ? regs->ip : _RET_IP_) ^ __builtin_bswap64((u64)(long)irq));
	new_count = ++fast_pool->count;

	if (new_count & MIX_INFLIGHT)
		return;
	if (new_count < 1024 && !time_is_before_jiffies(fast_pool->last + HZ))
		return;

	fast_pool->count |= MIX_INFLIGHT;
	if (!timer_pending(&fast_pool->mix)) {
		fast_pool->mix.expires = jiffies;
		add_timer_on(&fast_pool->mix, raw_smp_processor_id());
	}
}

struct timer_rand_state input_timer_state = { RANDOM_INITIAL_JIFFIES, 0, 0 };

void add_timer_randomness(struct timer_rand_state *state, unsigned int num)
{
	unsigned long entropy = random_get_entropy(), now = jiffies, flags;
	long delta, delta2, delta3;
	unsigned int bits;

	if (in_hardirq()) {
		fast_mix(this_cpu_ptr(&irq_randomness)->pool, entropy, num);
	} else {
		spin_lock_irqsave(&input_pool.lock, flags);
		_mix_pool_bytes(&entropy, sizeof(entropy));
		_mix_pool_bytes(&num, sizeof(num));
		spin_unlock_irqrestore(&input_pool.lock, flags);
	}

	if (crng_ready())
		return;

	delta = (long)(now - READ_ONCE(state->last_time));
	WRITE_ONCE(state->last_time, now);
	delta2 = delta - READ_ONCE(state->last_delta);
	WRITE_ONCE(state->last_delta, delta);
	delta3 = delta2 - READ_ONCE(state->last_delta2);
	WRITE_ONCE(state->last_delta2, delta2);

	if (delta < 0)
		delta = -delta;
	if (delta2 < 0)
		delta2 = -delta2;
	if (delta3 < 0)
		delta3 = -delta3;
	if (delta > delta2)
		delta = delta2;
	if (delta > delta3)
		delta = delta3;

	/* The smallest difference of the last three, halved, bounds the credit. */
	u32 low = (u32)(delta >> 1);
	bits = min(low ? 32u - (unsigned int)__builtin_clz(low) : 0u, 11u);

	if (in_hardirq())
		this_cpu_ptr(&irq_randomness)->count += max(1u, bits * 64) - 1;
	else
		_credit_init_bits(bits);
}

void add_input_randomness(unsigned int type, unsigned int code, unsigned int value)
{
	static unsigned char last_value;

	/* Auto-repeat gives nothing new. */
	if (value == last_value)
		return;
	last_value = (unsigned char)value;
	add_timer_randomness(&input_timer_state, (type << 4) ^ code ^ (code >> 4) ^ value);
}

void entropy_timer(struct timer_list *timer)
{
	struct entropy_timer_state *state = container_of(timer, struct entropy_timer_state, timer);

	if (++state->samples == state->samples_per_bit) {
		if (!crng_ready())
			_credit_init_bits(1);
		state->samples = 0;
	}
}
