/*
 * Placement new. Inside host test programs the host's own definition is
 * used, since the two cannot both be defined in one program.
 */
#ifndef _VATOK_NEW_H
#define _VATOK_NEW_H

#include <vatok/stddef.h>

#ifdef VATOK_HOST
#include <new>
#else
inline void *operator new(size_t, void *p) noexcept
{
	return p;
}
inline void *operator new[](size_t, void *p) noexcept
{
	return p;
}
inline void operator delete(void *, void *) noexcept {}
inline void operator delete[](void *, void *) noexcept {}
#endif

#endif /* _VATOK_NEW_H */
