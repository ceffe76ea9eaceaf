/* <ctype.h> for the dependency libraries' kernel build (nothing is used). */
#ifndef _VATOK_DEPS_CTYPE_H
#define _VATOK_DEPS_CTYPE_H
#endif
