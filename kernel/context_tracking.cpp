/*
 * Context-tracking state of every CPU. A CPU starts out with RCU
 * watching it at process level; entries into and exits from extended
 * quiescent states advance the counter by one step each.
 */
#include <vatok/context_tracking_state.h>

DEFINE_PER_CPU(struct context_tracking, context_tracking) = {
	.state = ATOMIC_INIT(CT_RCU_WATCHING),
	.dynticks_nesting = 1,
	.dynticks_nmi_nesting = 0,
};
