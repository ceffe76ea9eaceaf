/*
 * The thunks as the boot-time patching left them: every register slot in
 * the form the selected mitigation asks for (retpoline, LFENCE or a plain
 * register jump), the return thunks and untraining sequences at their
 * places, and the entry untraining jump aimed at the chosen sequence.
 * Run with different "spectre_v2=" values, the same cases check each form.
 */
#include <asm/alternative.h>
#include <asm/nospec-branch.h>
#include <asm/processor.h>
#include <vatok/ktest.h>
#include <vatok/string.h>

extern "C" u8 __x86_indirect_thunk_array[], entry_untrain_ret[], retbleed_untrain_ret[], srso_untrain_ret[],
	srso_alias_untrain_ret[], srso_safe_ret[], srso_alias_safe_ret[];

namespace {

const u8 *jump_target(const u8 *p)
{
	s32 rel;

	if (p[0] == 0xeb)
		return p + 2 + (s8)p[1];
	if (p[0] == 0xe9) {
		memcpy(&rel, p + 1, 4);
		return p + 5 + rel;
	}
	return nullptr;
}

void register_slots_hold_the_selected_form(struct ktest *test)
{
	for (int reg = 0; reg < 16; reg++) {
		const u8 *slot = __x86_indirect_thunk_array + 32 * reg;
		const u8 *jmp = slot;
		u8 modrm = (u8)(0xe0 + (reg & 7));

		if (boot_cpu_has(X86_FEATURE_RETPOLINE) && !boot_cpu_has(X86_FEATURE_RETPOLINE_LFENCE)) {
			/* call to the store; pause; lfence; the trap loop. */
			KTEST_EXPECT_EQ(test, slot[0], 0xe8);
			KTEST_EXPECT_EQ(test, slot[5], 0xf3);
			KTEST_EXPECT_EQ(test, slot[6], 0x90);
			KTEST_EXPECT_EQ(test, slot[7], 0x0f);
			continue;
		}
		if (boot_cpu_has(X86_FEATURE_RETPOLINE_LFENCE)) {
			KTEST_EXPECT_EQ(test, slot[0], 0x0f);
			KTEST_EXPECT_EQ(test, slot[1], 0xae);
			KTEST_EXPECT_EQ(test, slot[2], 0xe8);
			jmp = slot + 3;
		}
		if (reg >= 8)
			KTEST_EXPECT_EQ(test, *jmp++, 0x41);
		KTEST_EXPECT_EQ(test, jmp[0], 0xff);
		KTEST_EXPECT_EQ(test, jmp[1], modrm);
	}
}

void return_thunks_sit_where_the_mitigations_need_them(struct ktest *test)
{
	static const u8 untrain[] = { 0xf6, 0xc3, 0xcc, 0x0f, 0xae, 0xe8, 0xeb, 0xf9, 0xcc };
	unsigned long alias = (unsigned long)srso_alias_untrain_ret ^ (unsigned long)srso_alias_safe_ret;

	KTEST_EXPECT_EQ(test, memcmp(retbleed_untrain_ret, untrain, sizeof(untrain)), 0);
	KTEST_EXPECT_EQ(test, ((unsigned long)retbleed_untrain_ret + 1) % 64, 0ul);
	KTEST_EXPECT_EQ(test, (unsigned long)srso_safe_ret % 64, 0ul);
	KTEST_EXPECT_EQ(test, srso_untrain_ret + 2, srso_safe_ret);
	KTEST_EXPECT_EQ(test, alias, (1ul << 2) | (1ul << 8) | (1ul << 14) | (1ul << 20));
	KTEST_EXPECT_EQ(test, ((u8 *)__x86_return_thunk)[0], 0xc3);
}

void entry_untraining_jumps_to_the_chosen_sequence(struct ktest *test)
{
	const u8 *want = retbleed_untrain_ret;

	if (boot_cpu_has(X86_FEATURE_SRSO_ALIAS))
		want = srso_alias_untrain_ret;
	else if (boot_cpu_has(X86_FEATURE_SRSO))
		want = srso_untrain_ret;
	KTEST_EXPECT_EQ(test, jump_target(entry_untrain_ret), want);
}

const struct ktest_case retpoline_cases[] = {
	KTEST_CASE(register_slots_hold_the_selected_form),
	KTEST_CASE(return_thunks_sit_where_the_mitigations_need_them),
	KTEST_CASE(entry_untraining_jumps_to_the_chosen_sequence),
	{},
};

} // namespace

KTEST_SUITE(retpoline, retpoline_cases);
