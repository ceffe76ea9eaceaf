/* A pointer that is either a kernel address or a user address, as socket options pass them. */
#ifndef _VATOK_SOCKPTR_H
#define _VATOK_SOCKPTR_H

#include <vatok/types.h>

typedef struct {
	union {
		void *kernel;
		void __attribute__((noderef)) *user;
	};
	bool is_kernel : 1;
} sockptr_t;

#endif /* _VATOK_SOCKPTR_H */
