/* The system identity that uname reports: one record per UTS namespace. */
#ifndef _VATOK_UTSNAME_H
#define _VATOK_UTSNAME_H

#define __NEW_UTS_LEN 64

struct new_utsname {
	char sysname[__NEW_UTS_LEN + 1];
	char nodename[__NEW_UTS_LEN + 1];
	char release[__NEW_UTS_LEN + 1];
	char version[__NEW_UTS_LEN + 1];
	char machine[__NEW_UTS_LEN + 1];
	char domainname[__NEW_UTS_LEN + 1];
};

/* The namespace's reference count and owner arrive with the namespaces themselves. */
struct uts_namespace {
	struct new_utsname name;
};

extern struct uts_namespace init_uts_ns;

#endif
