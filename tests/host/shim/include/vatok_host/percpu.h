/*
 * Controls of the host per-CPU and topology stand-ins: how many processors
 * exist (possible, present, online), which simulated processor the calling
 * thread runs on, and the NUMA nodes and hyper-thread siblings they form.
 */
#ifndef _VATOK_HOST_PERCPU_H
#define _VATOK_HOST_PERCPU_H

#include <vector>

namespace vatok_host {

/* At most this many simulated processors. */
constexpr unsigned int max_host_cpus = 256;

/*
 * Processors 0..possible-1 are possible, the first present of them present
 * and the first online of them online (online <= present <= possible).
 * Also resets the topology to one node and no siblings. Default: 4 CPUs.
 */
void set_cpus(unsigned int possible, unsigned int present = ~0u, unsigned int online = ~0u);
void set_cpu_online(unsigned int cpu, bool online);
void set_cpu_present(unsigned int cpu, bool present);

/* node_of[cpu] for every possible processor; nodes are 0..max. */
void set_cpu_nodes(const std::vector<int> &node_of);
/* Groups of `threads` consecutive processor ids are hyper-thread siblings. */
void set_threads_per_core(unsigned int threads);
/* Groups of `cores` consecutive ids share a package (core map). */
void set_cpus_per_package(unsigned int cpus);

/* The simulated processor of the calling thread (default 0). */
void set_current_cpu(unsigned int cpu);
unsigned int current_cpu();

/* Run fn once on each of the listed processors, each in its own thread, concurrently. */
void run_on_cpus(const std::vector<unsigned int> &cpus, const std::function<void(unsigned int)> &fn);

} // namespace vatok_host

#endif
