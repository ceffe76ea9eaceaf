/*
 * Per-CPU offsets. Until the per-CPU areas are allocated, the boot
 * processor's unit is the link-time per-CPU section itself: GS points at it
 * from the first instruction, and its offset is 0.
 */
#include <vatok/percpu.h>

unsigned long __per_cpu_offset[NR_CPUS];
DEFINE_PER_CPU(unsigned long, this_cpu_off);
DEFINE_PER_CPU(int, cpu_number);
