/* getrandom from user mode: its flags, its buffer checks and the bytes it gives. */
#include <vuser.h>

static u8 buf[100];

int main(void)
{
	static const struct {
		unsigned long flags;
		long want;
		const char *name;
	} cases[] = {
		{ 0, 33, "no flags" },
		{ 1, 33, "non-blocking" },
		{ 2, 33, "random alone changes nothing" },
		{ 4, 33, "insecure" },
		{ 5, 33, "insecure and non-blocking" },
		{ 6, -VEINVAL, "insecure with random" },
		{ 8, -VEINVAL, "an unknown bit" },
		{ 0x100000001UL, 33, "flags are 32-bit" },
	};

	tap_plan(8 + 5);
	for (unsigned int i = 0; i < sizeof(cases) / sizeof(cases[0]); i++)
		TAP_EQ(vsyscall3(VNR_getrandom, buf, 33, cases[i].flags), cases[i].want, cases[i].name);

	memset(buf, 0, sizeof(buf));
	TAP_EQ(vsyscall3(VNR_getrandom, buf, 96, 0), 96, "96 bytes");
	int zeros = 0;
	for (int i = 0; i < 96; i++)
		zeros += buf[i] == 0;
	tap_ok(zeros < 16, "the bytes are not left zero (%d zero bytes)", zeros);
	TAP_EQ(buf[96], 0, "nothing written past the count");
	TAP_EQ(vsyscall3(VNR_getrandom, 0x7ffffffff000UL - 8, 16, 0), -VEFAULT, "a buffer beyond user memory");
	TAP_EQ(vsyscall3(VNR_getrandom, buf, 0, 0), 0, "nothing asked, nothing given");
	return tap_done();
}
