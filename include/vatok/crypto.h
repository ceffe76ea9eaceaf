/*
 * What library code sees of the crypto API's algorithm registry: the
 * notifier chain that announces newly loaded algorithms.
 */
#ifndef _VATOK_CRYPTO_H
#define _VATOK_CRYPTO_H

#include <vatok/notifier.h>
#include <vatok/types.h>

#define CRYPTO_MAX_ALG_NAME 128

/* Notification codes on the crypto chain. */
#define CRYPTO_MSG_ALG_LOADED 2

/* An algorithm as announced on the chain (the registry's record). */
struct crypto_alg {
	char cra_name[CRYPTO_MAX_ALG_NAME];
	char cra_driver_name[CRYPTO_MAX_ALG_NAME];
};

int crypto_register_notifier(struct notifier_block *nb);
int crypto_unregister_notifier(struct notifier_block *nb);

#endif
