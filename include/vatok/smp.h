/*
 * Cross-processor function calls: ask one, several or all other processors
 * to run a short function in interrupt context, and optionally wait. Each
 * processor owns a lock-free queue of call records; the first record added
 * to an empty queue raises the function-call interrupt.
 */
#ifndef _VATOK_SMP_H
#define _VATOK_SMP_H

#include <vatok/cpumask.h>
#include <vatok/llist.h>
#include <vatok/smp_types.h>
#include <vatok/types.h>

typedef void (*smp_call_func_t)(void *info);
typedef bool (*smp_cond_func_t)(int cpu, void *info);


/* A call record: in flight while CSD_FLAG_LOCK is set. */
struct __call_single_data {
	struct __call_single_node node;
	smp_call_func_t func;
	void *info;
} __aligned(32);
typedef struct __call_single_data call_single_data_t;
static_assert(sizeof(call_single_data_t) == 32, "call record size");

enum {
	CSD_FLAG_LOCK = 0x01,
	CSD_TYPE_ASYNC = 0x00,
	CSD_TYPE_SYNC = 0x10,
	CSD_TYPE_IRQ_WORK = 0x20,
	CSD_TYPE_TTWU = 0x30,
	CSD_FLAG_TYPE_MASK = 0xF0,
};

#define CSD_INIT(_func, _info) { .node = { .llist = { nullptr }, .u_flags = 0, .src = 0, .dst = 0 }, .func = (_func), .info = (_info) }
#define INIT_CSD(_csd, _func, _info)                         \
	do {                                                 \
		*(_csd) = (call_single_data_t)CSD_INIT(_func, _info); \
	} while (0)

/* Flags of a multi-processor call. */
#define SCF_WAIT (1U << 0)
#define SCF_RUN_LOCAL (1U << 1)

extern unsigned int setup_max_cpus;

int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, call_single_data_t *csd);
int smp_call_function_any(const struct cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many(const struct cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void smp_call_function_many_cond(const struct cpumask *mask, smp_call_func_t func, void *info,
				 unsigned int scf_flags, smp_cond_func_t cond_func);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const struct cpumask *mask);
static inline void on_each_cpu(smp_call_func_t func, void *info, int wait)
{
	on_each_cpu_cond_mask(nullptr, func, info, wait, cpu_online_mask);
}
void kick_all_cpus_sync(void);
void wake_up_all_idle_cpus(void);
void __smp_call_single_queue(int cpu, struct llist_node *node);
void generic_smp_call_function_single_interrupt(void);
void flush_smp_call_function_queue(void);
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);

/* Hot-plug callbacks. */
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);

void call_function_init(void);
void setup_nr_cpu_ids(void);
void smp_init(void);

/* Architecture hooks of the function-call interrupts and the bring-up. */
void arch_send_call_function_single_ipi(unsigned int cpu);
void arch_send_call_function_ipi_mask(const struct cpumask *mask);
void smp_cpus_done(unsigned int max_cpus);
void arch_disable_smp_support(void);

#endif /* _VATOK_SMP_H */
