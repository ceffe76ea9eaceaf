/*
 * Scheduling parameters as callers pass them: the one-integer record of
 * the older calls and the extensible attribute record, with its flags.
 * User ABI: compiles as C.
 */
#ifndef _UAPI_VATOK_SCHED_TYPES_H
#define _UAPI_VATOK_SCHED_TYPES_H

/* Or-ed into the policy argument of the older calls. */
#define SCHED_RESET_ON_FORK 0x40000000

#define SCHED_FLAG_RESET_ON_FORK 0x01
#define SCHED_FLAG_RECLAIM 0x02
#define SCHED_FLAG_DL_OVERRUN 0x04
#define SCHED_FLAG_KEEP_POLICY 0x08
#define SCHED_FLAG_KEEP_PARAMS 0x10
#define SCHED_FLAG_UTIL_CLAMP_MIN 0x20
#define SCHED_FLAG_UTIL_CLAMP_MAX 0x40
#define SCHED_FLAG_UTIL_CLAMP (SCHED_FLAG_UTIL_CLAMP_MIN | SCHED_FLAG_UTIL_CLAMP_MAX)
#define SCHED_FLAG_ALL 0x7F

#define SCHED_ATTR_SIZE_VER0 48
#define SCHED_ATTR_SIZE_VER1 56

struct sched_param {
	int sched_priority;
};

struct sched_attr {
	__UINT32_TYPE__ size;
	__UINT32_TYPE__ sched_policy;
	__UINT64_TYPE__ sched_flags;
	__INT32_TYPE__ sched_nice;
	__UINT32_TYPE__ sched_priority;
	__UINT64_TYPE__ sched_runtime;
	__UINT64_TYPE__ sched_deadline;
	__UINT64_TYPE__ sched_period;
	__UINT32_TYPE__ sched_util_min;
	__UINT32_TYPE__ sched_util_max;
};
_Static_assert(sizeof(struct sched_attr) == SCHED_ATTR_SIZE_VER1, "sched_attr is 56 bytes");
_Static_assert(__builtin_offsetof(struct sched_attr, sched_nice) == 16, "sched_attr layout");
_Static_assert(__builtin_offsetof(struct sched_attr, sched_runtime) == 24, "sched_attr layout");
_Static_assert(__builtin_offsetof(struct sched_attr, sched_util_min) == SCHED_ATTR_SIZE_VER0, "sched_attr layout");

#endif /* _UAPI_VATOK_SCHED_TYPES_H */
