/*
 * The global processor masks and the number of possible processor IDs.
 * Processor registration (from the firmware tables) marks CPUs possible
 * and present; bring-up marks them online. Until the possible map is
 * final, nr_cpu_ids is the built-in maximum.
 */
#include <vatok/cpumask.h>
#include <vatok/percpu.h>

unsigned int nr_cpu_ids = NR_CPUS;
/* The boot processor is CPU 0 and is up from the first instruction. */
struct cpumask __cpu_possible_mask = { .bits = { 1UL } };
struct cpumask __cpu_present_mask = { .bits = { 1UL } };
struct cpumask __cpu_online_mask = { .bits = { 1UL } };
struct cpumask __cpu_active_mask = { .bits = { 1UL } };
