/* Concatenation of null-terminated pointer arrays. */
#ifndef _VATOK_MEMCAT_P_H
#define _VATOK_MEMCAT_P_H

/*
 * A new kmalloc'ed array holding a's pointers, then b's, then one null;
 * null when the allocation fails. The caller frees it with kfree.
 */
void **__memcat_p(void **a, void **b);
#define memcat_p(a, b) ((__typeof__(*(a)) *)__memcat_p((void **)(a), (void **)(b)))

#endif
