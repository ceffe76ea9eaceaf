/*
 * Shell-style glob matching of a whole string: '?', '*', character
 * classes with ranges and '!' inversion, and '\\' escapes.
 */
#ifndef _VATOK_GLOB_H
#define _VATOK_GLOB_H

#include <vatok/compiler.h>
#include <vatok/types.h>

bool __pure glob_match(const char *pat, const char *str);

#endif /* _VATOK_GLOB_H */
