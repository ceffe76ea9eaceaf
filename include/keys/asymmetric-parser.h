/*
 * Parsers that turn the payload of a new asymmetric key (a certificate,
 * say) into its key material, identifiers and description.
 */
#ifndef _KEYS_ASYMMETRIC_PARSER_H
#define _KEYS_ASYMMETRIC_PARSER_H

#include <vatok/list.h>

struct key_preparsed_payload;
struct module;

struct asymmetric_key_parser {
	struct list_head link;
	struct module *owner;
	const char *name;
	/* 0 when the payload was taken, -EBADMSG when it is not in this format, or another error. */
	int (*parse)(struct key_preparsed_payload *prep);
};

/* 0, or -EEXIST when a parser of the same name is registered. */
[[nodiscard]] int register_asymmetric_key_parser(struct asymmetric_key_parser *parser);
void unregister_asymmetric_key_parser(struct asymmetric_key_parser *parser);

/* The key type's preparse: the first parser that recognises the payload fills prep. */
[[nodiscard]] int asymmetric_key_preparse(struct key_preparsed_payload *prep);
/* Frees what a preparse left in prep and that instantiation did not take over. */
void asymmetric_key_free_preparse(struct key_preparsed_payload *prep);

/* The certificate parser "x509"; the start-up routine registers it. */
[[nodiscard]] int x509_key_preparse(struct key_preparsed_payload *prep);
int x509_key_init(void);
void x509_key_exit(void);

#endif
