/*
 * Text forms of network addresses: the colon-separated MAC address.
 */
#ifndef _VATOK_NET_UTILS_H
#define _VATOK_NET_UTILS_H

#include <vatok/types.h>

#ifndef ETH_ALEN
#define ETH_ALEN 6
#endif

/* "xx:xx:xx:xx:xx:xx" at the start of s; mac is written only when all of it is valid. */
bool mac_pton(const char *s, u8 *mac);

#endif /* _VATOK_NET_UTILS_H */
