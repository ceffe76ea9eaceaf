/*
 * Authenticode signatures of PE/COFF images: header parsing, the
 * certificate wrapper, the signed SpcIndirectDataContent and the image
 * digest that leaves out the checksum and the certificate table.
 */
#ifndef _CRYPTO_PEFILE_H
#define _CRYPTO_PEFILE_H

#include <vatok/types.h>

struct pefile_section {
	char name[8];
	u32 virtual_size;
	u32 virtual_address;
	u32 data_size;
	u32 data_addr;
};

struct pefile_context {
	unsigned header_size;
	unsigned image_checksum_offset;
	unsigned cert_dirent_offset;
	unsigned n_data_dirents;
	unsigned n_sections;
	unsigned certs_size;
	unsigned sig_offset;
	unsigned sig_len;
	const u8 *secs;	/* the section table inside the image */
	const void *digest;
	unsigned digest_len;
	const char *digest_algo;
};

/* Headers, certificate table and section table; -ELIBBAD, -ENODATA (unsigned). */
[[nodiscard]] int pefile_parse_binary(const void *pebuf, unsigned int pelen, struct pefile_context *ctx);
/* Narrows the signature to the PKCS#7 element inside its WIN_CERTIFICATE wrapper. */
[[nodiscard]] int pefile_strip_sig_wrapper(const void *pebuf, struct pefile_context *ctx);
/* Decodes SpcIndirectDataContent (header included) into digest_algo / digest. */
[[nodiscard]] int mscode_parse(void *_ctx, const void *content_data, size_t data_len, size_t asn1hdrlen);
/* Hashes the image the Authenticode way and compares with ctx->digest. */
[[nodiscard]] int pefile_digest_pe(const void *pebuf, unsigned int pelen, struct pefile_context *ctx);
[[nodiscard]] int pefile_find_section(const char *name, const void *pebuf, unsigned int pelen, const void **start,
				      unsigned int *len);

#endif
