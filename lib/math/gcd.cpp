/*
 * Greatest common divisor by the binary method: shifts and subtractions
 * only, which beats division on most processors.
 */
#include <vatok/bitops.h>
#include <vatok/gcd.h>
#include <vatok/kernel.h>

unsigned long gcd(unsigned long a, unsigned long b)
{
	unsigned long r = a | b;

	if (!a || !b)
		return r;

	b >>= __ffs(b);
	if (b == 1)
		return r & -r;

	for (;;) {
		a >>= __ffs(a);
		if (a == 1)
			return r & -r;
		if (a == b)
			return a << __ffs(r);
		if (a < b) {
			unsigned long t = a;
			a = b;
			b = t;
		}
		a -= b;
	}
}
