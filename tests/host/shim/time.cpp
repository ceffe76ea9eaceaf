/*
 * Host stand-in for sleeping by time. The tick counter is the kernel's
 * own; tests move jiffies by hand and nothing advances it behind their
 * back.
 */
#include <vatok/jiffies.h>
#include <vatok/delay.h>
#include <asm/delay.h>

void msleep(unsigned int msecs)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
}

/* Busy waits become short host sleeps: nothing measures them here. */
void __udelay(unsigned long usecs)
{
	std::this_thread::sleep_for(std::chrono::microseconds(usecs));
}

/* The scheduler clock: nanoseconds of the host's steady clock. */
u64 sched_clock(void)
{
	return (u64)std::chrono::duration_cast<std::chrono::nanoseconds>(
		       std::chrono::steady_clock::now().time_since_epoch())
		.count();
}
