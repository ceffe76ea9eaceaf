/*
 * The generator's shared state: the input pool, the base and per-CPU ChaCha
 * keys and the per-CPU interrupt pools, used by the core, the output side
 * and the start-up code.
 */
#ifndef _DRIVERS_CHAR_RANDOM_INTERNAL_H
#define _DRIVERS_CHAR_RANDOM_INTERNAL_H

#include <crypto/blake2s.h>
#include <crypto/chacha.h>
#include <vatok/jump_label.h>
#include <vatok/local_lock.h>
#include <vatok/percpu.h>
#include <vatok/ratelimit.h>
#include <vatok/spinlock.h>
#include <vatok/timer.h>
#include <vatok/types.h>
#include <vatok/wait.h>

enum {
	POOL_BITS = BLAKE2S_HASH_SIZE * 8,
	POOL_READY_BITS = POOL_BITS,
	POOL_EARLY_BITS = POOL_READY_BITS / 2,
};

enum {
	CRNG_EMPTY = 0,
	CRNG_EARLY = 1,
	CRNG_READY = 2,
};

/* At HZ 250: one minute between reseeds once running, one second at first. */
#define CRNG_RESEED_INTERVAL (60 * 250)
#define CRNG_RESEED_START_INTERVAL 250

/* Where jiffies starts: 300 seconds of ticks below the 32-bit wrap. */
#define RANDOM_INITIAL_JIFFIES 0xfffedb08UL

struct input_pool_state {
	struct blake2s_state hash;
	spinlock_t lock;
	unsigned int init_bits;
};

struct base_crng_state {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation;
	unsigned long birth;
	spinlock_t lock;
};

struct crng {
	u8 key[CHACHA_KEY_SIZE];
	unsigned long generation;
	local_lock_t lock;
};

#define MIX_INFLIGHT (1U << 31)

struct fast_pool {
	unsigned long pool[4];
	unsigned long last;
	unsigned int count;
	struct timer_list mix;
};

struct timer_rand_state {
	unsigned long last_time;
	long last_delta;
	long last_delta2;
};

struct entropy_timer_state {
	unsigned long entropy;
	struct timer_list timer;
	unsigned int samples;
	unsigned int samples_per_bit;
};

extern struct input_pool_state input_pool;
extern struct base_crng_state base_crng;
DECLARE_PER_CPU(struct crng, crngs);
DECLARE_PER_CPU(struct fast_pool, irq_randomness);
extern int crng_init;
extern struct static_key_false crng_is_ready;
extern struct wait_queue_head crng_init_wait;
extern bool trust_cpu;
extern bool trust_bootloader;
extern bool early_boot;

static inline bool crng_ready(void)
{
	return static_branch_likely(&crng_is_ready) || READ_ONCE(crng_init) >= CRNG_READY;
}

/* The 64-bit time-stamp counter; 0 where there is none. */
unsigned long random_get_entropy(void);
/* One word of processor randomness: RDSEED once, else up to 10 RDRAND tries; false when neither gave one. */
bool random_arch_word(unsigned long *v);

void _credit_init_bits(size_t bits);
void crng_reseed(void);
void crng_make_state(u32 chacha_state[CHACHA_STATE_WORDS], u8 *random_data, size_t random_data_len);
void _get_random_bytes(void *buf, size_t len);
void mix_pool_bytes(const void *buf, size_t len);
void _mix_pool_bytes(const void *buf, size_t len);
void entropy_timer(struct timer_list *timer);
void mix_interrupt_randomness(struct timer_list *work);
void try_to_generate_entropy(void);
void add_timer_randomness(struct timer_rand_state *state, unsigned int num);
void fast_mix(unsigned long s[4], unsigned long v1, unsigned long v2);
extern struct timer_rand_state input_timer_state;
extern struct ratelimit_state urandom_warning;

/*
 * Per-CPU batches of integers: 96 bytes, the 32 left over from the erasure
 * block plus one whole block. A position of UINT_MAX means empty.
 */
#define DECLARE_BATCHED_ENTROPY(type)                                           \
	struct batch_##type {                                                   \
		type entropy[CHACHA_BLOCK_SIZE * 3 / (2 * sizeof(type))];       \
		local_lock_t lock;                                              \
		unsigned long generation;                                       \
		unsigned int position;                                          \
	};                                                                      \
	DECLARE_PER_CPU(struct batch_##type, batched_entropy_##type)

DECLARE_BATCHED_ENTROPY(u8);
DECLARE_BATCHED_ENTROPY(u16);
DECLARE_BATCHED_ENTROPY(u32);
DECLARE_BATCHED_ENTROPY(u64);

/* The output batches, reset when a CPU comes back. */
void random_reset_batches(unsigned int cpu);

#endif /* _DRIVERS_CHAR_RANDOM_INTERNAL_H */
