/*
 * Version-1 digital signatures: the key named by the signature header is
 * looked up as a user-type key, the caller's data and the header are hashed
 * with SHA-1 (whatever hash the header names: that is the format peers
 * produce), the signature is raised to the key's public exponent modulo
 * its modulus, and the PKCS #1 v1.5 type-1 padding is removed and the rest
 * compared with the hash.
 */
#define pr_fmt(fmt) "digsig: " fmt

#include <vatok/init.h>
#include <crypto/hash.h>
#include <vatok/digsig.h>
#include <vatok/err.h>
#include <vatok/errno.h>
#include <vatok/kernel.h>
#include <vatok/key.h>
#include <vatok/mpi.h>
#include <vatok/printk.h>
#include <vatok/slab.h>
#include <vatok/sprintf.h>
#include <vatok/string.h>
#include <vatok/unaligned.h>

#define SHA1_DIGEST_SIZE 20

static struct crypto_shash *shash;

/* The message after type-1 padding (00 01 FF.. 00), or NULL. */
static const u8 *pkcs_1_v1_5_decode_emsa(const u8 *msg, unsigned long msglen, unsigned long modulus_bitlen,
					 unsigned long *outlen)
{
	unsigned long modulus_len = DIV_ROUND_UP(modulus_bitlen, 8);
	unsigned long i;

	/* test message size */
	if (msglen > modulus_len || modulus_len < 11)
		return nullptr;

	/* separate encoded message */
	if (msg[0] != 0x00 || msg[1] != 0x01)
		return nullptr;

	for (i = 2; i < modulus_len - 1; i++)
		if (msg[i] != 0xFF)
			break;

	/* separator check */
	if (msg[i] != 0)
		/* There was no octet with hexadecimal value 0x00 to separate ps from m. */
		return nullptr;

	*outlen = modulus_len - (i + 1);
	return msg + i + 1;
}

/* Under the key's semaphore: the RSA check of the signature MPI against the hash. */
static int digsig_verify_rsa(struct key *key, const char *sig, int siglen, const u8 *h, int hlen)
{
	int err = -EINVAL;
	unsigned long len;
	unsigned long mlen, mblen;
	unsigned int nret, l;
	int head, i;
	u8 *out1 = nullptr;
	const u8 *m;
	MPI in = nullptr, res = nullptr, pkey[2] = {};
	u8 *p;
	const char *datap, *endp;
	const struct user_key_payload *ukp;
	const struct pubkey_hdr *pkh;

	key_read_lock(key);
	ukp = user_key_payload_locked(key);

	if (!ukp) {
		/* key was revoked before we acquired its semaphore */
		goto err1;
	}

	if (ukp->datalen < sizeof(*pkh))
		goto err1;

	pkh = reinterpret_cast<const struct pubkey_hdr *>(ukp->data);

	if (pkh->version != 1)
		goto err1;
	if (pkh->algo != PUBKEY_ALGO_RSA)
		goto err1;
	if (pkh->nmpi != 2)
		goto err1;

	/* The modulus, then the exponent: each must be there. */
	datap = pkh->mpi;
	endp = ukp->data + ukp->datalen;
	for (i = 0; i < pkh->nmpi; i++) {
		unsigned int remaining = endp - datap;

		pkey[i] = mpi_read_from_buffer(datap, &remaining);
		if (IS_ERR(pkey[i])) {
			err = PTR_ERR(pkey[i]);
			pkey[i] = nullptr;
			goto err;
		}
		datap += remaining;
	}

	mblen = mpi_get_nbits(pkey[0]);
	mlen = DIV_ROUND_UP(mblen, 8);

	if (mlen == 0) {
		err = -EINVAL;
		goto err;
	}

	err = -ENOMEM;

	out1 = static_cast<u8 *>(kzalloc(mlen, GFP_KERNEL));
	if (!out1)
		goto err;

	nret = siglen;
	in = mpi_read_from_buffer(sig, &nret);
	if (IS_ERR(in)) {
		err = PTR_ERR(in);
		in = nullptr;
		goto err;
	}

	res = mpi_alloc(mpi_get_nlimbs(in) * 2);
	if (!res)
		goto err;

	err = mpi_powm(res, in, pkey[1], pkey[0]);
	if (err)
		goto err;

	if (mpi_get_nlimbs(res) * 8 > mlen) {
		err = -EINVAL;
		goto err;
	}

	err = -ENOMEM;

	p = static_cast<u8 *>(mpi_get_buffer(res, &l, nullptr));
	if (!p) {
		err = -EINVAL;
		goto err;
	}

	len = mlen;
	head = len - l;
	memset(out1, 0, head);
	memcpy(out1 + head, p, l);

	kfree(p);

	m = pkcs_1_v1_5_decode_emsa(out1, len, mblen, &len);

	if (!m || len != (unsigned long)hlen || memcmp(m, h, hlen))
		err = -EINVAL;
	else
		err = 0;

err:
	mpi_free(in);
	mpi_free(res);
	kfree(out1);
	for (i = 0; i < 2; i++)
		mpi_free(pkey[i]);
err1:
	key_read_unlock(key);

	return err;
}

int digsig_verify(struct key *keyring, const char *sig, int siglen, const char *digest, int digestlen)
{
	int err = -ENOMEM;
	const struct signature_hdr *sh = reinterpret_cast<const struct signature_hdr *>(sig);
	struct shash_desc *desc = nullptr;
	unsigned char hash[SHA1_DIGEST_SIZE];
	struct key *key;
	char name[20];

	if (siglen < (int)sizeof(*sh) + 2)
		return -EINVAL;

	if (sh->algo != PUBKEY_ALGO_RSA)
		return -ENOTSUPP;

	sprintf(name, "%llX", get_unaligned_be64(sh->keyid));

	if (keyring) {
		/* search in specific keyring */
		key_ref_t kref = keyring_search(make_key_ref(keyring, 1UL), &key_type_user, name, true);

		if (IS_ERR(kref))
			key = static_cast<struct key *>(ERR_CAST(kref));
		else
			key = key_ref_to_ptr(kref);
	} else {
		key = request_key_tag(&key_type_user, name, nullptr, nullptr);
	}
	if (IS_ERR(key)) {
		pr_err("key not found, id: %s\n", name);
		return PTR_ERR(key);
	}

	desc = static_cast<struct shash_desc *>(kzalloc(sizeof(*desc) + crypto_shash_descsize(shash), GFP_KERNEL));
	if (!desc)
		goto err;

	desc->tfm = shash;

	crypto_shash_init(desc);
	crypto_shash_update(desc, reinterpret_cast<const u8 *>(digest), digestlen);
	crypto_shash_update(desc, reinterpret_cast<const u8 *>(sig), sizeof(*sh));
	crypto_shash_final(desc, hash);

	kfree(desc);

	/* pass signature mpis address */
	err = digsig_verify_rsa(key, sig + sizeof(*sh), siglen - sizeof(*sh), hash, sizeof(hash));

err:
	key_put(key);

	return err ? -EINVAL : 0;
}

int digsig_init(void)
{
	shash = crypto_alloc_shash("sha1", 0, 0);
	if (IS_ERR(shash)) {
		int err = PTR_ERR(shash);

		pr_err("shash allocation failed\n");
		shash = nullptr;
		return err;
	}
	return 0;
}
device_initcall(digsig_init);

void digsig_cleanup(void)
{
	crypto_free_shash(shash);
	shash = nullptr;
}
