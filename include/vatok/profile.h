/* The sampling profiler of kernel text. */
#ifndef _VATOK_PROFILE_H
#define _VATOK_PROFILE_H

#include <vatok/types.h>

#ifndef __user
#define __user __attribute__((noderef))
#endif

#define CPU_PROFILING 1
#define SCHED_PROFILING 2
#define SLEEP_PROFILING 3
#define KVM_PROFILING 4

extern int prof_on;
extern unsigned short prof_shift;
extern unsigned long prof_len;

/* "profile=": always handled. */
int profile_setup(char *str);
/* After the boot options: 0, -EINVAL (shift too large) or -ENOMEM. */
int profile_init(void);
/* Adds nr_hits samples at ip when mode type is active. Interrupt or scheduler context. */
void profile_hits(int type, void *ip, unsigned int nr_hits);
static inline void profile_hit(int type, void *ip)
{
	profile_hits(type, ip, 1);
}
/* From the tick handlers, with mode CPU_PROFILING. */
void profile_tick(int type);
int setup_profiling_timer(unsigned int multiplier);

/* The bounds of the kernel text the slices cover. */
unsigned long profile_text_start(void);
unsigned long profile_text_end(void);

/* /proc/profile's contents: a read at *ppos, and a write (reset, or -EINVAL for 4 bytes). */
ssize_t read_profile(char __user *buf, size_t count, loff_t *ppos);
ssize_t write_profile(const char __user *buf, size_t count, loff_t *ppos);

int profile_prepare_cpu(unsigned int cpu);
int profile_dead_cpu(unsigned int cpu);
int profile_online_cpu(unsigned int cpu);

#endif /* _VATOK_PROFILE_H */
