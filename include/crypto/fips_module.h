/*
 * The FIPS crypto module's start-up steps and report listener, and its
 * integrity routines.
 */
#ifndef _CRYPTO_FIPS_MODULE_H
#define _CRYPTO_FIPS_MODULE_H

#include <vatok/types.h>

struct notifier_block;

extern bool alg_request_report;

/* Whether a driver name is on the module's list of approved implementations. */
bool fips_canister_approved(const char *driver);
int crypto_msg_notify(struct notifier_block *nb, unsigned long val, void *data);

/* Start-up steps, run by the wrapper initcalls: architecture (two), subsystem and device level. */
int wrapper_init(void);
int fcw_arch_initcall(void);
int fcw_subsys_initcall(void);
int fcw_module_init(void);

/* Integrity of the module's image: rebuilt right after the command line is parsed, checked at device level. */
int fips_integrity_init(void);
int fips_integrity_check(void);

#endif
