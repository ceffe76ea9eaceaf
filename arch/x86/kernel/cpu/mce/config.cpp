/*
 * The global machine-check configuration and the vendor abilities, set up
 * from the command line and by the first CPU's identification.
 */
#include <asm/mce.h>

struct mca_config mca_cfg = {
	.lmce_disabled = 0, .disabled = 0, .ser = 0, .recovery = 0, .bios_cmci_threshold = 0, .initialized = 0,
	.__reserved = 0, .dont_log_ce = false, .cmci_disabled = false, .ignore_ce = false, .print_all = false,
	.monarch_timeout = -1, .panic_timeout = 0, .rip_msr = 0, .bootlog = -1,
};

struct mce_vendor_flags mce_flags;
