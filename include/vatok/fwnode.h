/*
 * A firmware-node handle: what identifies a device or controller to the
 * firmware-description layers. Only the name operation is used so far.
 */
#ifndef _VATOK_FWNODE_H
#define _VATOK_FWNODE_H

#include <vatok/types.h>

struct fwnode_handle;

struct fwnode_operations {
	const char *(*get_name)(const struct fwnode_handle *fwnode);
};

/* Set once a consumer (an interrupt domain, say) has taken the node on. */
#define FWNODE_FLAG_INITIALIZED (1 << 2)

struct fwnode_handle {
	struct fwnode_handle *secondary;
	const struct fwnode_operations *ops;
	u8 flags;
};

static inline void fwnode_init(struct fwnode_handle *fwnode, const struct fwnode_operations *ops)
{
	fwnode->ops = ops;
}

#endif /* _VATOK_FWNODE_H */
