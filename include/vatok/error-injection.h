/*
 * Functions marked as safe places to force an error return, for
 * fault-injection testing: the list of their address ranges and the kind
 * of error each may return.
 */
#ifndef _VATOK_ERROR_INJECTION_H
#define _VATOK_ERROR_INJECTION_H

#include <vatok/types.h>

enum {
	EI_ETYPE_NONE,		/* Dummy value for undefined case */
	EI_ETYPE_NULL,		/* Return NULL if failure */
	EI_ETYPE_ERRNO,		/* Return -ERRNO if failure */
	EI_ETYPE_ERRNO_NULL,	/* Return -ERRNO or NULL if failure */
	EI_ETYPE_TRUE,		/* Return true if failure */
};

/* One mark as the image and modules carry it. */
struct error_injection_entry {
	unsigned long addr;
	int etype;
};

/* The image's marks, placed by the linker. */
extern struct error_injection_entry __start_error_injection_whitelist[];
extern struct error_injection_entry __stop_error_injection_whitelist[];

/* May sleep (takes ei_mutex). */
bool within_error_injection_list(unsigned long addr);
int get_injectable_error_type(unsigned long addr);

/* Late initcall: registers the image's marks. */
int init_error_injection(void);

/* The text debugfs shows for a kind. */
const char *error_type_string(int etype);

#endif
