/*
 * Identifiers of asymmetric keys: two byte strings joined (a serial number
 * and an issuer Name, a subject key identifier, a subject Name), compared
 * exactly or by their tail, and written as hexadecimal in key searches.
 */
#ifndef _KEYS_ASYMMETRIC_TYPE_H
#define _KEYS_ASYMMETRIC_TYPE_H

#include <vatok/types.h>

struct asymmetric_key_id {
	unsigned short len;
	unsigned char data[];
};

struct asymmetric_key_ids {
	void *id[3];
};

/* The words of an asymmetric key's payload. */
enum asymmetric_payload_bits {
	asym_crypto,	/* the subtype's key record */
	asym_subtype,	/* struct asymmetric_key_subtype */
	asym_key_ids,	/* struct asymmetric_key_ids */
	asym_auth,	/* the signature of the certificate the key came from */
};

/* A new identifier made of both parts, or ERR_PTR(-ENOMEM). */
struct asymmetric_key_id *asymmetric_key_generate_id(const void *val_1, size_t len_1, const void *val_2,
						     size_t len_2);
bool asymmetric_key_id_same(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2);
/* kid2's bytes are the tail of kid1's. */
bool asymmetric_key_id_partial(const struct asymmetric_key_id *kid1, const struct asymmetric_key_id *kid2);

int __asymmetric_key_hex_to_key_id(const char *id, struct asymmetric_key_id *match_id, size_t hexlen);
/* A new identifier from hexadecimal text, or ERR_PTR(-EINVAL / -ENOMEM). */
struct asymmetric_key_id *asymmetric_key_hex_to_key_id(const char *id);

/* How a search text selects keys. */
enum asymmetric_key_match {
	ASYMMETRIC_MATCH_DESCRIPTION,	/* no prefix: the description itself */
	ASYMMETRIC_MATCH_EXACT,		/* "ex:": identifier 0 or 1, same bytes */
	ASYMMETRIC_MATCH_PARTIAL,	/* "id:": the tail of identifier 0 or 1 */
	ASYMMETRIC_MATCH_NAME,		/* "dn:": identifier 2, same bytes */
};

/*
 * Parses a search text: the kind of match and, for the prefixed forms, a
 * new identifier in *id (kfree it). -EINVAL for an absent or empty text or
 * bad hexadecimal, -ENOMEM.
 */
[[nodiscard]] int asymmetric_key_parse_match(const char *spec, enum asymmetric_key_match *kind,
					     struct asymmetric_key_id **id);
/* Whether a key with these identifiers satisfies a parsed prefixed match. */
bool asymmetric_key_ids_match(const struct asymmetric_key_ids *kids, enum asymmetric_key_match kind,
			      const struct asymmetric_key_id *id);

#endif
