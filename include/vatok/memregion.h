/*
 * Memory-region ids: small integers, 0 and up, that name regions of
 * device or persistent memory while they exist.
 */
#ifndef _VATOK_MEMREGION_H
#define _VATOK_MEMREGION_H

#include <vatok/gfp.h>

/* The lowest free id, or a negative error number. */
int memregion_alloc(gfp_t gfp);
/* Returns the id for reuse. */
void memregion_free(int id);

#endif /* _VATOK_MEMREGION_H */
