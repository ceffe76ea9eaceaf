/* Start-up state shared by the start routine and the code it starts. */
#ifndef _VATOK_INIT_H
#define _VATOK_INIT_H

#include <vatok/compiler.h>

enum system_states {
	SYSTEM_BOOTING,
	SYSTEM_SCHEDULING,
	SYSTEM_FREEING_INITMEM,
	SYSTEM_RUNNING,
	SYSTEM_HALT,
	SYSTEM_POWER_OFF,
	SYSTEM_RESTART,
	SYSTEM_SUSPEND,
};

extern enum system_states system_state;
extern const char vatok_banner[];
extern const char vatok_proc_banner[];
/* The kernel release and the version string, as the stack-dump header prints them. */
extern const char vatok_release[];
extern const char vatok_version[];

#endif
