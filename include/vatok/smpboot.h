/*
 * Per-CPU threads that follow their processor through hot-plug, the idle
 * tasks, and the life-or-death record the architecture's start and stop
 * code uses to notice a processor that did not die in time.
 */
#ifndef _VATOK_SMPBOOT_H
#define _VATOK_SMPBOOT_H

#include <vatok/list.h>
#include <vatok/types.h>

struct task_struct;

/*
 * One thread per online processor: created parked before the processor
 * starts, running while it is online, parked while it is away.
 */
struct smp_hotplug_thread {
	struct task_struct **store;
	struct list_head list;
	int (*thread_should_run)(unsigned int cpu);
	void (*thread_fn)(unsigned int cpu);
	void (*create)(unsigned int cpu);
	void (*setup)(unsigned int cpu);
	void (*cleanup)(unsigned int cpu, bool online);
	void (*park)(unsigned int cpu);
	void (*unpark)(unsigned int cpu);
	bool selfparking;
	const char *thread_comm;
};

int smpboot_register_percpu_thread(struct smp_hotplug_thread *plug_thread);
void smpboot_unregister_percpu_thread(struct smp_hotplug_thread *plug_thread);
int smpboot_create_threads(unsigned int cpu);
int smpboot_unpark_threads(unsigned int cpu);
int smpboot_park_threads(unsigned int cpu);

struct task_struct *idle_thread_get(unsigned int cpu);
void idle_thread_set_boot_cpu(void);
void idle_threads_init(void);

/* Values of the life-or-death record. */
enum {
	CPU_ONLINE = 2,
	CPU_UP_PREPARE = 3,
	CPU_DEAD = 7,
	CPU_DEAD_FROZEN = 8,
	CPU_POST_DEAD = 9,
	CPU_BROKEN = 11,
};

int cpu_report_state(int cpu);
int cpu_check_up_prepare(int cpu);
void cpu_set_state_online(int cpu);
bool cpu_report_death(void);
bool cpu_wait_death(unsigned int cpu, int seconds);

#endif /* _VATOK_SMPBOOT_H */
