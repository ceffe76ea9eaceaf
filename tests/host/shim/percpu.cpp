/*
 * Host stand-ins for per-CPU data, the global processor masks and the
 * processor topology. Each simulated processor has a unit: a copy of the
 * per-CPU section followed by room for dynamic per-CPU areas, all units at
 * the same layout, so per_cpu_ptr() works exactly as in the kernel. A test
 * thread picks the processor it runs on with set_current_cpu().
 */
#if __has_feature(address_sanitizer)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/mman.h>
#include <vatok/cpumask.h>
#include <vatok/kernel.h>
#include <vatok/percpu.h>
#include <vatok/topology.h>
#include <vatok_host/percpu.h>

#undef memset

extern "C" char __start_vatok_percpu[] __attribute__((weak));
extern "C" char __stop_vatok_percpu[] __attribute__((weak));

unsigned long __per_cpu_offset[NR_CPUS];
/* nr_cpu_ids and the global masks are the hot-plug core's own. */
unsigned int nr_node_ids;

namespace {

constexpr size_t unit_size = 1UL << 20;
constexpr unsigned int host_cpus = vatok_host::max_host_cpus;

char *units;
size_t static_size;
std::mutex alloc_mutex;
std::map<size_t, size_t> areas; /* offset in unit -> size */

thread_local unsigned int this_cpu;

int node_of[host_cpus];
unsigned int threads_per_core = 1;
unsigned int cpus_per_package = host_cpus;
struct cpumask node_masks[host_cpus];
struct cpumask sibling_masks[host_cpus];
struct cpumask core_masks[host_cpus];

char *section_start()
{
	return __start_vatok_percpu ? __start_vatok_percpu : (char *)&units;
}

__attribute__((no_sanitize("address"))) void copy_section(char *dst, const char *src, size_t n)
{
	for (size_t i = 0; i < n; i++)
		((volatile char *)dst)[i] = src[i];
}

void rebuild_topology()
{
	unsigned int maxnode = 0;

	for (unsigned int c = 0; c < host_cpus; c++) {
		cpumask_clear(&node_masks[c]);
		cpumask_clear(&sibling_masks[c]);
		cpumask_clear(&core_masks[c]);
	}
	for (unsigned int c = 0; c < nr_cpu_ids; c++) {
		maxnode = max(maxnode, (unsigned int)node_of[c]);
		cpumask_set_cpu(c, &node_masks[node_of[c]]);
	}
	for (unsigned int c = 0; c < nr_cpu_ids; c++) {
		unsigned int first = c - c % threads_per_core;
		for (unsigned int s = first; s < first + threads_per_core && s < nr_cpu_ids; s++)
			cpumask_set_cpu(s, &sibling_masks[c]);
		first = c - c % cpus_per_package;
		for (unsigned int s = first; s < first + cpus_per_package && s < nr_cpu_ids; s++)
			cpumask_set_cpu(s, &core_masks[c]);
	}
	nr_node_ids = maxnode + 1;
}

struct percpu_setup {
	percpu_setup()
	{
		char *start = section_start();

		static_size = __start_vatok_percpu ? (size_t)(__stop_vatok_percpu - start) : 0;
		static_size = (static_size + 63) & ~63UL;
		units = (char *)mmap(nullptr, unit_size * host_cpus, PROT_READ | PROT_WRITE,
				     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (units == MAP_FAILED)
			abort();
#if __has_feature(address_sanitizer)
		/* Objects whose only pointer sits in a per-CPU variable are not leaks. */
		__lsan_register_root_region(units, unit_size * host_cpus);
#endif
		for (unsigned int c = 0; c < host_cpus; c++) {
			copy_section(units + c * unit_size, start, static_size);
			__per_cpu_offset[c] = (unsigned long)(units + c * unit_size) - (unsigned long)start;
		}
		vatok_host::set_cpus(4);
	}
} setup;

} // namespace

int vatok_host_smp_processor_id(void)
{
	return (int)this_cpu;
}

void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp)
{
	std::lock_guard<std::mutex> g(alloc_mutex);
	size_t off = static_size;

	if (align < 8)
		align = 8;
	size = size ? size : 1;
	for (auto &a : areas) {
		off = (off + align - 1) & ~(align - 1);
		if (off + size <= a.first)
			break;
		off = a.first + a.second;
	}
	off = (off + align - 1) & ~(align - 1);
	if (off + size > unit_size)
		return nullptr;
	areas[off] = size;
	for (unsigned int c = 0; c < host_cpus; c++)
		::memset(units + c * unit_size + off, 0, size);
	return section_start() + off;
}

void *__alloc_percpu(size_t size, size_t align)
{
	return __alloc_percpu_gfp(size, align, GFP_KERNEL);
}

void free_percpu(void *ptr)
{
	if (!ptr)
		return;
	std::lock_guard<std::mutex> g(alloc_mutex);
	size_t off = (char *)ptr - section_start();
	auto it = areas.find(off);
	if (it == areas.end())
		abort();
	areas.erase(it);
}

int cpu_to_node(int cpu)
{
	return node_of[cpu];
}

const struct cpumask *cpumask_of_node(int node)
{
	return &node_masks[node];
}

const struct cpumask *topology_sibling_cpumask(unsigned int cpu)
{
	return &sibling_masks[cpu];
}

const struct cpumask *topology_core_cpumask(unsigned int cpu)
{
	return &core_masks[cpu];
}

namespace vatok_host {

void set_cpus(unsigned int possible, unsigned int present, unsigned int online)
{
	present = min(present, possible);
	online = min(online, present);
	nr_cpu_ids = possible;
	bitmap_zero(__cpu_possible_mask.bits, NR_CPUS);
	bitmap_zero(__cpu_present_mask.bits, NR_CPUS);
	bitmap_zero(__cpu_online_mask.bits, NR_CPUS);
	bitmap_zero(__cpu_active_mask.bits, NR_CPUS);
	bitmap_set(__cpu_possible_mask.bits, 0, possible);
	bitmap_set(__cpu_present_mask.bits, 0, present);
	bitmap_set(__cpu_online_mask.bits, 0, online);
	bitmap_set(__cpu_active_mask.bits, 0, online);
	for (auto &n : node_of)
		n = 0;
	threads_per_core = 1;
	cpus_per_package = host_cpus;
	rebuild_topology();
}

void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		cpumask_set_cpu(cpu, &__cpu_online_mask);
		cpumask_set_cpu(cpu, &__cpu_active_mask);
	} else {
		cpumask_clear_cpu(cpu, &__cpu_online_mask);
		cpumask_clear_cpu(cpu, &__cpu_active_mask);
	}
}

void set_cpu_present(unsigned int cpu, bool present)
{
	if (present)
		cpumask_set_cpu(cpu, &__cpu_present_mask);
	else
		cpumask_clear_cpu(cpu, &__cpu_present_mask);
}

void set_cpu_nodes(const std::vector<int> &nodes)
{
	for (unsigned int c = 0; c < host_cpus; c++)
		node_of[c] = c < nodes.size() ? nodes[c] : 0;
	rebuild_topology();
}

void set_threads_per_core(unsigned int threads)
{
	threads_per_core = threads ? threads : 1;
	rebuild_topology();
}

void set_cpus_per_package(unsigned int cpus)
{
	cpus_per_package = cpus ? cpus : host_cpus;
	rebuild_topology();
}

void set_current_cpu(unsigned int cpu)
{
	this_cpu = cpu;
}

unsigned int current_cpu()
{
	return this_cpu;
}

void run_on_cpus(const std::vector<unsigned int> &cpus, const std::function<void(unsigned int)> &fn)
{
	std::vector<std::thread> threads;

	for (unsigned int cpu : cpus)
		threads.emplace_back([cpu, &fn] {
			set_current_cpu(cpu);
			fn(cpu);
		});
	for (auto &t : threads)
		t.join();
}

} // namespace vatok_host
