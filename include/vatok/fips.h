/*
 * The FIPS mode switch: non-zero when the kernel must confine callers to
 * approved algorithms and uses.
 */
#ifndef _VATOK_FIPS_H
#define _VATOK_FIPS_H

extern int fips_enabled;

#endif
