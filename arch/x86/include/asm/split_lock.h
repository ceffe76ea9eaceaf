/* Split-lock (#AC) and bus-lock (#DB) detection. */
#ifndef _ASM_X86_SPLIT_LOCK_H
#define _ASM_X86_SPLIT_LOCK_H

#include <vatok/ratelimit.h>
#include <vatok/types.h>

struct cpuinfo_x86;
struct pt_regs;

enum split_lock_detect_state {
	sld_off = 0,
	sld_warn = 1,
	sld_fatal = 2,
	sld_ratelimit = 3,
};

#define MSR_TEST_CTRL 0x00000033
#define MSR_TEST_CTRL_SPLIT_LOCK_DETECT (1ULL << 29)
#define MSR_IA32_DEBUGCTLMSR 0x000001d9
#define DEBUGCTLMSR_BUS_LOCK_DETECT (1ULL << 2)
#define MSR_IA32_CORE_CAPS 0x000000cf
#define MSR_IA32_CORE_CAPS_SPLIT_LOCK_DETECT (1ULL << 5)

extern enum split_lock_detect_state sld_state;
extern bool cpu_model_supports_sld;
extern u64 msr_test_ctrl_cache;
extern struct ratelimit_state bld_ratelimit;
extern unsigned int sysctl_sld_mitigate;

/* Boot processor, from early identification: support, mode and the announcement. */
void sld_setup(struct cpuinfo_x86 *c);
/* Every Rizaz processor as it is initialised. */
void split_lock_init(void);
void bus_lock_init(void);
bool split_lock_verify_msr(bool on);

/* Traps (user mode): false means the caller delivers its own SIGBUS. */
bool handle_user_split_lock(struct pt_regs *regs, long error_code);
bool handle_guest_split_lock(unsigned long ip);
void handle_bus_lock(struct pt_regs *regs);
int splitlock_cpu_offline(unsigned int cpu);

#endif
