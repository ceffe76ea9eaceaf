/* Sleeping for a while; the timer core provides it. */
#ifndef _VATOK_DELAY_H
#define _VATOK_DELAY_H

/* Sleeps at least msecs milliseconds. */
void msleep(unsigned int msecs);

#endif
