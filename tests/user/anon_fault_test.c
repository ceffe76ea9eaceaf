/*
 * Anonymous memory from user mode: the kernel maps two pages lazily,
 * writes the first one and forks the address space before the program
 * starts, so the program's first write to it is a copy-on-write fault and
 * its touches of the second page are first-touch faults. The second
 * page is then unmapped through the system call.
 */
#include <vuser.h>

#define SHARED ((volatile unsigned long *)0x40000000UL)
#define FRESH ((volatile unsigned long *)0x40001000UL)

int main(void)
{
	tap_plan(9);
	TAP_EQ(SHARED[0], 0x11, "the page written before the fork reads back");
	SHARED[0] = 0x33;
	TAP_EQ(SHARED[0], 0x33, "a write to the shared page lands in a private copy");
	TAP_EQ(SHARED[1], 0, "the rest of the copy is the old page's content");
	TAP_EQ(FRESH[5], 0, "untouched anonymous memory reads as zero");
	FRESH[5] = 7;
	TAP_EQ(FRESH[5], 7, "and keeps what is written");
	TAP_EQ(FRESH[4], 0, "beside zeroes");
	TAP_EQ(vsyscall2(VNR_munmap, (unsigned long)FRESH + 1, 4096), -VEINVAL, "munmap of an unaligned address");
	TAP_EQ(vsyscall2(VNR_munmap, 0x50000000UL, 4096), 0, "munmap where nothing is mapped");
	TAP_EQ(vsyscall2(VNR_munmap, FRESH, 4096), 0, "munmap of the second page");
	return tap_done();
}
