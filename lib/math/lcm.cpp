/* Least common multiple, through the greatest common divisor. */
#include <vatok/gcd.h>
#include <vatok/lcm.h>

/* 0 when either is 0; the product may wrap for large inputs. */
unsigned long lcm(unsigned long a, unsigned long b)
{
	if (a && b)
		return (a / gcd(a, b)) * b;
	return 0;
}

unsigned long lcm_not_zero(unsigned long a, unsigned long b)
{
	unsigned long l = lcm(a, b);

	if (l)
		return l;
	return b ? b : a;
}
