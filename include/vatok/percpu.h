/*
 * Per-CPU variables. Every possible processor has a unit holding a copy of
 * the link-time per-CPU section; __per_cpu_offset[cpu] is the distance from
 * that section to the unit, so a per-CPU address plus the offset of a
 * processor is that processor's copy. Dynamic areas (alloc_percpu) are laid
 * out the same way in every unit. The units and offsets are set up by the
 * per-CPU start-up code; the allocator belongs to the memory allocators.
 */
#ifndef _VATOK_PERCPU_H
#define _VATOK_PERCPU_H

#include <vatok/compiler.h>
#include <vatok/gfp.h>
#include <vatok/types.h>

#define NR_CPUS 8192

#ifdef VATOK_HOST
/* Host test programs: a named section the shim finds and copies per CPU. */
#define PER_CPU_SECTION "vatok_percpu"
#else
#define PER_CPU_SECTION ".data..percpu"
#endif

#define DECLARE_PER_CPU(type, name) extern __typeof__(type) name
#define DEFINE_PER_CPU(type, name) __section(PER_CPU_SECTION) __used __typeof__(type) name
#define DEFINE_PER_CPU_ALIGNED(type, name) DEFINE_PER_CPU(type, name) __aligned(64)

extern unsigned long __per_cpu_offset[NR_CPUS];

DECLARE_PER_CPU(unsigned long, this_cpu_off);
DECLARE_PER_CPU(int, cpu_number);

#ifdef VATOK_HOST
/* The simulated processor the calling thread runs on (test shim). */
int vatok_host_smp_processor_id(void);
static __always_inline int raw_smp_processor_id(void)
{
	return vatok_host_smp_processor_id();
}
static __always_inline unsigned long __my_cpu_offset(void)
{
	return __per_cpu_offset[raw_smp_processor_id()];
}
#else
extern char __per_cpu_start[];
/*
 * GS holds the base of this processor's unit, so a variable's copy is at
 * GS plus the variable's place in the section.
 */
#define __percpu_gs_read(var)                                                         \
	({                                                                            \
		__typeof__(var) __v;                                                  \
		asm volatile("mov %%gs:(%1), %0"                                      \
			     : "=r"(__v)                                              \
			     : "r"((unsigned long)&(var) - (unsigned long)__per_cpu_start)); \
		__v;                                                                  \
	})
static __always_inline int raw_smp_processor_id(void)
{
	return __percpu_gs_read(cpu_number);
}
static __always_inline unsigned long __my_cpu_offset(void)
{
	return __percpu_gs_read(this_cpu_off);
}
#endif

#define smp_processor_id() raw_smp_processor_id()

#define __percpu
#define per_cpu_ptr(ptr, cpu) ((__typeof__(ptr))((unsigned long)(ptr) + __per_cpu_offset[(cpu)]))
#define raw_cpu_ptr(ptr) ((__typeof__(ptr))((unsigned long)(ptr) + __my_cpu_offset()))
#define this_cpu_ptr(ptr) raw_cpu_ptr(ptr)
#define per_cpu(var, cpu) (*per_cpu_ptr(&(var), cpu))

/*
 * Operations on this processor's copy. The caller keeps itself on the
 * processor (preemption or interrupts disabled) where the sequence must not
 * move between processors; each single operation is one access.
 */
#define raw_cpu_read(pcp) READ_ONCE(*raw_cpu_ptr(&(pcp)))
#define raw_cpu_write(pcp, val) WRITE_ONCE(*raw_cpu_ptr(&(pcp)), (val))
#define this_cpu_read(pcp) raw_cpu_read(pcp)
#define this_cpu_write(pcp, val) raw_cpu_write(pcp, val)
#define __this_cpu_read(pcp) raw_cpu_read(pcp)
#define __this_cpu_write(pcp, val) raw_cpu_write(pcp, val)
#define this_cpu_add(pcp, val) __atomic_fetch_add(raw_cpu_ptr(&(pcp)), (val), __ATOMIC_RELAXED)
#define this_cpu_sub(pcp, val) this_cpu_add(pcp, -(val))
#define this_cpu_inc(pcp) this_cpu_add(pcp, 1)
#define this_cpu_dec(pcp) this_cpu_sub(pcp, 1)
#define this_cpu_add_return(pcp, val) __atomic_add_fetch(raw_cpu_ptr(&(pcp)), (val), __ATOMIC_RELAXED)
#define __this_cpu_add(pcp, val) this_cpu_add(pcp, val)
#define __this_cpu_sub(pcp, val) this_cpu_sub(pcp, val)
#define __this_cpu_inc(pcp) this_cpu_inc(pcp)
#define __this_cpu_dec(pcp) this_cpu_dec(pcp)
#define this_cpu_xchg(pcp, nval) __atomic_exchange_n(raw_cpu_ptr(&(pcp)), (nval), __ATOMIC_RELAXED)
#define this_cpu_cmpxchg(pcp, oval, nval)                                                     \
	({                                                                                    \
		__typeof__(pcp) __o = (oval);                                                 \
		__atomic_compare_exchange_n(raw_cpu_ptr(&(pcp)), &__o, (nval), false,         \
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED);              \
		__o;                                                                          \
	})

/* Dynamic per-CPU areas: zeroed, one copy per possible processor; null on failure. */
void *__alloc_percpu_gfp(size_t size, size_t align, gfp_t gfp);
void *__alloc_percpu(size_t size, size_t align);
void free_percpu(void *ptr);

/* The same from the reserved region (the static per-CPU data of loaded modules). */
void *__alloc_reserved_percpu(size_t size, size_t align);
/* Whether addr lies in some processor's copy of the kernel's static per-CPU section. */
bool is_kernel_percpu_address(unsigned long addr);
bool __is_kernel_percpu_address(unsigned long addr, unsigned long *can_addr);
/* Physical address of a processor's copy (an address per_cpu_ptr gave). */
phys_addr_t per_cpu_ptr_to_phys(void *addr);
/* Pages of memory behind per-CPU areas. */
unsigned long pcpu_nr_pages(void);

/*
 * First-chunk layout, chosen by the architecture's set-up: static data,
 * a reserved region and a dynamic region in every unit.
 */
#define PERCPU_MODULE_RESERVE 8192
#define PERCPU_DYNAMIC_RESERVE 28672
#define PERCPU_DYNAMIC_EARLY_SIZE 12288
#define PCPU_MIN_UNIT_SIZE 32768

struct pcpu_group_info {
	int nr_units;			/* a multiple of the units per allocation */
	unsigned long base_offset;	/* of the group's first unit from the first chunk's base */
	unsigned int *cpu_map;		/* CPU of each unit, or NR_CPUS for none */
};

struct pcpu_alloc_info {
	size_t static_size;
	size_t reserved_size;
	size_t dyn_size;
	size_t unit_size;
	size_t atom_size;
	size_t alloc_size;
	size_t __ai_size;
	int nr_groups;
	struct pcpu_group_info groups[];
};

enum pcpu_fc {
	PCPU_FC_AUTO,
	PCPU_FC_EMBED,
	PCPU_FC_PAGE,
	PCPU_FC_NR,
};
extern const char *const pcpu_fc_names[PCPU_FC_NR];
extern enum pcpu_fc pcpu_chosen_fc;

typedef int(pcpu_fc_cpu_to_node_fn_t)(int cpu);
typedef int(pcpu_fc_cpu_distance_fn_t)(unsigned int from, unsigned int to);

struct pcpu_alloc_info *pcpu_alloc_alloc_info(int nr_groups, int nr_units);
void pcpu_free_alloc_info(struct pcpu_alloc_info *ai);
struct pcpu_alloc_info *pcpu_build_alloc_info(size_t reserved_size, size_t dyn_size, size_t atom_size,
					      pcpu_fc_cpu_distance_fn_t *cpu_distance_fn);
void pcpu_dump_alloc_info(const char *lvl, const struct pcpu_alloc_info *ai);
void pcpu_setup_first_chunk(const struct pcpu_alloc_info *ai, void *base_addr);
int pcpu_embed_first_chunk(size_t reserved_size, size_t dyn_size, size_t atom_size,
			   pcpu_fc_cpu_distance_fn_t *cpu_distance_fn, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
int pcpu_page_first_chunk(size_t reserved_size, pcpu_fc_cpu_to_node_fn_t *cpu_to_nd_fn);
/* Base of the first chunk and each CPU's unit offset from it, once it is set up. */
extern void *pcpu_base_addr;
extern const unsigned long *pcpu_unit_offsets;
/* Architecture: page tables down to the entry for addr, from boot memory. */
void pcpu_populate_pte(unsigned long addr);

#define alloc_percpu_gfp(type, gfp) ((type *)__alloc_percpu_gfp(sizeof(type), __alignof__(type), (gfp)))
#define alloc_percpu(type) ((type *)__alloc_percpu(sizeof(type), __alignof__(type)))

#endif /* _VATOK_PERCPU_H */
