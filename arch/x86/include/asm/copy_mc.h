/*
 * Machine-check-safe copies: they read memory that may hold poison and
 * return the number of bytes not copied instead of crashing.
 */
#ifndef _ASM_X86_COPY_MC_H
#define _ASM_X86_COPY_MC_H

#include <vatok/compiler.h>
#include <vatok/types.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

extern "C" unsigned long copy_mc_fragile(void *dst, const void *src, unsigned len);
extern "C" unsigned long copy_mc_enhanced_fast_string(void *dst, const void *src, unsigned long len);
extern "C" unsigned long copy_mc_fragile_handle_tail(char *to, const char *from, unsigned len);

void enable_copy_mc_fragile(void);
[[nodiscard]] unsigned long copy_mc_to_kernel(void *dst, const void *src, unsigned len);
[[nodiscard]] unsigned long copy_mc_to_user(void __user *dst, const void *src, unsigned len);

#endif
