/* Symbolic names of error codes ("-ENOENT" for -2, "ENOENT" for 2). */
#ifndef _VATOK_ERRNAME_H
#define _VATOK_ERRNAME_H

const char *errname(int err);

#endif
