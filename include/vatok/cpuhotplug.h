/*
 * Processor hot-plug states: callbacks run as a processor comes up or goes
 * down. The state machine belongs to the hot-plug core; this is what other
 * code registers with.
 */
#ifndef _VATOK_CPUHOTPLUG_H
#define _VATOK_CPUHOTPLUG_H

#include <vatok/types.h>

enum cpuhp_state {
	CPUHP_INVALID = -1,
	CPUHP_OFFLINE = 0,
	CPUHP_RADIX_DEAD = 32,
	CPUHP_PERCPU_CNT_DEAD = 33,
	CPUHP_IRQ_POLL_DEAD = 34,
	/* Asks for a dynamically allocated online state. */
	CPUHP_AP_ONLINE_DYN = 200,
};

/*
 * Register startup/teardown callbacks for a state. With invoke set, the
 * startup callback runs at once for every processor already online.
 * Returns the state number (for dynamic states) or 0, or a negative error.
 */
int __cpuhp_setup_state(enum cpuhp_state state, const char *name, bool invoke,
			int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu), bool multi_instance);

static inline int cpuhp_setup_state_nocalls(enum cpuhp_state state, const char *name,
					    int (*startup)(unsigned int cpu), int (*teardown)(unsigned int cpu))
{
	return __cpuhp_setup_state(state, name, false, startup, teardown, false);
}

#endif /* _VATOK_CPUHOTPLUG_H */
