/* Sleeping for a while; the timer core provides it. */
#ifndef _VATOK_DELAY_H
#define _VATOK_DELAY_H

/* Sleeps at least msecs milliseconds. */
void msleep(unsigned int msecs);
/* Sleeps between min and max microseconds in the given task state. */
void usleep_range_state(unsigned long min, unsigned long max, unsigned int state);

/*
 * Delay-loop calibration: iterations of the delay loop per timer tick,
 * measured once per processor.
 */
extern unsigned long loops_per_jiffy;
extern unsigned long preset_lpj;
extern unsigned long lpj_fine;
void calibrate_delay(void);
void calibration_delay_done(void);
/* A value known without measuring (a sibling processor's, say); 0 if none. */
unsigned long calibrate_delay_is_known(void);

#endif
