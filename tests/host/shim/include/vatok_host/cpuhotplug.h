/* Test controls of the host processor hot-plug stand-in. */
#ifndef _VATOK_HOST_CPUHOTPLUG_H
#define _VATOK_HOST_CPUHOTPLUG_H

namespace vatok_host {

/* Run the teardown callback registered under name for cpu; -1 when none. */
int cpuhp_teardown(const char *name, unsigned int cpu);

} // namespace vatok_host

#endif
