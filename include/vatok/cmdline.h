/*
 * Parsers for the text administrators hand to the kernel: integer lists
 * and ranges, sizes with binary suffixes, "param=value" words with
 * quoting, comma-separated option lists.
 */
#ifndef _VATOK_CMDLINE_H
#define _VATOK_CMDLINE_H

#include <vatok/types.h>

int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
char *next_arg(char *args, char **param, char **val);
bool parse_option_str(const char *str, const char *option);

#endif
