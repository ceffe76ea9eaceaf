#ifndef _VATOK_START_KERNEL_H
#define _VATOK_START_KERNEL_H

/* The architecture-independent start routine; never returns. */
extern "C" [[noreturn]] void start_kernel(void);

#endif
