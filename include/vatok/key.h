/*
 * What library code calls of the key-retention service: finding a key by
 * type and description, reading a "user" key's payload under the key's
 * semaphore, and dropping the reference.
 */
#ifndef _VATOK_KEY_H
#define _VATOK_KEY_H

#include <vatok/types.h>

struct key;
struct key_type;
struct key_tag;

/* A key reference; its low bit says whether the caller possesses the key. */
typedef struct __key_reference_with_attributes *key_ref_t;

static inline key_ref_t make_key_ref(const struct key *key, bool possession)
{
	return (key_ref_t)((unsigned long)key | possession);
}

static inline struct key *key_ref_to_ptr(const key_ref_t key_ref)
{
	return (struct key *)((unsigned long)key_ref & ~1UL);
}

/* The "user" key type: a length-prefixed blob of bytes. */
extern struct key_type key_type_user;

struct user_key_payload {
	struct callback_head rcu;
	unsigned short datalen;
	char data[] __attribute__((aligned(8)));
};

/* The four data words of a key's payload. */
union key_payload {
	void *rcu_data0;
	void *data[4];
};

/*
 * A caller's record carried through a key type's preparse, instantiation
 * or update, and freed with the type's free_preparse.
 */
struct key_preparsed_payload {
	const char *orig_description;	/* the description the caller passed */
	char *description;		/* one the type may propose */
	union key_payload payload;
	const void *data;		/* the raw bytes from the caller */
	size_t datalen;
	size_t quotalen;		/* bytes to charge */
	time64_t expiry;
};

key_ref_t keyring_search(key_ref_t keyring, struct key_type *type, const char *description, bool recurse);
struct key *request_key_tag(struct key_type *type, const char *description, struct key_tag *domain_tag,
			    const char *callout_info);
void key_put(struct key *key);

/* The key's semaphore, held for reading while its payload is used. */
void key_read_lock(struct key *key);
void key_read_unlock(struct key *key);
/* The payload of a user key under its semaphore; NULL once revoked. */
const struct user_key_payload *user_key_payload_locked(const struct key *key);

#endif
