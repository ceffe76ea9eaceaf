/*
 * Count-leading and count-trailing zero routines that compiled code may
 * call when it cannot use the instructions directly.
 */
#include <vatok/types.h>

extern "C" {
int __clzsi2(int val);
int __clzdi2(u64 val);
int __ctzsi2(int val);
int __ctzdi2(u64 val);
}

int __clzsi2(int val)
{
	u32 v = (u32)val;

	return v ? __builtin_clz(v) : 32;
}

int __clzdi2(u64 val)
{
	return val ? __builtin_clzll(val) : 64;
}

/* Like the 64-bit instruction on the sign-extended value: 64 for zero. */
int __ctzsi2(int val)
{
	u64 v = (u64)(s64)val;

	return v ? __builtin_ctzll(v) : 64;
}

int __ctzdi2(u64 val)
{
	return val ? __builtin_ctzll(val) : 64;
}
