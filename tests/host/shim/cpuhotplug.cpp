/*
 * Host side of processor hot-plug: the state machine itself is the
 * kernel's; this finds a registered state by name so that a test can play
 * one processor's tear-down.
 */
#include <vatok/cpuhotplug.h>
#include <vatok_host/cpuhotplug.h>

#include <string_view>

namespace vatok_host {

int cpuhp_teardown(const char *name, unsigned int cpu)
{
	for (auto &step : cpuhp_hp_states)
		if (step.name && std::string_view(step.name) == name && step.teardown.single)
			return step.teardown.single(cpu);
	return -1;
}

} // namespace vatok_host
