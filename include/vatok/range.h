/*
 * Range lists: fixed-capacity arrays of [start, end) address ranges that
 * start-up code builds, merges, punches holes into and sorts. A slot whose
 * end is 0 is empty. No locking: the caller owns the array.
 */
#ifndef _VATOK_RANGE_H
#define _VATOK_RANGE_H

#include <vatok/types.h>

struct range {
	u64 start;
	u64 end;
};

int add_range(struct range *range, int az, int nr_range, u64 start, u64 end);
int add_range_with_merge(struct range *range, int az, int nr_range, u64 start, u64 end);
void subtract_range(struct range *range, int az, u64 start, u64 end);
int clean_sort_range(struct range *range, int az);
void sort_range(struct range *range, int nr_range);

#endif
