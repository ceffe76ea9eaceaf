/*
 * The stack depot: stores each distinct call stack once and names it by a
 * 32-bit handle, so that debugging code can remember where millions of
 * objects were allocated and freed for 4 bytes each. Stacks are
 * deduplicated through a hash table and kept forever in append-only
 * storage slabs.
 */
#ifndef _VATOK_STACKDEPOT_H
#define _VATOK_STACKDEPOT_H

#include <vatok/gfp.h>
#include <vatok/types.h>

/* 0 names no stack. */
typedef u32 depot_stack_handle_t;

/* Caller-defined bits carried in a handle, outside its identity. */
#define STACK_DEPOT_EXTRA_BITS 5

depot_stack_handle_t __stack_depot_save(unsigned long *entries, unsigned int nr_entries, unsigned int extra_bits,
					gfp_t alloc_flags, bool can_alloc);
depot_stack_handle_t stack_depot_save(unsigned long *entries, unsigned int nr_entries, gfp_t alloc_flags);
/* The stored entries and their number; 0 (entries null) for no stack. */
unsigned int stack_depot_fetch(depot_stack_handle_t handle, unsigned long **entries);
void stack_depot_print(depot_stack_handle_t stack);
int stack_depot_snprint(depot_stack_handle_t handle, char *buf, size_t size, int spaces);
unsigned int stack_depot_get_extra_bits(depot_stack_handle_t handle);

/* Boot-time request to allocate the hash table early. */
void stack_depot_want_early_init(void);
/* Called once by the start-up sequence with the memory core. */
int stack_depot_early_init(void);
/* For users that appear after boot; may sleep. */
int stack_depot_init(void);

/* Handler of the early boot option "stack_depot_disable" (a boolean). */
int disable_stack_depot(char *str);

#endif /* _VATOK_STACKDEPOT_H */
