/*
 * The generator's output: bytes for the kernel and for user space, and
 * integers served from per-CPU batches so that most calls cost no ChaCha
 * block at all.
 */
#include "random_internal.h"

#include <vatok/errno.h>
#include <asm/irqflags.h>
#include <asm/page_types.h>
#include <vatok/kernel.h>
#include <vatok/random.h>
#include <vatok/sched.h>
#include <vatok/sched/signal.h>
#include <vatok/string.h>
#include <vatok/uio.h>

void get_random_bytes(void *buf, size_t len)
{
	_get_random_bytes(buf, len);
}

/* Integers from this CPU's batch, refilled when used up or after a reseed. */
#define DEFINE_BATCHED_ENTROPY(type)                                                        \
	DEFINE_PER_CPU(struct batch_##type, batched_entropy_##type) = {                      \
		.entropy = {},                                                              \
		.lock = INIT_LOCAL_LOCK(batched_entropy_##type.lock),                       \
		.generation = 0,                                                            \
		.position = UINT_MAX,                                                       \
	};                                                                                  \
                                                                                            \
	type get_random_##type(void)                                                        \
	{                                                                                   \
		type ret;                                                                   \
		unsigned long flags;                                                        \
		struct batch_##type *batch;                                                 \
		unsigned long next_gen;                                                     \
                                                                                            \
		/* Nothing made before seeding is kept for later. */                         \
		if (!crng_ready()) {                                                        \
			_get_random_bytes(&ret, sizeof(ret));                               \
			return ret;                                                         \
		}                                                                           \
                                                                                            \
		local_irq_save(flags);                                                      \
		batch = raw_cpu_ptr(&batched_entropy_##type);                               \
                                                                                            \
		next_gen = READ_ONCE(base_crng.generation);                                 \
		if (batch->position >= ARRAY_SIZE(batch->entropy) ||                        \
		    next_gen != batch->generation) {                                        \
			_get_random_bytes(batch->entropy, sizeof(batch->entropy));          \
			batch->position = 0;                                                \
			batch->generation = next_gen;                                       \
		}                                                                           \
                                                                                            \
		ret = batch->entropy[batch->position];                                      \
		batch->entropy[batch->position] = 0;                                        \
		++batch->position;                                                          \
		local_irq_restore(flags);                                                   \
		return ret;                                                                 \
	}

DEFINE_BATCHED_ENTROPY(u8)
DEFINE_BATCHED_ENTROPY(u16)
DEFINE_BATCHED_ENTROPY(u32)
DEFINE_BATCHED_ENTROPY(u64)

void random_reset_batches(unsigned int cpu)
{
	per_cpu_ptr(&batched_entropy_u8, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u16, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u32, cpu)->position = UINT_MAX;
	per_cpu_ptr(&batched_entropy_u64, cpu)->position = UINT_MAX;
}

ssize_t get_random_bytes_user(struct iov_iter *iter)
{
	u32 chacha_state[CHACHA_STATE_WORDS];
	ssize_t ret = 0;
	size_t len;

	if (unlikely(!iov_iter_count(iter)))
		return 0;

	/*
	 * The fresh bytes overwrite the key words of the state itself, so the
	 * key this state came from is gone before a copy that may sleep.
	 */
	crng_make_state(chacha_state, (u8 *)&chacha_state[4], CHACHA_KEY_SIZE);

	if (iov_iter_count(iter) <= CHACHA_KEY_SIZE) {
		ret = (ssize_t)copy_to_iter(&chacha_state[4], CHACHA_KEY_SIZE, iter);
		goto out_zero_chacha;
	}

	for (;;) {
		u8 block[CHACHA_BLOCK_SIZE];

		chacha_block_generic(chacha_state, block, 20);
		if (unlikely(chacha_state[12] == 0))
			++chacha_state[13];

		len = copy_to_iter(block, sizeof(block), iter);
		memzero_explicit(block, sizeof(block));
		ret += (ssize_t)len;
		if (!iov_iter_count(iter) || len != sizeof(block))
			break;

		if (!(ret % PAGE_SIZE)) {
			if (signal_pending(current))
				break;
			cond_resched();
		}
	}

out_zero_chacha:
	memzero_explicit(chacha_state, sizeof(chacha_state));
	return ret ? ret : -EFAULT;
}

bool rng_is_initialized(void)
{
	return crng_ready();
}

int wait_for_random_bytes(void)
{
	while (!crng_ready()) {
		struct wait_queue_entry wait;
		long left;

		try_to_generate_entropy();

		init_wait_entry(&wait, 0);
		left = HZ;
		for (;;) {
			long err = prepare_to_wait_event(&crng_init_wait, &wait, TASK_INTERRUPTIBLE);

			if (crng_ready())
				break;
			if (err) {
				finish_wait(&crng_init_wait, &wait);
				return (int)err;
			}
			left = schedule_timeout(left);
			if (!left)
				break;
		}
		finish_wait(&crng_init_wait, &wait);
	}
	return 0;
}
