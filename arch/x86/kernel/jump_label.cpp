/*
 * Jump labels, instruction forms: a branch site is a NOP while its key is
 * off and a jump while it is on, 2 or 5 bytes as the build laid it out.
 * The bytes found must be the ones expected; anything else means the
 * text was changed behind the core's back.
 */
#include <asm/alternative.h>
#include <asm/text-patching.h>
#include <vatok/bug.h>
#include <vatok/printk.h>
#include <vatok/string.h>

static const u8 nop2[] = { 0x66, 0x90 };
static const u8 nop5[] = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };

int arch_jump_entry_size(struct jump_entry *entry)
{
	const u8 *p = (const u8 *)jump_entry_code(entry);

	if (p[0] == 0xeb || !memcmp(p, nop2, 2))
		return JMP8_INSN_SIZE;
	if (p[0] == 0xe9 || !memcmp(p, nop5, 5))
		return JMP32_INSN_SIZE;
	BUG();
}

struct jump_label_patch {
	u8 code[5];
	int size;
};

static struct jump_label_patch __jump_label_patch(struct jump_entry *entry, enum jump_label_type type)
{
	u8 *addr = (u8 *)jump_entry_code(entry);
	u8 *dest = (u8 *)jump_entry_target(entry);
	u8 jmp[5] = {}, nop[5] = {};
	struct jump_label_patch patch = {};
	int size = arch_jump_entry_size(entry);

	if (size == JMP8_INSN_SIZE) {
		long disp = dest - (addr + 2);

		BUG_ON(disp < -128 || disp > 127);
		jmp[0] = 0xeb;
		jmp[1] = (u8)(s8)disp;
		memcpy(nop, nop2, 2);
	} else {
		s32 disp = (s32)(dest - (addr + 5));

		jmp[0] = 0xe9;
		memcpy(jmp + 1, &disp, 4);
		memcpy(nop, nop5, 5);
	}

	const u8 *expect = type == JUMP_LABEL_JMP ? nop : jmp;
	if (memcmp(addr, expect, size)) {
		pr_crit("jump_label: Fatal kernel bug, unexpected op at %pS [%p] (%5ph != %5ph)) size:%d type:%d\n",
			addr, addr, addr, expect, size, type);
		BUG();
	}

	memcpy(patch.code, type == JUMP_LABEL_JMP ? jmp : nop, size);
	patch.size = size;
	return patch;
}

/* Only the boot processor runs, so a direct write with interrupts off is safe at any time. */
void arch_jump_label_transform(struct jump_entry *entry, enum jump_label_type type)
{
	struct jump_label_patch jlp = __jump_label_patch(entry, type);

	text_poke_early((void *)jump_entry_code(entry), jlp.code, jlp.size);
}

bool arch_jump_label_transform_queue(struct jump_entry *entry, enum jump_label_type type)
{
	arch_jump_label_transform(entry, type);
	return true;
}

void arch_jump_label_transform_apply(void)
{
}
