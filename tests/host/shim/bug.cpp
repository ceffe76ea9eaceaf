/*
 * Host stand-ins for what warning and trap reports call: the trap-address
 * check (host addresses are all user addresses, so only the instruction
 * bytes are checked), the warning report, and the console and log-reader
 * hooks, counted for tests.
 */
#include <vatok/bug.h>
#include <vatok/printk.h>

#include <vatok_host/bug.h>

namespace {
std::atomic<int> klogd, verbose, unblank;
}

int is_valid_bugaddr(unsigned long addr)
{
	const unsigned char *p = reinterpret_cast<const unsigned char *>(addr);
	return p && p[0] == 0x0f && p[1] == 0x0b;
}

void __warn(const char *file, int line, void *caller, unsigned int taint, struct pt_regs *regs,
	    struct warn_args *args)
{
	printk(KERN_WARNING "WARNING: CPU: 0 PID: 1 at %s:%d %p\n", file ? file : "(null)", line, caller);
}

void console_unblank(void)
{
	unblank++;
}

void console_verbose(void)
{
	verbose++;
}

void wake_up_klogd(void)
{
	klogd++;
}

namespace vatok_host {

int klogd_wakeups()
{
	return klogd;
}

int console_verbose_calls()
{
	return verbose;
}

int console_unblank_calls()
{
	return unblank;
}

} // namespace vatok_host
