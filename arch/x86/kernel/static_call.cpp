/*
 * Static calls, instruction forms: a call site or an 8-byte trampoline
 * calls or jumps to whichever function is installed. This file checks
 * that a site holds what it should and writes the exact bytes.
 */
#include <asm/alternative.h>
#include <asm/processor.h>
#include <asm/text-patching.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>

/* The return thunk belongs to the mitigation code; without it sites return directly. */
extern "C" __attribute__((weak)) u8 __x86_return_thunk[];
bool rethunk_in_force(void);
void *x86_return_thunk_target(void);

asm(".pushsection .text\n"
    ".global __static_call_return\n"
    ".type __static_call_return, @function\n"
    "__static_call_return:\n\t"
    "ret\n\t"
    "int3\n"
    ".size __static_call_return, . - __static_call_return\n"
    ".global __static_call_return0\n"
    ".type __static_call_return0, @function\n"
    "__static_call_return0:\n\t"
    "xorl %eax, %eax\n\t"
    "ret\n\t"
    "int3\n"
    ".size __static_call_return0, . - __static_call_return0\n"
    ".popsection\n");

static const u8 tramp_ud[] = { 0x0f, 0xb9, 0xcc };
static const u8 xor5rax[] = { 0x2e, 0x2e, 0x2e, 0x31, 0xc0 };
static const u8 retinsn[] = { 0xc3, 0xcc, 0xcc, 0xcc, 0xcc };
static const u8 nop5[] = { 0x0f, 0x1f, 0x44, 0x00, 0x00 };

static u8 __is_Jcc(const u8 *insn)
{
	u8 ret = 0;

	if (insn[0] == 0x0f) {
		u8 tmp = insn[1];

		if ((tmp & 0xf0) == 0x80)
			ret = tmp;
	}
	return ret;
}

static void emit_rel32(u8 *buf, u8 op, const u8 *at, const void *target, int size)
{
	s32 rel = (s32)((const u8 *)target - (at + size));

	buf[0] = op;
	memcpy(buf + size - 4, &rel, 4);
}

/* Writes the bytes for one site; nothing when the site already holds them. */
static void __static_call_transform(void *insn, enum insn_type type, void *func, bool modinit)
{
	u8 *at = (u8 *)insn;
	u8 buf[6];
	const u8 *code = buf;
	int size = CALL_INSN_SIZE;

	if ((type == JMP || type == RET) && __is_Jcc(at))
		type = JCC;

	switch (type) {
	case CALL:
		if (func == (void *)__static_call_return0) {
			code = xor5rax;
			break;
		}
		emit_rel32(buf, 0xe8, at, func, 5);
		break;
	case NOP:
		code = nop5;
		break;
	case JMP:
		emit_rel32(buf, 0xe9, at, func, 5);
		break;
	case RET:
		if (rethunk_in_force())
			emit_rel32(buf, 0xe9, at, x86_return_thunk_target(), 5);
		else
			code = retinsn;
		break;
	case JCC:
		if (!func) {
			func = (void *)__static_call_return;
			if (rethunk_in_force())
				func = x86_return_thunk_target();
		}
		buf[1] = __is_Jcc(at);
		emit_rel32(buf, 0x0f, at, func, 6);
		size = 6;
		break;
	}

	if (!memcmp(at, code, size))
		return;

	/*
	 * Only the boot processor runs, so a direct write with interrupts
	 * off is safe at any time; the breakpoint protocol comes with SMP.
	 */
	(void)modinit;
	text_poke_early(at, code, size);
}

static void __static_call_validate(u8 *insn, bool tail, bool tramp)
{
	u8 opcode = insn[0];

	if (tramp && memcmp(insn + 5, tramp_ud, 3)) {
		pr_err("trampoline signature fail");
		BUG();
	}

	if (tail) {
		if (opcode == 0xe9 || opcode == 0xc3 || __is_Jcc(insn))
			return;
	} else {
		if (opcode == 0xe8 || !memcmp(insn, nop5, 5) || !memcmp(insn, xor5rax, 5))
			return;
	}

	pr_err("unexpected static_call insn opcode 0x%x at %pS\n", opcode, insn);
	BUG();
}

static inline enum insn_type __sc_insn(bool null, bool tail)
{
	/* CALL, NOP, JMP or RET from the two choices. */
	return (enum insn_type)(2 * tail + null);
}

void arch_static_call_transform(void *site, void *tramp, void *func, bool tail)
{
	if (tramp) {
		__static_call_validate((u8 *)tramp, true, true);
		__static_call_transform(tramp, __sc_insn(!func, true), func, false);
	}
	if (site) {
		__static_call_validate((u8 *)site, tail, false);
		__static_call_transform(site, __sc_insn(!func, tail), func, false);
	}
}

extern "C" char _stext[], _etext[];

/*
 * Trampolines made before the return-thunk choice: brought in line with
 * it. True when tramp is a trampoline (the signature follows its first
 * instruction), false for any other return site.
 */
bool __static_call_fixup(void *tramp, u8 op, void *dest)
{
	u8 *p = (u8 *)tramp;
	unsigned long page = ((unsigned long)p + 5) & ~4095UL, next = (unsigned long)p + 7;

	/* The signature would lie on the next page: only look when that is kernel text. */
	if ((next & ~4095UL) != page && !(next >= (unsigned long)_stext && next < (unsigned long)_etext))
		return false;
	if (memcmp(p + 5, tramp_ud, 3))
		return false;

	if (op == 0xc3 || (op == 0xe9 && dest == (void *)__x86_return_thunk && dest))
		__static_call_transform(tramp, RET, nullptr, true);
	return true;
}
