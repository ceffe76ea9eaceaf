/* Looking into the host stand-in for the sysfs directory tree. */
#ifndef _VATOK_HOST_SYSFS_H
#define _VATOK_HOST_SYSFS_H

#include <string>
#include <vector>

struct kobject;

namespace vatok_host {

/* The names in a directory: an object's, or the root's (null). */
std::vector<std::string> sysfs_list(const struct kobject *dir);
/* The next directory creation fails with err. */
void sysfs_fail_next_create(int err);

} // namespace vatok_host

#endif
