/*
 * The hardware behind the mitigation decisions: model-specific registers,
 * the SMT picture, cross-processor updates, the per-task flag words, and
 * the switches the alternatives patcher asks about the thunks. Kept apart
 * from the decisions so that those run over fake records in host tests.
 */
#include <asm/cpufeature.h>
#include <asm/feat_ctl.h>
#include <asm/msr.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <asm/special_insns.h>
#include <vatok/cpumask.h>
#include <vatok/sched.h>
#include <vatok/sched/task.h>
#include <vatok/smp.h>
#include <vatok/topology.h>

/* Unprivileged BPF does not exist until the BPF subsystem says otherwise. */
__attribute__((weak)) int sysctl_unprivileged_bpf_disabled = 1;
extern const struct cpumask *topology_sibling_cpumask(unsigned int cpu) __weak;

u64 spec_msr_read(u32 msr)
{
	u64 val;

	rdmsrl(msr, val);
	return val;
}

void spec_msr_write(u32 msr, u64 val)
{
	wrmsrl(msr, val);
}

int spec_msr_read_safe(u32 msr, u64 *val)
{
	return rdmsrl_safe(msr, val);
}

int spec_msr_write_safe(u32 msr, u64 val)
{
	return wrmsrl_safe(msr, val);
}

bool spec_smt_active(void)
{
	unsigned int cpu;

	if (!topology_sibling_cpumask)
		return false;
	for_each_online_cpu(cpu)
		if (cpumask_weight(topology_sibling_cpumask(cpu)) > 1)
			return true;
	return false;
}

void spec_update_stibp_all(void)
{
	on_each_cpu(update_stibp_msr, nullptr, 1);
}

bool spec_unpriv_bpf_allowed(void)
{
	return READ_ONCE(sysctl_unprivileged_bpf_disabled) == 0;
}

bool spec_vmx_enabled_here(void)
{
	return __read_cr4() & (1UL << 13);
}

extern u64 x86_amd_ls_cfg_base, x86_amd_ls_cfg_ssbd_mask;

void x86_amd_ssb_disable(void)
{
	if (boot_cpu_has(X86_FEATURE_VIRT_SSBD))
		wrmsrl(MSR_AMD64_VIRT_SPEC_CTRL, SPEC_CTRL_SSBD);
	else if (boot_cpu_has(X86_FEATURE_LS_CFG_SSBD))
		wrmsrl(MSR_AMD64_LS_CFG, x86_amd_ls_cfg_base | x86_amd_ls_cfg_ssbd_mask);
}

unsigned long *spec_task_atomic_flags(struct task_struct *task)
{
	return &task->atomic_flags;
}

unsigned long *spec_task_ti_flags(struct task_struct *task)
{
	return &task->thread_info.flags;
}

bool spec_task_is_current(struct task_struct *task)
{
	return task == current;
}

/* The context-switch code applies the thread flags; nothing more to do until it reads them. */
__attribute__((weak)) void speculation_ctrl_update_current(void)
{
}

/* What the alternatives patcher asks about the thunks. */
bool retpoline_in_force(void)
{
	return boot_cpu_has(X86_FEATURE_RETPOLINE);
}

bool retpoline_lfence_in_force(void)
{
	return boot_cpu_has(X86_FEATURE_RETPOLINE_LFENCE);
}

bool rethunk_in_force(void)
{
	return boot_cpu_has(X86_FEATURE_RETHUNK);
}

void *x86_return_thunk_target(void)
{
	return x86_return_thunk;
}

bool rdrand_sample(unsigned long *v)
{
	bool ok;

	asm volatile("rdrand %[out]" : "=@ccc"(ok), [out] "=r"(*v));
	return ok;
}

void pconfig_cpuid(u32 leaf, u32 subleaf, u32 regs[4])
{
	cpuid_count(leaf, subleaf, &regs[0], &regs[1], &regs[2], &regs[3]);
}
