/* Number parsers for options and files. */
#ifndef _VATOK_KSTRTOX_H
#define _VATOK_KSTRTOX_H

#include <vatok/compiler.h>
#include <vatok/types.h>

unsigned long long simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
long simple_strtol(const char *cp, char **endp, unsigned int base);
long long simple_strtoll(const char *cp, char **endp, unsigned int base);

__must_check int kstrtoull(const char *s, unsigned int base, unsigned long long *res);
__must_check int kstrtoll(const char *s, unsigned int base, long long *res);
__must_check int kstrtoul(const char *s, unsigned int base, unsigned long *res);
__must_check int kstrtol(const char *s, unsigned int base, long *res);
__must_check int kstrtouint(const char *s, unsigned int base, unsigned int *res);
__must_check int kstrtoint(const char *s, unsigned int base, int *res);

#endif
