/*
 * Splitting a command string into a null-terminated argument vector at
 * white space. The vector owns a copy of the text; argv_free releases both.
 */
#ifndef _VATOK_ARGV_SPLIT_H
#define _VATOK_ARGV_SPLIT_H

#include <vatok/compiler.h>
#include <vatok/types.h>

__must_check char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

#endif /* _VATOK_ARGV_SPLIT_H */
