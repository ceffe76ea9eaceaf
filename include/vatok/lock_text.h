/*
 * Lock functions sit in one text range, so that a program counter inside
 * lock code can be charged to the lock's caller with one range test.
 */
#ifndef _VATOK_LOCK_TEXT_H
#define _VATOK_LOCK_TEXT_H

#include <vatok/compiler.h>

#ifdef VATOK_HOST
#define __lockfunc
#else
#define __lockfunc __section(".spinlock.text") noinline
#endif

extern "C" char __lock_text_start[], __lock_text_end[];

int in_lock_functions(unsigned long addr);

#endif /* _VATOK_LOCK_TEXT_H */
