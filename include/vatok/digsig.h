/* Version-1 digital signatures (RSA, SHA-1) checked against keys in a keyring. */
#ifndef _VATOK_DIGSIG_H
#define _VATOK_DIGSIG_H

#include <vatok/types.h>

enum pubkey_algo {
	PUBKEY_ALGO_RSA,
	PUBKEY_ALGO_MAX,
};

enum digest_algo {
	DIGEST_ALGO_SHA1,
	DIGEST_ALGO_SHA256,
	DIGEST_ALGO_MAX
};

/* The payload of a user-type key holding a public key; big-endian fields. */
struct pubkey_hdr {
	u8 version;	/* key format version: 1 */
	u32 timestamp;	/* key made, always 0 for now */
	u8 algo;
	u8 nmpi;
	char mpi[];
} __attribute__((packed));
static_assert(sizeof(struct pubkey_hdr) == 7, "public-key header");

struct signature_hdr {
	u8 version;	/* signature format version */
	u32 timestamp;	/* signature made */
	u8 algo;
	u8 hash;
	u8 keyid[8];
	u8 nmpi;
	char mpi[];
} __attribute__((packed));
static_assert(sizeof(struct signature_hdr) == 16, "signature header");

struct key;

/*
 * 0 when sig is a valid signature of digest by the key its header names
 * (found in keyring, or in the caller's keyrings when keyring is NULL);
 * the look-up's error when there is no such key; -ENOTSUPP for a non-RSA
 * signature; -EINVAL otherwise. May sleep.
 */
int digsig_verify(struct key *keyring, const char *sig, int siglen, const char *digest, int digestlen);

/* Start-up (device initcall): allocates the SHA-1 transform. */
int digsig_init(void);
void digsig_cleanup(void);

#endif
