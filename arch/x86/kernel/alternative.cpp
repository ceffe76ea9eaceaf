/*
 * Boot-time code patching. The image is built with generic instruction
 * sequences and tables of places where a better one may go once the
 * processor is known: feature alternatives, calls through the paravirtual
 * operations table, calls and jumps through the retpoline and return
 * thunks, and the LOCK prefixes that a one-processor machine can drop.
 * The passes run once on the boot processor, before any other starts.
 */
#include <asm/alternative.h>
#include <asm/irqflags.h>
#include <asm/nmi.h>
#include <asm/processor.h>
#include <vatok/bug.h>
#include <vatok/init.h>
#include <vatok/printk.h>
#include <vatok/string.h>

#define MAX_PATCH_LEN (255 - 1)

int alternatives_patched;

static int noreplace_smp;
static int __init setup_noreplace_smp(char *str)
{
	noreplace_smp = 1;
	return 1;
}
__setup("noreplace-smp", setup_noreplace_smp);

static int debug_alternative;
static int __init debug_alt(char *str)
{
	debug_alternative = 1;
	return 1;
}
__setup("debug-alternative", debug_alt);

#define DPRINTK(fmt, args...)                                                   \
	do {                                                                    \
		if (debug_alternative)                                          \
			printk(KERN_DEBUG "SMP alternatives: " fmt "\n", ##args); \
	} while (0)

static const unsigned char x86nops[] = {
	0x90,
	0x66, 0x90,
	0x0f, 0x1f, 0x00,
	0x0f, 0x1f, 0x40, 0x00,
	0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x66, 0x0f, 0x1f, 0x44, 0x00, 0x00,
	0x0f, 0x1f, 0x80, 0x00, 0x00, 0x00, 0x00,
	0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00,
};

const unsigned char *const x86_nops[ASM_NOP_MAX + 1] = {
	nullptr,
	x86nops,
	x86nops + 1,
	x86nops + 1 + 2,
	x86nops + 1 + 2 + 3,
	x86nops + 1 + 2 + 3 + 4,
	x86nops + 1 + 2 + 3 + 4 + 5,
	x86nops + 1 + 2 + 3 + 4 + 5 + 6,
	x86nops + 1 + 2 + 3 + 4 + 5 + 6 + 7,
};

/* Fills len bytes with the longest no-operation sequences that fit. */
static void add_nops(void *insns, unsigned int len)
{
	u8 *p = (u8 *)insns;

	while (len > 0) {
		unsigned int noplen = len > ASM_NOP_MAX ? ASM_NOP_MAX : len;

		memcpy(p, x86_nops[noplen], noplen);
		p += noplen;
		len -= noplen;
	}
}

extern "C" struct alt_instr __alt_instructions[], __alt_instructions_end[];
extern "C" struct paravirt_patch_site __parainstructions[], __parainstructions_end[];
extern "C" s32 __retpoline_sites[], __retpoline_sites_end[];
extern "C" s32 __return_sites[], __return_sites_end[];
extern "C" u8 __smp_locks[], __smp_locks_end[];
extern "C" char _text[], _etext[];

/* A serialising instruction: SERIALIZE when the processor has it, else an IRET to the next one. */
static void sync_core(void)
{
	if (boot_cpu_has(X86_FEATURE_SERIALIZE)) {
		asm volatile(".byte 0x0f, 0x01, 0xe8" : : : "memory");
		return;
	}
	asm volatile("mov %%ss, %%eax\n\t"
		     "pushq %%rax\n\t"
		     "pushq %%rsp\n\t"
		     "addq $8, (%%rsp)\n\t"
		     "pushfq\n\t"
		     "mov %%cs, %%eax\n\t"
		     "pushq %%rax\n\t"
		     "pushq $1f\n\t"
		     "iretq\n\t"
		     "1:"
		     : : : "rax", "cc", "memory");
}

/*
 * Writes into kernel text while nothing else runs: a plain copy, then a
 * serialising instruction with interrupts still off, so that no interrupt
 * executes a half-written or stale site.
 */
void *text_poke_early(void *addr, const void *opcode, size_t len)
{
	unsigned long flags = native_irq_save();

	memcpy(addr, opcode, len);
	sync_core();
	native_irq_restore(flags);
	return addr;
}

/*
 * Merges a run of single-byte NOPs that starts at off and reaches the end
 * of the site into long NOPs. The instruction decoder is not built, so
 * only the padding the patcher itself wrote (from the end of the
 * replacement to the end of the site) is merged.
 */
static void optimize_nops_from(u8 *instr, size_t off, size_t len)
{
	size_t i = off;

	while (i < len && instr[i] == 0x90)
		i++;
	if (i != len || len - off <= 1)
		return;

	unsigned long flags = native_irq_save();
	add_nops(instr + off, (unsigned int)(len - off));
	native_irq_restore(flags);
	DPRINTK("%px: [%d:%d) optimized NOPs", instr, (int)off, (int)len);
}

void optimize_nops(u8 *instr, size_t len)
{
	size_t off = len;

	/* The trailing run of single-byte NOPs, which is padding in every site the build lays out. */
	while (off > 0 && instr[off - 1] == 0x90)
		off--;
	optimize_nops_from(instr, off, len);
}

static s32 read_s32(const u8 *p)
{
	s32 v;

	memcpy(&v, p, sizeof(v));
	return v;
}

static void write_s32(u8 *p, s32 v)
{
	memcpy(p, &v, sizeof(v));
}

/* A 5-byte jump copied from the replacement: re-aimed from the site, short when it fits. */
static void recompute_jump(struct alt_instr *a, u8 *orig_insn, u8 *repl_insn, u8 *insn_buff)
{
	u8 *next_rip = repl_insn + 5;
	u8 *tgt_rip = next_rip + read_s32(repl_insn + 1);
	long n_dspl = tgt_rip - orig_insn;

	DPRINTK("target RIP: %px, new_displ: 0x%lx", tgt_rip, n_dspl);

	if (n_dspl - 2 >= -128 && n_dspl - 2 <= 127) {
		insn_buff[0] = 0xeb;
		insn_buff[1] = (u8)(s8)(n_dspl - 2);
		memcpy(insn_buff + 2, x86_nops[3], 3);
	} else {
		insn_buff[0] = 0xe9;
		write_s32(insn_buff + 1, (s32)(n_dspl - 5));
	}
	DPRINTK("final displ: 0x%08lx, JMP 0x%lx", n_dspl - 5, (unsigned long)orig_insn + n_dspl + 5);
	(void)a;
}

void apply_alternatives(struct alt_instr *start, struct alt_instr *end)
{
	u8 insn_buff[MAX_PATCH_LEN];
	struct alt_instr *a;

	DPRINTK("alt table %px, -> %px", start, end);

	for (a = start; a < end; a++) {
		u8 *instr = (u8 *)&a->instr_offset + a->instr_offset;
		u8 *replacement = (u8 *)&a->repl_offset + a->repl_offset;
		unsigned int feature = a->cpuid & ~ALT_FLAG_NOT;
		bool want = !!(a->cpuid & ALT_FLAG_NOT) != boot_cpu_has(feature);
		unsigned int insn_buff_sz;

		/* Records are checked before any byte is written. */
		BUG_ON(a->instrlen > sizeof(insn_buff));
		BUG_ON(feature >= (NCAPINTS + NBUGINTS) * 32);
		BUG_ON(a->replacementlen > a->instrlen);

		if (!want)
			goto next;

		DPRINTK("feat: %s%d*32+%d, old: (%pS (%px) len: %d), repl: (%px, len: %d)",
			(a->cpuid & ALT_FLAG_NOT) ? "!" : "", feature >> 5, feature & 0x1f, instr, instr,
			a->instrlen, replacement, a->replacementlen);

		memcpy(insn_buff, replacement, a->replacementlen);
		insn_buff_sz = a->replacementlen;

		/* A relative call keeps its absolute target when copied. */
		if (a->replacementlen == 5 && insn_buff[0] == 0xe8) {
			write_s32(insn_buff + 1, read_s32(insn_buff + 1) + (s32)(replacement - instr));
			DPRINTK("Fix CALL offset: 0x%x, CALL 0x%lx", read_s32(insn_buff + 1),
				(unsigned long)instr + read_s32(insn_buff + 1) + 5);
		}

		if (a->replacementlen == 5 && (insn_buff[0] == 0xe9 || insn_buff[0] == 0xeb))
			recompute_jump(a, instr, replacement, insn_buff);

		for (; insn_buff_sz < a->instrlen; insn_buff_sz++)
			insn_buff[insn_buff_sz] = 0x90;

		text_poke_early(instr, insn_buff, insn_buff_sz);
		/* Everything after the replacement is padding the patcher wrote. */
		optimize_nops_from(instr, a->replacementlen == 5 && insn_buff[0] == 0xeb ? 5 : a->replacementlen,
				   a->instrlen);
		continue;
next:
		optimize_nops(instr, a->instrlen);
	}
}

/* Paravirtual call sites become direct calls to whatever their slot holds now. */
unsigned int paravirt_patch(u8 type, void *insn_buff, unsigned long addr, unsigned int len);

void apply_paravirt(struct paravirt_patch_site *start, struct paravirt_patch_site *end)
{
	u8 insn_buff[MAX_PATCH_LEN];

	for (struct paravirt_patch_site *p = start; p < end; p++) {
		unsigned int used;

		BUG_ON(p->len > MAX_PATCH_LEN);
		memcpy(insn_buff, p->instr, p->len);
		used = paravirt_patch(p->type, insn_buff, (unsigned long)p->instr, p->len);
		BUG_ON(used > p->len);

		add_nops(insn_buff + used, p->len - used);
		text_poke_early(p->instr, insn_buff, p->len);
	}
}

/*
 * The thunks belong to the mitigation code; without them the compiler
 * emits no thunk sites and the tables are empty.
 */
extern "C" __attribute__((weak)) u8 __x86_indirect_thunk_array[];
extern "C" __attribute__((weak)) u8 __x86_return_thunk[];
__attribute__((weak)) bool retpoline_in_force(void)
{
	return false;
}
__attribute__((weak)) bool retpoline_lfence_in_force(void)
{
	return false;
}
__attribute__((weak)) bool rethunk_in_force(void)
{
	return false;
}
__attribute__((weak)) void *x86_return_thunk_target(void)
{
	return __x86_return_thunk;
}
bool __static_call_fixup(void *tramp, u8 op, void *dest);

/* Length and target of a CALL, JMP or Jcc with a 32-bit displacement; 0 for anything else. */
static int decode_rel32(const u8 *addr, u8 *op, u8 *cc, u8 **target)
{
	if (addr[0] == 0xe8 || addr[0] == 0xe9) {
		*op = addr[0];
		*target = (u8 *)addr + 5 + read_s32(addr + 1);
		return 5;
	}
	if (addr[0] == 0x0f && (addr[1] & 0xf0) == 0x80) {
		*op = 0x0f;
		*cc = addr[1] & 0xf;
		*target = (u8 *)addr + 6 + read_s32(addr + 2);
		return 6;
	}
	return 0;
}

static int patch_retpoline(u8 *addr, int len, u8 op, u8 cc, int reg, u8 *bytes)
{
	int i = 0;

	if (retpoline_in_force() && !retpoline_lfence_in_force())
		return -1;

	if (op == 0x0f) {
		/* An inverted short jump over the rest of the site, then as for a JMP. */
		bytes[i++] = (u8)(0x70 + (cc ^ 1));
		bytes[i++] = (u8)(len - 2);
		op = 0xe9;
	}
	if (retpoline_lfence_in_force()) {
		bytes[i++] = 0x0f;
		bytes[i++] = 0xae;
		bytes[i++] = 0xe8;
	}
	if (reg >= 8)
		bytes[i++] = 0x41;
	bytes[i++] = 0xff;
	bytes[i++] = (u8)((op == 0xe8 ? 0xd0 : 0xe0) + (reg & 7));
	if (op == 0xe9 && i < len)
		bytes[i++] = 0xcc;
	for (; i < len; i++)
		bytes[i] = 0x90;
	return i;
}

void apply_retpolines(s32 *start, s32 *end)
{
	for (s32 *s = start; s < end; s++) {
		u8 *addr = (u8 *)s + *s, *target, op = 0, cc = 0;
		u8 bytes[16];
		int len, reg, ret;

		len = decode_rel32(addr, &op, &cc, &target);
		if (!len || !__x86_indirect_thunk_array) {
			WARN_ON_ONCE(1);
			continue;
		}
		reg = (int)((target - __x86_indirect_thunk_array) / 32);
		if (target < __x86_indirect_thunk_array || reg > 15) {
			WARN_ON_ONCE(1);
			continue;
		}
		BUG_ON(reg == 4);

		DPRINTK("retpoline at: %pS (%px) len: %d to: %pS", addr, addr, len, target);
		ret = patch_retpoline(addr, len, op, cc, reg, bytes);
		if (ret == len) {
			optimize_nops(bytes, len);
			text_poke_early(addr, bytes, len);
		}
	}
}

void apply_returns(s32 *start, s32 *end)
{
	for (s32 *s = start; s < end; s++) {
		u8 *addr = (u8 *)s + *s, *dest = nullptr, op = 0, cc = 0;
		u8 bytes[16];
		int len, i = 0;

		len = decode_rel32(addr, &op, &cc, &dest);
		if (!len) {
			WARN_ON_ONCE(1);
			continue;
		}
		if (op != 0xe9)
			dest = nullptr;

		if (__static_call_fixup(addr, op, dest))
			continue;

		if (!dest || dest != __x86_return_thunk) {
			static bool warned;

			if (!warned) {
				warned = true;
				WARN(1, "missing return thunk: %pS-%pS: %*ph", addr, dest, 5, addr);
			}
			continue;
		}

		DPRINTK("return thunk at: %pS (%px) len: %d to: %pS", addr, addr, len, dest);
		if (rethunk_in_force()) {
			u8 *thunk = (u8 *)x86_return_thunk_target();

			if (thunk == __x86_return_thunk)
				continue;
			bytes[i++] = 0xe9;
			write_s32(bytes + i, (s32)(thunk - (addr + 5)));
			i += 4;
		} else {
			bytes[i++] = 0xc3;
		}
		for (; i < len; i++)
			bytes[i] = 0xcc;
		text_poke_early(addr, bytes, len);
	}
}

/* Lock prefixes on a machine with one processor -------------------------- */

struct smp_alt_module {
	struct module *mod;
	char *name;
	const s32 *locks;
	const s32 *locks_end;
	u8 *text;
	u8 *text_end;
	struct smp_alt_module *next;
};

static struct smp_alt_module *smp_alt_modules;
static bool uniproc_patched;
/* Set while lock prefixes are flipped; the boot passes run before anything else could. */
static bool text_busy;

static void alternatives_smp_lock(const s32 *start, const s32 *end, u8 *text, u8 *text_end)
{
	for (const s32 *poff = start; poff < end; poff++) {
		u8 *ptr = (u8 *)poff + *poff;

		if (!*poff || ptr < text || ptr >= text_end)
			continue;
		if (*ptr == 0x3e) {
			u8 lock = 0xf0;
			text_poke_early(ptr, &lock, 1);
		}
	}
}

static void alternatives_smp_unlock(const s32 *start, const s32 *end, u8 *text, u8 *text_end)
{
	for (const s32 *poff = start; poff < end; poff++) {
		u8 *ptr = (u8 *)poff + *poff;

		if (!*poff || ptr < text || ptr >= text_end)
			continue;
		/* A DS prefix is harmless before the same instruction. */
		if (*ptr == 0xf0) {
			u8 ds = 0x3e;
			text_poke_early(ptr, &ds, 1);
		}
	}
}

/*
 * Only one processor can exist until SMP bring-up does: turning the
 * prefixes off is then never undone, and no record of the range is kept.
 */
static bool one_cpu_possible(void)
{
	return true;
}

void alternatives_smp_module_add(struct module *mod, char *name, void *locks, void *locks_end, void *text,
				 void *text_end)
{
	text_busy = true;
	if (uniproc_patched && one_cpu_possible())
		alternatives_smp_unlock((const s32 *)locks, (const s32 *)locks_end, (u8 *)text, (u8 *)text_end);
	text_busy = false;
	(void)mod;
	(void)name;
}

void alternatives_smp_module_del(struct module *mod)
{
	struct smp_alt_module **pp;

	for (pp = &smp_alt_modules; *pp; pp = &(*pp)->next) {
		if ((*pp)->mod == mod) {
			*pp = (*pp)->next;
			break;
		}
	}
}

void alternatives_enable_smp(void)
{
	/* A second processor where only one can exist is a bug. */
	BUG_ON(one_cpu_possible());

	if (uniproc_patched) {
		pr_info("SMP alternatives: switching to SMP code\n");
		clear_cpu_cap(&boot_cpu_data, X86_FEATURE_UP);
		for (struct smp_alt_module *mod = smp_alt_modules; mod; mod = mod->next)
			alternatives_smp_lock(mod->locks, mod->locks_end, mod->text, mod->text_end);
		uniproc_patched = false;
	}
}

int alternatives_text_reserved(void *start, void *end)
{
	for (struct smp_alt_module *mod = smp_alt_modules; mod; mod = mod->next) {
		if (mod->text > (u8 *)end || mod->text_end < (u8 *)start)
			continue;
		for (const s32 *poff = mod->locks; poff < mod->locks_end; poff++) {
			const u8 *ptr = (const u8 *)poff + *poff;

			if (*poff && (u8 *)start <= ptr && ptr < (u8 *)end)
				return 1;
		}
	}
	return 0;
}

void __init alternative_instructions(void)
{
	/* NMIs are ignored while the code under the boot processor changes. */
	stop_nmi();

	apply_paravirt(__parainstructions, __parainstructions_end);
	/* Retpolines first: alternatives may rewrite the thunks themselves. */
	apply_retpolines(__retpoline_sites, __retpoline_sites_end);
	apply_returns(__return_sites, __return_sites_end);
	apply_alternatives(__alt_instructions, __alt_instructions_end);

	if (!noreplace_smp) {
		uniproc_patched = true;
		alternatives_smp_module_add(nullptr, (char *)"core kernel", __smp_locks, __smp_locks_end, _text,
					    _etext);
	}

	restart_nmi();
	alternatives_patched = 1;
}
