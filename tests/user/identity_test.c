/*
 * The identity calls from user mode: a root thread reads its IDs, gives up
 * root for good with setresuid, and is then refused what only root may do.
 * Results travel through user buffers, so the copy-out paths run too.
 */
#include <vuser.h>

static unsigned int ids[3];
static unsigned int groups[4] = { 7, 3, 5, 0 };
static char uts[6 * 65];
static unsigned int cap_header[2];
static unsigned int cap_data[6];

int main(void)
{
	tap_plan(14);
	TAP_EQ(vsyscall0(VNR_getuid), 0, "the fixture's thread runs as root");
	TAP_EQ(vsyscall0(VNR_getgid), 0, "in group 0");
	TAP_EQ(vsyscall0(VNR_gettid), vsyscall0(VNR_getpid), "a single-thread process: its thread ID is its PID");

	TAP_EQ(vsyscall1(VNR_newuname, uts), 0, "uname fills the buffer");
	tap_ok(uts[0] != 0, "with a system name");

	cap_header[0] = 0x20080522; /* the third capability version */
	TAP_EQ(vsyscall2(VNR_capget, cap_header, cap_data), 0, "capget of the current thread");
	tap_ok(cap_data[0] != 0, "root holds effective capabilities");

	TAP_EQ(vsyscall2(VNR_setgroups, 3, groups), 0, "root sets three supplementary groups");
	TAP_EQ(vsyscall2(VNR_getgroups, 0, 0), 3, "a zero-size query counts them");

	TAP_EQ(vsyscall3(VNR_setresuid, 1000, 1000, 1000), 0, "root drops to 1000");
	TAP_EQ(vsyscall3(VNR_getresuid, &ids[0], &ids[1], &ids[2]), 0, "getresuid copies out");
	tap_ok(ids[0] == 1000 && ids[1] == 1000 && ids[2] == 1000, "real, effective and saved are 1000");
	TAP_EQ(vsyscall1(VNR_setuid, 0), -VEPERM, "root cannot be taken back");
	TAP_EQ(vsyscall2(VNR_sethostname, "x", 1), -VEPERM, "nor the host name changed");
	return tap_done();
}
