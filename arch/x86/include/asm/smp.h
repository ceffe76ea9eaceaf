/*
 * Secondary processors on x86: the operations table the generic SMP and
 * hot-plug code reach the architecture through, the masks the boot and
 * the starting processor hand each other, and the topology maps.
 */
#ifndef _ASM_X86_SMP_H
#define _ASM_X86_SMP_H

#include <vatok/cpumask.h>
#include <vatok/percpu.h>
#include <vatok/types.h>

struct task_struct;

struct smp_ops {
	void (*smp_prepare_boot_cpu)(void);
	void (*smp_prepare_cpus)(unsigned int max_cpus);
	void (*smp_cpus_done)(unsigned int max_cpus);
	void (*stop_other_cpus)(int wait);
	void (*crash_stop_other_cpus)(void);
	void (*smp_send_reschedule)(int cpu);
	int (*cpu_up)(unsigned int cpu, struct task_struct *tidle);
	int (*cpu_disable)(void);
	void (*cpu_die)(unsigned int cpu);
	void (*play_dead)(void);
	void (*send_call_func_ipi)(const struct cpumask *mask);
	void (*send_call_func_single_ipi)(int cpu);
};

extern struct smp_ops smp_ops;

/* The hand-shake of a starting processor (see smpboot.cpp). */
extern struct cpumask cpu_initialized_mask;
extern struct cpumask cpu_callout_mask;
extern struct cpumask cpu_callin_mask;
extern struct cpumask cpu_sibling_setup_mask;

DECLARE_PER_CPU(struct cpumask *, cpu_sibling_map);
DECLARE_PER_CPU(struct cpumask *, cpu_core_map);
DECLARE_PER_CPU(struct cpumask *, cpu_die_map);
DECLARE_PER_CPU(struct cpumask *, cpu_llc_shared_map);
DECLARE_PER_CPU(struct cpumask *, cpu_l2c_shared_map);
DECLARE_PER_CPU(u16, cpu_llc_id);
DECLARE_PER_CPU(u16, cpu_l2c_id);

extern unsigned int __max_logical_packages;
extern unsigned int __max_smt_threads;
extern unsigned int init_udelay;
extern int total_cpus;

/* Bring-up and tear-down (smpboot.cpp). */
void native_smp_prepare_boot_cpu(void);
void native_smp_prepare_cpus(unsigned int max_cpus);
void native_smp_cpus_done(unsigned int max_cpus);
int native_cpu_up(unsigned int cpu, struct task_struct *tidle);
int native_cpu_disable(void);
void native_cpu_die(unsigned int cpu);
[[noreturn]] void native_play_dead(void);
int common_cpu_up(unsigned int cpu, struct task_struct *idle);
int common_cpu_die(unsigned int cpu);
void play_dead_common(void);
[[noreturn]] void hlt_play_dead(void);
void cpu_disable_common(void);
void prefill_possible_map(void);
void set_cpu_sibling_map(int cpu);
void smp_store_cpu_info(int cpu);
void smp_store_boot_cpu_info(void);
int topology_update_package_map(unsigned int pkg, unsigned int cpu);
int topology_update_die_map(unsigned int die, unsigned int cpu);
int topology_phys_to_logical_pkg(unsigned int pkg);
int topology_phys_to_logical_die(unsigned int die, unsigned int cpu);
bool topology_is_primary_thread(unsigned int cpu);
bool topology_smt_supported(void);
int arch_update_cpu_topology(void);
void calculate_max_logical_packages(void);
extern "C" [[noreturn]] void start_secondary(void *unused);

/* Inter-processor interrupts (apic/ipi.cpp, smp.cpp). */
void apic_smt_update(void);
void apic_send_IPI_allbutself(unsigned int vector);
void native_smp_send_reschedule(int cpu);
void native_send_call_func_ipi(const struct cpumask *mask);
void native_send_call_func_single_ipi(int cpu);
void native_stop_other_cpus(int wait);
extern "C" void sysvec_reschedule_ipi(struct pt_regs *regs);
extern "C" void sysvec_call_function(struct pt_regs *regs);
extern "C" void sysvec_call_function_single(struct pt_regs *regs);
extern "C" void sysvec_reboot(struct pt_regs *regs);

/* The generic code's entry points into the table. */
void smp_prepare_boot_cpu(void);
void smp_prepare_cpus(unsigned int max_cpus);
void smp_cpus_done(unsigned int max_cpus);
int __cpu_up(unsigned int cpu, struct task_struct *tidle);
int __cpu_disable(void);
void __cpu_die(unsigned int cpu);
void stop_other_cpus(void);

#endif /* _ASM_X86_SMP_H */
