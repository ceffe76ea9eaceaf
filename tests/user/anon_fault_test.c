/*
 * Anonymous memory from user mode: the kernel maps two pages lazily,
 * writes the first one and forks the address space before the program
 * starts, so the program's first write to it is a copy-on-write fault and
 * its touches of the second page are first-touch faults.
 */
#include <vuser.h>

#define SHARED ((volatile unsigned long *)0x40000000UL)
#define FRESH ((volatile unsigned long *)0x40001000UL)

int main(void)
{
	tap_plan(6);
	TAP_EQ(SHARED[0], 0x11, "the page written before the fork reads back");
	SHARED[0] = 0x33;
	TAP_EQ(SHARED[0], 0x33, "a write to the shared page lands in a private copy");
	TAP_EQ(SHARED[1], 0, "the rest of the copy is the old page's content");
	TAP_EQ(FRESH[5], 0, "untouched anonymous memory reads as zero");
	FRESH[5] = 7;
	TAP_EQ(FRESH[5], 7, "and keeps what is written");
	TAP_EQ(FRESH[4], 0, "beside zeroes");
	return tap_done();
}
