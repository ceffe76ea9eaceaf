/* Test controls of the host managed-resource stand-in. */
#ifndef _VATOK_HOST_DEVICE_H
#define _VATOK_HOST_DEVICE_H

struct device;

namespace vatok_host {

/* A fresh device with no managed resources. */
struct device *new_device();
/* Run the device's resource releases, newest first, and forget the device. */
void release_device(struct device *dev);

} // namespace vatok_host

#endif
