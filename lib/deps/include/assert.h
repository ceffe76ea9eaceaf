/* <assert.h> for the dependency libraries' kernel build: checks compiled out. */
#ifndef _VATOK_DEPS_ASSERT_H
#define _VATOK_DEPS_ASSERT_H
#define assert(x) ((void)0)
#endif
