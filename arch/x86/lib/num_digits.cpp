/* Number of decimal digits of an integer, a minus sign counting as one. */
#include <asm/cpu.h>

int num_digits(int val)
{
	long long v = val;
	int d = 1;

	if (v < 0) {
		d++;
		v = -v;
	}
	while (v >= 10) {
		v /= 10;
		d++;
	}
	return d;
}
