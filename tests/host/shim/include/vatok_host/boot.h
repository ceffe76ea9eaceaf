/* Host stand-ins of the start-up services: panic throws this. */
#ifndef _VATOK_HOST_BOOT_H
#define _VATOK_HOST_BOOT_H

#include <stdexcept>

namespace vatok_host {

struct kernel_panic : std::runtime_error {
	using std::runtime_error::runtime_error;
};

} // namespace vatok_host

#endif
