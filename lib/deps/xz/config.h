/*
 * Configuration of liblzma for the kernel: decoders only (XZ with LZMA2 and
 * the x86 branch filter, and LZMA-alone), CRC-32 and CRC-64 checks, no
 * threads, generic C code. The same settings serve the host test build.
 */
/* no <inttypes.h>: <stdint.h> is enough */
#define HAVE_STDINT_H 1
#define HAVE_STDBOOL_H 1
#define HAVE__BOOL 1
#define HAVE___BUILTIN_BSWAPXX 1
#define HAVE___BUILTIN_ASSUME_ALIGNED 1
#define HAVE_CHECK_CRC32 1
#define HAVE_CHECK_CRC64 1
#define HAVE_DECODER_LZMA1 1
#define HAVE_DECODER_LZMA2 1
#define HAVE_DECODER_X86 1
#define HAVE_VISIBILITY 0
#define SIZEOF_SIZE_T 8
#define TUKLIB_SYMBOL_PREFIX lzma_
#define PACKAGE_NAME "XZ Utils"
#define PACKAGE_URL ""
