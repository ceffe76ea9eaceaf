/*
 * Host stand-in for processor hot-plug registration: callbacks are recorded
 * so that a test can play a processor going down.
 */
#include <vatok/cpuhotplug.h>
#include <vatok_host/cpuhotplug.h>

namespace {

struct hp_state {
	std::string name;
	int (*startup)(unsigned int cpu);
	int (*teardown)(unsigned int cpu);
};

std::mutex hp_mutex;
std::map<int, hp_state> &states()
{
	static auto *s = new std::map<int, hp_state>;
	return *s;
}

} // namespace

int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu), bool multi_instance)
{
	std::lock_guard<std::mutex> g(hp_mutex);
	states()[(int)state] = hp_state{name ? name : "", startup, teardown};
	return 0;
}

namespace vatok_host {

int cpuhp_teardown(const char *name, unsigned int cpu)
{
	int (*fn)(unsigned int) = nullptr;
	{
		std::lock_guard<std::mutex> g(hp_mutex);
		for (auto &kv : states())
			if (kv.second.name == name)
				fn = kv.second.teardown;
	}
	return fn ? fn(cpu) : -1;
}

} // namespace vatok_host
