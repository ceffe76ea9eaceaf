/*
 * The per-vulnerability status lines of the CPU device's "vulnerabilities"
 * group: one show routine per file, each writing exactly one line.
 */
#ifndef _ASM_X86_VULNERABILITIES_H
#define _ASM_X86_VULNERABILITIES_H

#include <vatok/types.h>

struct device;
struct device_attribute;

/* The files in the order of the group. */
enum vulnerability {
	VULN_MELTDOWN,
	VULN_SPECTRE_V1,
	VULN_SPECTRE_V2,
	VULN_SPEC_STORE_BYPASS,
	VULN_L1TF,
	VULN_MDS,
	VULN_TSX_ASYNC_ABORT,
	VULN_ITLB_MULTIHIT,
	VULN_SRBDS,
	VULN_MMIO_STALE_DATA,
	VULN_RETBLEED,
	VULN_GDS,
	VULN_SPEC_RSTACK_OVERFLOW,
	VULN_REG_FILE_DATA_SAMPLING,
};

/* Writes the line for v into a one-page buffer; the number of characters. */
ssize_t cpu_show_common(enum vulnerability v, char *buf);

#define DECLARE_CPU_SHOW(name) ssize_t cpu_show_##name(struct device *dev, struct device_attribute *attr, char *buf)
DECLARE_CPU_SHOW(meltdown);
DECLARE_CPU_SHOW(spectre_v1);
DECLARE_CPU_SHOW(spectre_v2);
DECLARE_CPU_SHOW(spec_store_bypass);
DECLARE_CPU_SHOW(l1tf);
DECLARE_CPU_SHOW(mds);
DECLARE_CPU_SHOW(tsx_async_abort);
DECLARE_CPU_SHOW(itlb_multihit);
DECLARE_CPU_SHOW(srbds);
DECLARE_CPU_SHOW(mmio_stale_data);
DECLARE_CPU_SHOW(retbleed);
DECLARE_CPU_SHOW(gds);
DECLARE_CPU_SHOW(spec_rstack_overflow);
DECLARE_CPU_SHOW(reg_file_data_sampling);
#undef DECLARE_CPU_SHOW

#endif
