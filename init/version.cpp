/*
 * The image's identity: the version banner printed first at boot, the
 * initial system identity, and the "hostname" early option that names
 * the machine before any program runs.
 */
#include <vatok/errno.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>
#include <vatok/utsname.h>

#define VATOK_SYSNAME "Vatok"
#define VATOK_NODENAME "Nembra"
#define VATOK_RELEASE "6.1.83-2.zq5-secure"
#define VATOK_VERSION "#1-nembra SMP Wed Apr 17 03:32:41 UTC 2024"
#define VATOK_MACHINE "x86_64"
#define VATOK_DOMAINNAME "(none)"
#define VATOK_COMPILE_BY "builder@nembra"
#define VATOK_COMPILER "clang version " __clang_version__
#define VATOK_LINKER "LLD 19"

struct uts_namespace init_uts_ns = {
	.name = {
		.sysname = VATOK_SYSNAME,
		.nodename = VATOK_NODENAME,
		.release = VATOK_RELEASE,
		.version = VATOK_VERSION,
		.machine = VATOK_MACHINE,
		.domainname = VATOK_DOMAINNAME,
	},
	/* The owner and operations are filled in by uts_ns_init. */
	.ns = { .inum = PROC_UTS_INIT_INO, .count = REFCOUNT_INIT(2) },
};

const char vatok_banner[] = "Vatok version " VATOK_RELEASE " (" VATOK_COMPILE_BY ") (" VATOK_COMPILER
			    ", " VATOK_LINKER ") " VATOK_VERSION "\n";

const char vatok_proc_banner[] = "%s version %s (" VATOK_COMPILE_BY ") (" VATOK_COMPILER ", " VATOK_LINKER ") %s\n";

static int __init early_hostname(char *arg)
{
	size_t bufsize = sizeof(init_uts_ns.name.nodename);
	size_t maxlen = bufsize - 1;
	ssize_t arglen;

	/* A bare "hostname" names nothing: report it rather than read a missing value. */
	if (!arg)
		return -EINVAL;

	arglen = strscpy(init_uts_ns.name.nodename, arg, bufsize);
	if (arglen < 0)
		pr_warn("hostname parameter exceeds %zd characters and will be truncated", maxlen);
	return 0;
}
early_param("hostname", early_hostname);
const char vatok_release[] = VATOK_RELEASE;
const char vatok_version[] = VATOK_VERSION;
