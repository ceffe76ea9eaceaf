/*
 * Per-CPU local locks. On this kernel taking one only keeps the caller on
 * its processor (preemption disabled); the record exists so that the data it
 * guards says so.
 */
#ifndef _VATOK_LOCAL_LOCK_H
#define _VATOK_LOCAL_LOCK_H

#include <vatok/percpu.h>
#include <vatok/preempt.h>

typedef struct {
} local_lock_t;

#define INIT_LOCAL_LOCK(lockname) {}
#define local_lock(lock) preempt_disable()
#define local_unlock(lock) preempt_enable()

#endif /* _VATOK_LOCAL_LOCK_H */
