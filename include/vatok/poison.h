/*
 * Values written into the links of removed list entries: a use after
 * removal then faults on a non-canonical address instead of corrupting a
 * live list.
 */
#ifndef _VATOK_POISON_H
#define _VATOK_POISON_H

#define POISON_POINTER_DELTA 0xdead000000000000UL
#define LIST_POISON1 ((void *)(0x100 + POISON_POINTER_DELTA))
#define LIST_POISON2 ((void *)(0x122 + POISON_POINTER_DELTA))

#endif
