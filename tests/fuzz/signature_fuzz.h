/*
 * Shared by the certificate and signature fuzz targets (include once per
 * program): the stand-in crypto manager with SHA-1 available, and the
 * kernel's panic, which the crypto manager can reach, as a fuzz failure.
 */
#ifndef VATOK_TESTS_FUZZ_SIGNATURE_FUZZ_H
#define VATOK_TESTS_FUZZ_SIGNATURE_FUZZ_H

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
	return 0;
}

#endif
