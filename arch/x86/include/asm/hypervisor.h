/* Which hypervisor the kernel runs on, chosen once at boot among the guest platforms. */
#ifndef _ASM_X86_HYPERVISOR_H
#define _ASM_X86_HYPERVISOR_H

#include <asm/x86_init.h>
#include <vatok/types.h>

enum x86_hypervisor_type {
	X86_HYPER_NATIVE = 0,
	X86_HYPER_ZORVAN,
	X86_HYPER_MS_HYPERV,
	X86_HYPER_XEN_PV,
	X86_HYPER_XEN_HVM,
	X86_HYPER_KVM,
	X86_HYPER_JAILHOUSE,
	X86_HYPER_ACRN,
};

struct hypervisor_x86 {
	const char *name;
	u32 (*detect)(void);
	enum x86_hypervisor_type type;
	struct x86_hyper_init init;
	struct x86_hyper_runtime runtime;
	bool ignore_nopv;
};

extern enum x86_hypervisor_type x86_hyper_type;
extern const struct hypervisor_x86 x86_hyper_kvm;

void init_hypervisor_platform(void);

static inline bool hypervisor_is_type(enum x86_hypervisor_type type)
{
	return x86_hyper_type == type;
}

#endif
