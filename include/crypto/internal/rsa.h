/*
 * RSA keys: the raw view of a parsed PKCS#1 key (pointers into the
 * caller's buffer, big-endian integers as encoded) and the transform
 * context of multi-precision integers built from it.
 */
#ifndef _CRYPTO_INTERNAL_RSA_H
#define _CRYPTO_INTERNAL_RSA_H

#include <vatok/mpi.h>
#include <vatok/types.h>

struct rsa_key {
	const u8 *n;
	const u8 *e;
	const u8 *d;
	const u8 *p;
	const u8 *q;
	const u8 *dp;
	const u8 *dq;
	const u8 *qinv;
	size_t n_sz;
	size_t e_sz;
	size_t d_sz;
	size_t p_sz;
	size_t q_sz;
	size_t dp_sz;
	size_t dq_sz;
	size_t qinv_sz;
};

struct rsa_mpi_key {
	MPI n;
	MPI e;
	MPI d;
	MPI p;
	MPI q;
	MPI dp;
	MPI dq;
	MPI qinv;
};

/* DER PKCS#1 RSAPublicKey / RSAPrivateKey: 0, a hook's error or -EBADMSG. */
[[nodiscard]] int rsa_parse_pub_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len);
[[nodiscard]] int rsa_parse_priv_key(struct rsa_key *rsa_key, const void *key, unsigned int key_len);

/* Loading a key into a context; a refused key leaves the context empty. */
[[nodiscard]] int rsa_ctx_set_pub_key(struct rsa_mpi_key *mpi_key, const void *key, unsigned int keylen);
[[nodiscard]] int rsa_ctx_set_priv_key(struct rsa_mpi_key *mpi_key, const void *key, unsigned int keylen);
void rsa_ctx_free(struct rsa_mpi_key *mpi_key);
/* The modulus size in bytes, rounded up to whole 64-bit words. */
unsigned int rsa_ctx_max_size(const struct rsa_mpi_key *mpi_key);
/*
 * The public (c = m^e mod n) and CRT private operations, big-endian in and
 * out; the output fills dst_len bytes, right-aligned.
 */
[[nodiscard]] int rsa_ctx_enc(const struct rsa_mpi_key *mpi_key, const u8 *src, unsigned int src_len, u8 *dst,
			      unsigned int dst_len);
[[nodiscard]] int rsa_ctx_dec(const struct rsa_mpi_key *mpi_key, const u8 *src, unsigned int src_len, u8 *dst,
			      unsigned int dst_len);

/* Registers and unregisters the akcipher algorithm "rsa". */
int rsa_init(void);
void rsa_exit(void);

int rsa_get_n(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_e(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_d(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_p(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_q(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_dp(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_dq(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);
int rsa_get_qinv(void *context, size_t hdrlen, unsigned char tag, const void *value, size_t vlen);

#endif
