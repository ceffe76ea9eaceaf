/*
 * The handful of C definitions every file needs, taken from the compiler
 * so that no host header is involved.
 */
#ifndef _VATOK_STDDEF_H
#define _VATOK_STDDEF_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;

#ifndef NULL
#define NULL nullptr
#endif

#ifndef offsetof
#define offsetof(type, member) __builtin_offsetof(type, member)
#endif

#define sizeof_field(type, member) sizeof(((type *)0)->member)

#endif /* _VATOK_STDDEF_H */
