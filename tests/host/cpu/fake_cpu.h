/*
 * The fake processor hardware behind the mitigation and processor-control
 * tests: model-specific registers by number, SMT, the BPF switch, tasks.
 */
#ifndef VATOK_TEST_FAKE_CPU_H
#define VATOK_TEST_FAKE_CPU_H

#include <map>
#include <set>

#include <vatok/types.h>

namespace fake_cpu {
extern std::map<u32, u64> msrs;
/* Bits a write cannot change (a locked register). */
extern std::map<u32, u64> msr_locked_bits;
/* Registers whose fault-protected accesses fault. */
extern std::set<u32> msr_faults;
extern bool smt_active, unpriv_bpf, vmx_enabled, brtype_microcode;
extern int amd_ssb_disables, stibp_all_updates, ctrl_updates_current;
struct fake_task {
	unsigned long atomic_flags, ti_flags;
};
extern fake_task *current_task;
} // namespace fake_cpu

#endif
