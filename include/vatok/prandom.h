/*
 * A fast, non-cryptographic pseudo-random generator (L'Ecuyer's LFSR113:
 * four Tausworthe components, period about 2^113) whose whole state the
 * caller owns, for reproducible or cheap randomness. Never use it where
 * unpredictability matters; get_random_bytes is the cryptographic one.
 * A state has no lock: one context uses it at a time.
 */
#ifndef _VATOK_PRANDOM_H
#define _VATOK_PRANDOM_H

#include <vatok/percpu.h>
#include <vatok/types.h>

/* Valid states have s1 >= 2, s2 >= 8, s3 >= 16, s4 >= 128. */
struct rnd_state {
	u32 s1, s2, s3, s4;
};

u32 prandom_u32_state(struct rnd_state *state);
void prandom_bytes_state(struct rnd_state *state, void *buf, size_t nbytes);
/* A deterministic state from a 64-bit seed. */
void prandom_seed_state(struct rnd_state *state, u64 seed);
/* Seeds every possible processor's copy from the cryptographic generator. */
void prandom_seed_full_state(struct rnd_state __percpu *pcpu_state);

#endif /* _VATOK_PRANDOM_H */
