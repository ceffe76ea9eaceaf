/*
 * Shared by the certificate and signature fuzz targets (include once per
 * program): the stand-in crypto manager with SHA-1, SHA-224/256 and the
 * public-key algorithms (RSA, its PKCS#1 padding template, ECDSA)
 * registered, so that signatures are checked through the registry, and
 * the kernel's panic, which the crypto manager can reach, as a fuzz
 * failure.
 */
#ifndef VATOK_TESTS_FUZZ_SIGNATURE_FUZZ_H
#define VATOK_TESTS_FUZZ_SIGNATURE_FUZZ_H

#include <crypto/fips_algs.h>
#include <crypto/internal/ecdsa.h>
#include <crypto/internal/rsa.h>
#include <vatok/panic.h>
#include <vatok_host/crypto.h>

#include "fuzz_common.h"

void panic(const char *fmt, ...)
{
	fuzz::fail("panic:", fmt);
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	vatok_host::crypto_manager_install();
	vatok_host::crypto_make_available("sha1", "sha1-fuzz");
	if (sha256_generic_mod_init() || rsa_init() || ecdsa_init())
		fuzz::fail("signature algorithms could not be registered");
	return 0;
}

#endif
