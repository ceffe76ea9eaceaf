/*
 * Configuration of libgcrypt's multi-precision integers for the kernel:
 * generic C limb routines (64-bit limbs), no secure memory, no threads.
 * The same settings serve the host test build.
 */
#define _GCRYPT_IN_LIBGCRYPT 1
#define PACKAGE "libgcrypt"
#define PACKAGE_VERSION "1.10.1"
#define VERSION "1.10.1"
#define SIZEOF_UNSIGNED_SHORT 2
#define SIZEOF_UNSIGNED_INT 4
#define SIZEOF_UNSIGNED_LONG 8
#define SIZEOF_UNSIGNED_LONG_LONG 8
#define SIZEOF_UINT64_T 8
#define SIZEOF_UNSIGNED_INT64_T 0
#define SIZEOF_VOID_P 8
#define HAVE_STDINT_H 1
#define HAVE_U64 1
#define STDC_HEADERS 1
#define NO_ASM 1
#define _GCRYPT_CONFIG_H_INCLUDED 1
/* Nothing asks for the process or the clock; declared as present keeps them out. */
#define HAVE_GETPID 1
#define HAVE_CLOCK 1
