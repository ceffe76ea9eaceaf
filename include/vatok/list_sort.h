/* Stable merge sort of a list_head list, in place, with no extra memory. */
#ifndef _VATOK_LIST_SORT_H
#define _VATOK_LIST_SORT_H

#include <vatok/types.h>

struct list_head;

typedef int (*list_cmp_func_t)(void *priv, const struct list_head *a, const struct list_head *b);

void list_sort(void *priv, struct list_head *head, list_cmp_func_t cmp);

#endif /* _VATOK_LIST_SORT_H */
