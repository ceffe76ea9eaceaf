/* The legacy interval timer as the global tick device. */
#ifndef _ASM_X86_I8253_H
#define _ASM_X86_I8253_H

#include <vatok/spinlock_types.h>

struct clock_event_device;

extern raw_spinlock_t i8253_lock;
extern struct clock_event_device i8253_clockevent;

void clockevent_i8253_init(bool oneshot);
/* True when the PIT was set up as the global clock event device. */
bool pit_timer_init(void);

#endif /* _ASM_X86_I8253_H */
