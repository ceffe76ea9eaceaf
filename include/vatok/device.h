/*
 * Devices as library code sees them: an opaque record that owns managed
 * resources, released in reverse order of addition when its driver
 * unbinds. The device model and its resource lists belong to the driver
 * core.
 */
#ifndef _VATOK_DEVICE_H
#define _VATOK_DEVICE_H

#include <vatok/gfp.h>
#include <vatok/types.h>

struct device;

typedef void (*dr_release_t)(struct device *dev, void *res);
typedef int (*dr_match_t)(struct device *dev, void *res, void *match_data);

/* A managed-resource record with size bytes of payload (returned); null on failure. */
void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name);
#define devres_alloc(release, size, gfp) __devres_alloc_node((release), (size), (gfp), -1, #release)
/* Attach the record; release runs when the device's resources are released. */
void devres_add(struct device *dev, void *res);
/* The payload of the first record with that release function that match accepts (null match: any), or null. */
void *devres_find(struct device *dev, dr_release_t release, dr_match_t match, void *match_data);
/* Free a record that was never added. */
void devres_free(void *res);

#endif /* _VATOK_DEVICE_H */
