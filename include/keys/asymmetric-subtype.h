/*
 * The subtype of an asymmetric key: the record whose operations act on the
 * key material a parser left in the key's payload.
 */
#ifndef _KEYS_ASYMMETRIC_SUBTYPE_H
#define _KEYS_ASYMMETRIC_SUBTYPE_H

#include <vatok/types.h>

struct key;
struct module;
struct seq_file;
struct kernel_pkey_query;
struct kernel_pkey_params;
struct public_key_signature;

struct asymmetric_key_subtype {
	struct module *owner;
	const char *name;
	unsigned short name_len;
	void (*describe)(const struct key *key, struct seq_file *m);
	/* Frees the crypto and auth payload words. */
	void (*destroy)(void *payload_crypto, void *payload_auth);
	int (*query)(const struct kernel_pkey_params *params, struct kernel_pkey_query *info);
	int (*eds_op)(struct kernel_pkey_params *params, const void *in, void *out);
	int (*verify_signature)(const struct key *key, const struct public_key_signature *sig);
};

/* The subtype of keys whose material is a struct public_key. */
extern struct asymmetric_key_subtype public_key_subtype;

#endif
