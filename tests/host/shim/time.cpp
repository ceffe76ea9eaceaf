/*
 * Host stand-ins for the tick counter and sleeping by time. Tests move
 * jiffies by hand; nothing advances it behind their back.
 */
#include <vatok/jiffies.h>
#include <vatok/delay.h>

unsigned long volatile jiffies = 100000;

void msleep(unsigned int msecs)
{
	std::this_thread::sleep_for(std::chrono::milliseconds(msecs));
}
