/*
 * The formatted printer: the one format language of the system. Bounded
 * printers return the length the full output has; the scn forms return
 * what was actually stored.
 */
#ifndef _VATOK_SPRINTF_H
#define _VATOK_SPRINTF_H

#include <vatok/compiler.h>
#include <vatok/stdarg.h>
#include <vatok/types.h>

int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);

__must_check char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
__must_check char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
__must_check const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

int num_to_str(char *buf, int size, unsigned long long num, unsigned int width);

/*
 * The deferred printer: vbin_printf packs the arguments into size 32-bit
 * words, writing nothing past them, and returns the number of words the
 * arguments need; bstr_printf formats them later with the same format.
 */
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...) __printf(3, 4);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf) __printf(3, 0);

/* The scanner: the number of conversions assigned before the first mismatch. */
int vsscanf(const char *buf, const char *fmt, va_list args) __scanf(2, 0);
int sscanf(const char *buf, const char *fmt, ...) __scanf(2, 3);

/* A nested format for '%pV'. */
struct va_format {
	const char *fmt;
	va_list *va;
};

extern const char hex_asc[];
extern const char hex_asc_upper[];
#define hex_asc_lo(x) hex_asc[((x) & 0x0f)]
#define hex_asc_hi(x) hex_asc[((x) & 0xf0) >> 4]
#define hex_asc_upper_lo(x) hex_asc_upper[((x) & 0x0f)]
#define hex_asc_upper_hi(x) hex_asc_upper[((x) & 0xf0) >> 4]

static inline char *hex_byte_pack(char *buf, u8 byte)
{
	*buf++ = hex_asc_hi(byte);
	*buf++ = hex_asc_lo(byte);
	return buf;
}

static inline char *hex_byte_pack_upper(char *buf, u8 byte)
{
	*buf++ = hex_asc_upper_hi(byte);
	*buf++ = hex_asc_upper_lo(byte);
	return buf;
}

/* Restricts what '%pK' reveals: 0 hashed like '%p', 1 privileged readers only, 2 never. */
extern int kptr_restrict;
/* Plain '%p' prints raw addresses (the "no_hash_pointers" boot option). */
extern bool no_hash_pointers;

int ptr_to_hashval(const void *ptr, unsigned long *hashval_out);

#endif
