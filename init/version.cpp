/* The version banner printed first at boot. */
#include <vatok/init.h>

#define VATOK_RELEASE "6.1.83-2.zq5-secure"
#define VATOK_VERSION "#1-nembra SMP Wed Apr 17 03:32:41 UTC 2024"
#define VATOK_COMPILE_BY "builder@nembra"
#define VATOK_COMPILER "clang version " __clang_version__
#define VATOK_LINKER "LLD 19"

const char vatok_banner[] = "Vatok version " VATOK_RELEASE " (" VATOK_COMPILE_BY ") (" VATOK_COMPILER
			    ", " VATOK_LINKER ") " VATOK_VERSION "\n";

const char vatok_proc_banner[] = "%s version %s (" VATOK_COMPILE_BY ") (" VATOK_COMPILER ", " VATOK_LINKER ") %s\n";

const char vatok_release[] = VATOK_RELEASE;
const char vatok_version[] = VATOK_VERSION;
