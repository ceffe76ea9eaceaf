/* Binary search over a sorted array. */
#ifndef _VATOK_BSEARCH_H
#define _VATOK_BSEARCH_H

#include <vatok/types.h>

typedef int (*cmp_func_t)(const void *a, const void *b);

void *bsearch(const void *key, const void *base, size_t num, size_t size, cmp_func_t cmp);

#endif /* _VATOK_BSEARCH_H */
