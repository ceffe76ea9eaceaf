/*
 * Binary-coded decimal of one byte, as CMOS clocks and CD-ROM drives
 * store it.
 */
#ifndef _VATOK_BCD_H
#define _VATOK_BCD_H

#include <vatok/compiler.h>
#include <vatok/types.h>

unsigned int _bcd2bin(unsigned char val) __attribute__((const));
unsigned char _bin2bcd(unsigned int val) __attribute__((const));

#endif /* _VATOK_BCD_H */
