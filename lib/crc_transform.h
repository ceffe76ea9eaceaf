/*
 * A CRC computed through the crypto API when a transform of its algorithm
 * exists, with the generic implementation as the fallback. The transform
 * pointer is read under RCU and replaced only under the mutex, the old one
 * freed after a grace period, so an updater always uses a live transform.
 * The switch from the fallback happens once, at the first successful
 * allocation; a notifier re-runs the allocation when a (better)
 * implementation of the algorithm is loaded.
 */
#ifndef _VATOK_LIB_CRC_TRANSFORM_H
#define _VATOK_LIB_CRC_TRANSFORM_H

#include <crypto/hash.h>
#include <vatok/bug.h>
#include <vatok/compiler.h>
#include <vatok/crypto.h>
#include <vatok/err.h>
#include <vatok/mutex.h>
#include <vatok/rcupdate.h>
#include <vatok/string.h>
#include <vatok/workqueue.h>

template <typename T>
struct crc_transform {
	const char *alg_name;
	T (*generic)(T crc, const unsigned char *buffer, size_t len);
	struct crypto_shash __rcu *tfm;
	struct mutex mutex;
	struct work_struct rehash_work;
	struct notifier_block nb;
	bool fallback;		/* read on every update, cleared once */
};

template <typename T>
T crc_transform_update(struct crc_transform<T> *x, T crc, const unsigned char *buffer, size_t len)
{
	/* The descriptor: the transform, then the CRC state as the algorithm's context. */
	alignas(8) u8 space[sizeof(struct shash_desc) + sizeof(T)];
	struct shash_desc *desc = reinterpret_cast<struct shash_desc *>(space);
	T *state = static_cast<T *>(shash_desc_ctx(desc));
	int err;

	if (READ_ONCE(x->fallback))
		return x->generic(crc, buffer, len);

	rcu_read_lock();
	desc->tfm = rcu_dereference(x->tfm);
	*state = crc;
	err = crypto_shash_update(desc, buffer, len);
	rcu_read_unlock();

	BUG_ON(err);
	return *state;
}

/* May sleep: allocates a transform and waits for a grace period. */
template <typename T>
void crc_transform_rehash(struct crc_transform<T> *x)
{
	struct crypto_shash *new_tfm, *old;

	mutex_lock(&x->mutex);
	old = rcu_dereference_protected(x->tfm, true);
	new_tfm = crypto_alloc_shash(x->alg_name, 0, 0);
	if (IS_ERR(new_tfm)) {
		mutex_unlock(&x->mutex);
		return;
	}
	rcu_assign_pointer(x->tfm, new_tfm);
	mutex_unlock(&x->mutex);

	if (old) {
		synchronize_rcu();
		crypto_free_shash(old);
	} else {
		WRITE_ONCE(x->fallback, false);
	}
}

template <typename T>
int crc_transform_notify(struct crc_transform<T> *x, unsigned long val, void *data)
{
	struct crypto_alg *alg = static_cast<struct crypto_alg *>(data);

	if (val != CRA_MSG_LOADED || strcmp(alg->cra_name, x->alg_name))
		return NOTIFY_DONE;

	schedule_work(&x->rehash_work);
	return NOTIFY_OK;
}

/* The name in use and a newline, into a parameter page (4096 bytes). */
template <typename T>
int crc_transform_show(struct crc_transform<T> *x, char *buffer)
{
	const char *name = "fallback";
	size_t len;

	rcu_read_lock();
	if (!READ_ONCE(x->fallback))
		name = crypto_shash_driver_name(rcu_dereference(x->tfm));
	len = strnlen(name, 4094);
	memcpy(buffer, name, len);
	rcu_read_unlock();
	buffer[len] = '\n';
	buffer[len + 1] = '\0';
	return (int)len + 1;
}

#endif
