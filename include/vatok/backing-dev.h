/* Backing devices: where an instance's dirty pages are written back. */
#ifndef _VATOK_BACKING_DEV_H
#define _VATOK_BACKING_DEV_H

struct backing_dev_info {
	const char *name;
};

/* The shared device of instances that write nothing back. */
extern struct backing_dev_info noop_backing_dev_info;

#endif /* _VATOK_BACKING_DEV_H */
