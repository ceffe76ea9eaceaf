/* Capability checks of the running task; the security framework owns them. */
#ifndef _VATOK_CAPABILITY_H
#define _VATOK_CAPABILITY_H

#define CAP_SYS_ADMIN 21

/* True when the running task has the capability in the initial user namespace (the use is recorded). */
bool capable(int cap);

#endif /* _VATOK_CAPABILITY_H */
