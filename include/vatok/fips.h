/*
 * The FIPS mode switch: non-zero when the kernel must confine callers to
 * approved algorithms and uses.
 */
#ifndef _VATOK_FIPS_H
#define _VATOK_FIPS_H

struct atomic_notifier_head;

extern int fips_enabled;
extern char fips_name[];
extern char fips_version[];
/* Told (event 0, no data) just before a failed self-test stops the kernel in FIPS mode. */
extern struct atomic_notifier_head fips_fail_notif_chain;

void fips_fail_notify(void);

#endif
