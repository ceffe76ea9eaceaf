/*
 * The FIPS module's image and the byte-code that undoes the link-time
 * relocations in its copy.
 */
#ifndef _CRYPTO_FIPS_INTEGRITY_H
#define _CRYPTO_FIPS_INTEGRITY_H

#include <vatok/types.h>

/* One run of the module: where it runs, its copy in the image, its length. */
struct canister_section {
	u64 start;
	u8 *copy;
	u64 len;
};

extern u8 *canister;
extern unsigned int canister_image_size;
extern u8 canister_hmac[32];
extern char canister_hmac_key[17];

/*
 * Runs the relocation byte-code over the copies: 0, or -ENOENT for an
 * invalid code, an unknown type, an instruction cut short, or a field,
 * section or symbol out of range.
 */
int canister_bytecode_run(const u8 *code, size_t len, struct canister_section *sections, unsigned int nsections,
			  const u64 *symtab, unsigned int nsyms);

#endif
